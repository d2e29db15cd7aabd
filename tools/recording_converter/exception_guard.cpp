#include "tools/recording_converter/exception_guard.h"

#include <windows.h>

#include "engine/core/glob.h"

namespace {

const char* guardLogName = "";

void logCaughtException() {
  if (homeDirectory[0] != '\0') logLine(LogLevel::Error, guardLogName, "exception caught");
}

// Reached for a structured exception that nothing else handled.
LONG WINAPI onUnhandledException(EXCEPTION_POINTERS*) {
  logCaughtException();
  ExitProcess(kExceptionStatus);
}

}  // namespace

int runGuarded(const char* logName, int (*body)(int, char**), int argc, char** argv) {
  guardLogName = logName;
  SetUnhandledExceptionFilter(onUnhandledException);
  try {
    return body(argc, argv);
  } catch (...) {
    logCaughtException();
    return kExceptionStatus;
  }
}
