#include "glob.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "log_mutex.h"
#include "shared_file.h"

char homeDirectory[256] = "";
LogMutex* logFileMutex = nullptr;
LogMutex* logTimeMutex = nullptr;
Glob glob;

namespace {

constexpr uint32_t kMessageBytes = 2000;
constexpr uint32_t kPathBytes = 255;
constexpr uint32_t kStampBytes = 255;
const char kLogSuffix[] = "../log/errLog";

// The calling thread's holds on each log mutex, so that a fault handler can give back what an
// abandoned write (or any holder the fault stopped) still holds.
thread_local int heldFileMutex = 0;
thread_local int heldTimeMutex = 0;

int* holdsOf(LogMutex* mutex) {
  if (mutex == logFileMutex) return &heldFileMutex;
  if (mutex == logTimeMutex) return &heldTimeMutex;
  return nullptr;
}

const char* levelWord(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Info: return "INFO";
  }
  return "ERROR";
}

// "MM/DD/YY HH:MM:SS" of the local time; left empty when the time mutex cannot be taken.
void readTimeStamp(char* stamp, uint32_t size) {
  stamp[0] = '\0';
  if (!waitLogMutex(logTimeMutex)) return;
#ifdef _WIN32
  _tzset();
#else
  tzset();
#endif
  std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  char date[16] = "";
  char clock[16] = "";
  if (local != nullptr) {
    std::strftime(date, sizeof date, "%m/%d/%y", local);
    std::strftime(clock, sizeof clock, "%H:%M:%S", local);
  }
  std::snprintf(stamp, size, "%s %s", date, clock);
  releaseLogMutex(logTimeMutex);
}

}  // namespace

Glob::Glob() {
  logFileMutex = createLogMutex();
  logTimeMutex = createLogMutex();
}

bool Glob::initRandomPackage() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  return false;
}

bool waitLogMutex(LogMutex* mutex) {
  if (mutex == nullptr || !waitSystemMutex(mutex)) return false;
  if (int* holds = holdsOf(mutex)) ++*holds;
  return true;
}

void releaseLogMutex(LogMutex* mutex) {
  if (int* holds = holdsOf(mutex)) --*holds;
  releaseSystemMutex(mutex);
}

void releaseHeldLogMutexes() {
  while (heldTimeMutex > 0) releaseLogMutex(logTimeMutex);
  while (heldFileMutex > 0) releaseLogMutex(logFileMutex);
}

bool errorLogPath(char* buffer, uint32_t size) {
  int n = std::snprintf(buffer, size, "%s%s", homeDirectory, kLogSuffix);
  return n >= 0 && static_cast<uint32_t>(n) < size;
}

void logLine(LogLevel level, const char* name, const char* format, ...) {
  char* message = static_cast<char*>(std::malloc(kMessageBytes));
  char* path = static_cast<char*>(std::malloc(kPathBytes));
  char* stamp = static_cast<char*>(std::malloc(kStampBytes));
  if (message == nullptr || path == nullptr || stamp == nullptr) {
    std::fputs("error in allocation\n", stderr);
    std::free(message);
    std::free(path);
    std::free(stamp);
    return;
  }

  va_list args;
  va_start(args, format);
  std::vsnprintf(message, kMessageBytes - 1, format, args);
  va_end(args);
  message[kMessageBytes - 1] = '\0';

  // The line without its time stamp is composed before any lock is taken, so that a name that
  // cannot be read faults where nothing is held (neither the log mutex nor the C library's
  // stream locks).
  const char* word = levelWord(level);
  const size_t lineBytes = std::strlen(word) + std::strlen(name) + std::strlen(message) + 8;
  char* line = static_cast<char*>(std::malloc(lineBytes));
  if (line == nullptr) {
    std::fputs("error in allocation\n", stderr);
    std::free(message);
    std::free(path);
    std::free(stamp);
    return;
  }
  std::snprintf(line, lineBytes, "%s in %s, %s\n", word, name, message);

  // A home folder too long for the path loses the line rather than a cut path being written to.
  // Every user's programs append to the one log, so a link left under its name is not followed.
  if (errorLogPath(path, kPathBytes) && waitLogMutex(logFileMutex)) {
    if (std::FILE* file = openFileForAppend(path, "a")) {
      readTimeStamp(stamp, kStampBytes);
      std::fprintf(file, "%s %s", stamp, line);
      std::fclose(file);
    }
    releaseLogMutex(logFileMutex);
  }

  std::free(line);
  std::free(message);
  std::free(path);
  std::free(stamp);
}
