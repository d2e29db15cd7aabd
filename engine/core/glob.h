// The system's utility object and its one logging operation, the shared error log.
// The error log is "<home>../log/errLog"; every line is appended whole under a mutex.
#pragma once

#include <cstdint>

extern char homeDirectory[256];

class Glob {
 public:
  Glob();
  // Seeds the C library's random generator with the current time in seconds. Returns false.
  bool initRandomPackage();
};

extern Glob glob;

enum class LogLevel { Error, Warning, Info };

// Appends "<date> <time> ERROR in <name>, <message>\n" (or WARNING, INFO) to the error log.
// The message is cut to 1,998 characters. Never fails the caller; a line that cannot be written is lost.
void logLine(LogLevel level, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Releases every error-log mutex the calling thread holds. For a fault handler that abandons a
// log write on its thread: without it, every other thread's next line would wait forever.
void releaseHeldLogMutexes();

// Composes the error log's path into buffer; false when it does not fit.
bool errorLogPath(char* buffer, uint32_t size);
