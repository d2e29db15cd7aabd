#include "setup/common/lock_file.h"

#include "setup/common/bounded_text.h"
#include "setup/common/setup_state.h"

namespace {

bool lockFilePath(char (&path)[kBinPathBytes + sizeof kLockFile]) {
  return joinText(path, setupState.binFolder, kLockFile);
}

}  // namespace

bool createLockFile() {
  char path[kBinPathBytes + sizeof kLockFile];
  if (!lockFilePath(path)) return false;
  removeLockFile();  // a handle this process still holds would make the probe fail
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD processId = GetCurrentProcessId();
  DWORD written = 0;
  WriteFile(file, &processId, sizeof processId, &written, nullptr);
  setupState.lockFile = file;
  return true;
}

void removeLockFile() {
  if (setupState.lockFile != INVALID_HANDLE_VALUE) {
    CloseHandle(setupState.lockFile);
    setupState.lockFile = INVALID_HANDLE_VALUE;
  }
  char path[kBinPathBytes + sizeof kLockFile];
  if (lockFilePath(path)) DeleteFileA(path);
}
