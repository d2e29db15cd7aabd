/*
 * Keeps the lock-file probe's handle in setupState.lockFile, so each create or remove first closes
 * whatever handle this process still holds. File work happens only through a bin folder that is
 * open.
 */
#include "setup/common/lock_file.h"

#include "app/common/exclusive_lock_file.h"
#include "setup/common/install_locations.h"
#include "setup/common/setup_state.h"

namespace {

void closeLockFile() {
  if (setupState.lockFile != INVALID_HANDLE_VALUE) {
    CloseHandle(setupState.lockFile);
    // Resetting the field makes a second close, or a close before any create, do nothing.
    setupState.lockFile = INVALID_HANDLE_VALUE;
  }
}

}  // namespace

bool createLockFile(const SharedFolder& bin) {
  closeLockFile();  // a handle this process still holds would make the probe fail
  if (!bin.isOpen()) return false;
  setupState.lockFile = createExclusiveLockFile(bin, kLockFile);
  return setupState.lockFile != INVALID_HANDLE_VALUE;
}

void removeLockFile(const SharedFolder& bin) {
  closeLockFile();
  if (bin.isOpen()) bin.remove(kLockFile);
}

bool createLockFile() {
  return createLockFile(SharedFolder::open(setupState.binFolder));
}

void removeLockFile() {
  removeLockFile(SharedFolder::open(setupState.binFolder));
}
