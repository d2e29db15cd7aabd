// The single-instance lock file and the rotation of the logs at start-up.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "app/common/exclusive_lock_file.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"

namespace {

const char kLockFileName[] = "talvenor-oru-lock";
HANDLE lockFileHandle = INVALID_HANDLE_VALUE;

// homeDirectory followed by name; the bin folder's length limit makes every such path fit.
void homePath(char (&path)[256], const char* name) {
  std::snprintf(path, sizeof path, "%s%s", homeDirectory, name);
}

// A path in the shell's list form: the text and two terminators.
void shellListPath(char (&path)[258], const char* name) {
  std::memset(path, 0, sizeof path);
  std::snprintf(path, 256, "%s%s", homeDirectory, name);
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
  DeleteFileA(path);
}

void GuiInterface::rotateLogs() {
  static const char* const kLogs[] = {"..\\log\\errLog", "..\\log\\shortLog", "..\\log\\longLog"};
  for (const char* log : kLogs) {
    char old[258];
    char name[256];
    std::snprintf(name, sizeof name, "%s.old", log);
    shellListPath(old, name);
    DeleteFileA(old);
  }
  for (const char* log : kLogs) {
    char from[258];
    char to[258];
    char name[256];
    std::snprintf(name, sizeof name, "%s.old", log);
    shellListPath(from, log);
    shellListPath(to, name);
    // A missing log is passed over here, so that the shell has no error to show.
    if (GetFileAttributesA(from) == INVALID_FILE_ATTRIBUTES) continue;
    SHFILEOPSTRUCTA move = {};
    move.wFunc = FO_MOVE;
    move.pFrom = from;
    move.pTo = to;
    move.fFlags = FOF_SILENT;
    SHFileOperationA(&move);
  }
}
