/*
 * lockGui and lockGuiUnlessStopped share one loop that waits on guiMutex in 100 ms slices, so an
 * exit or stop request is noticed between slices.
 */
#include "app/controller/gui_interface.h"

namespace {
constexpr DWORD kLockSliceMs = 100;

bool lockUnless(const std::atomic<uint8_t>* stop) {
  for (;;) {
    const DWORD result = WaitForSingleObject(guiMutex, kLockSliceMs);
    if (result == WAIT_TIMEOUT) {
      if (isExiting || (stop != nullptr && *stop)) return false;
      continue;
    }
    // Obtained, also when its last owner ended without releasing it.
    if (isExiting) {
      // Obtained after the exit began: it is handed straight back and the caller gets false.
      ReleaseMutex(guiMutex);
      return false;
    }
    return true;
  }
}

}  // namespace

bool lockGui() { return lockUnless(nullptr); }

bool lockGuiUnlessStopped(const std::atomic<uint8_t>& stop) { return lockUnless(&stop); }

void unlockGui() { ReleaseMutex(guiMutex); }
