// The single-instance lock file and the rotation of the logs at start-up.
#include <windows.h>

#include <cstdio>
#include <string>

#include "app/common/exclusive_lock_file.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"
#include "engine/core/shared_file.h"
#include "engine/core/shared_file_win32.h"

namespace {

const char kLockFileName[] = "talvenor-oru-lock";
HANDLE lockFileHandle = INVALID_HANDLE_VALUE;

// homeDirectory followed by name; the bin folder's length limit makes every such path fit.
void homePath(char (&path)[256], const char* name) {
  std::snprintf(path, sizeof path, "%s%s", homeDirectory, name);
}

}  // namespace

bool GuiInterface::createLockFile() {
  char path[256];
  homePath(path, kLockFileName);
  lockFileHandle = createExclusiveLockFile(path);
  if (lockFileHandle == INVALID_HANDLE_VALUE) {
    logLine(LogLevel::Error, "GuiInterface::createLockFile", "exit due to double actiation");
    return false;
  }
  return true;
}

void GuiInterface::removeLockFile() {
  if (lockFileHandle != INVALID_HANDLE_VALUE) {
    CloseHandle(lockFileHandle);
    lockFileHandle = INVALID_HANDLE_VALUE;
  }
  char path[256];
  homePath(path, kLockFileName);
  removeSharedFile(path);
}

// The log folder is open to every user: it is held, checked, for the whole rotation, and every
// step is made inside it. A folder planted under an ".old" name is never moved into; the log then
// stays where it is. A log folder that is a link is not entered (nothing can be logged there).
void GuiInterface::rotateLogs() {
  static const char* const kLogs[] = {"errLog", "shortLog", "longLog"};
  char anyLog[256];
  homePath(anyLog, "..\\log\\errLog");
  std::string name;
  const SharedFolder folder = openFolderOf(anyLog, &name);
  if (!folder.isOpen()) return;
  for (const char* log : kLogs) folder.remove((std::string(log) + ".old").c_str());
  for (const char* log : kLogs) folder.rename(log, (std::string(log) + ".old").c_str(), false);
}
