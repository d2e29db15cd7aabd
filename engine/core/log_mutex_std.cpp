/*
 * Standard-library side of the log mutex seam: each LogMutex wraps a std::mutex, and a wait blocks
 * until it is locked.
 */
#include "log_mutex.h"

#include <mutex>
#include <new>

struct LogMutex {
  std::mutex mutex;
};

// The nothrow new gives null when allocation fails, as createLogMutex promises.
LogMutex* createLogMutex() { return new (std::nothrow) LogMutex; }

bool waitSystemMutex(LogMutex* mutex) {
  mutex->mutex.lock();
  return true;
}

void releaseSystemMutex(LogMutex* mutex) { mutex->mutex.unlock(); }
