#include "log_mutex.h"

#include <windows.h>

LogMutex* createLogMutex() {
  return reinterpret_cast<LogMutex*>(CreateMutexA(nullptr, FALSE, nullptr));
}

bool waitLogMutex(LogMutex* mutex) {
  return WaitForSingleObject(reinterpret_cast<HANDLE>(mutex), INFINITE) == WAIT_OBJECT_0;
}

void releaseLogMutex(LogMutex* mutex) { ReleaseMutex(reinterpret_cast<HANDLE>(mutex)); }
