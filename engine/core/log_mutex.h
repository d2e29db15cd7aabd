// The two mutexes of the error log. The system's side is behind a seam: Win32 mutexes in the
// Windows build (log_mutex_win32.cpp), standard mutexes in the native build (log_mutex_std.cpp).
// glob.cpp counts each thread's holds on top, so that a fault handler can give them back.
#pragma once

struct LogMutex;

// Creates an unnamed mutex, not owned; null when it cannot be created.
LogMutex* createLogMutex();
// Waits without time limit; true when the caller owns the mutex (also when a thread that ended
// without releasing it abandoned it), false for a null mutex or a failed wait.
bool waitLogMutex(LogMutex* mutex);
void releaseLogMutex(LogMutex* mutex);

// The system's wait and release, without the counting.
bool waitSystemMutex(LogMutex* mutex);
void releaseSystemMutex(LogMutex* mutex);

extern LogMutex* logFileMutex;
extern LogMutex* logTimeMutex;
