#include "log_mutex.h"

#include <windows.h>

LogMutex* createLogMutex() {
  return reinterpret_cast<LogMutex*>(CreateMutexA(nullptr, FALSE, nullptr));
}

// An abandoned mutex (its last owner ended without releasing it) is owned by the waiter now:
// the wait counts as acquired, and the caller releases it as usual.
bool waitSystemMutex(LogMutex* mutex) {
  const DWORD result = WaitForSingleObject(reinterpret_cast<HANDLE>(mutex), INFINITE);
  return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void releaseSystemMutex(LogMutex* mutex) { ReleaseMutex(reinterpret_cast<HANDLE>(mutex)); }
