#include "setup/common/lock_file.h"

#include "app/common/exclusive_lock_file.h"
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
  setupState.lockFile = createExclusiveLockFile(path);
  return setupState.lockFile != INVALID_HANDLE_VALUE;
}

void removeLockFile() {
  if (setupState.lockFile != INVALID_HANDLE_VALUE) {
    CloseHandle(setupState.lockFile);
    setupState.lockFile = INVALID_HANDLE_VALUE;
  }
  char path[kBinPathBytes + sizeof kLockFile];
  if (lockFilePath(path)) DeleteFileA(path);
}
