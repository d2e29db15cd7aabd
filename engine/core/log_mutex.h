// The two mutexes of the error log, behind a seam: Win32 mutexes in the Windows build,
// standard mutexes in the native build.
#pragma once

struct LogMutex;

// Creates an unnamed mutex, not owned; null when it cannot be created.
LogMutex* createLogMutex();
// Waits without time limit; false when the wait does not succeed.
bool waitLogMutex(LogMutex* mutex);
void releaseLogMutex(LogMutex* mutex);

extern LogMutex* logFileMutex;
extern LogMutex* logTimeMutex;
