#include "app/controller/gui_interface.h"

namespace {
constexpr DWORD kLockSliceMs = 100;
}  // namespace

bool lockGui() {
  for (;;) {
    const DWORD result = WaitForSingleObject(guiMutex, kLockSliceMs);
    if (result == WAIT_TIMEOUT) {
      if (isExiting) return false;
      continue;
    }
    // Obtained, also when its last owner ended without releasing it.
    if (isExiting) {
      ReleaseMutex(guiMutex);
      return false;
    }
    return true;
  }
}

void unlockGui() { ReleaseMutex(guiMutex); }
