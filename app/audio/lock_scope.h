// Holds one of the audio side's mutexes for a scope. A mutex not yet created (handle 0) is
// simply not taken.
#pragma once

#include <windows.h>

class MutexScope {
 public:
  explicit MutexScope(HANDLE mutex) : mutex_(mutex) {
    if (mutex_ != nullptr) WaitForSingleObject(mutex_, INFINITE);
  }
  ~MutexScope() {
    if (mutex_ != nullptr) ReleaseMutex(mutex_);
  }
  MutexScope(const MutexScope&) = delete;
  MutexScope& operator=(const MutexScope&) = delete;

 private:
  HANDLE mutex_;
};
