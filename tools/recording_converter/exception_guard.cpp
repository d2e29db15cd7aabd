#include "tools/recording_converter/exception_guard.h"

#include "app/common/guard.h"

int runConverterGuarded(const char* logName, int (*body)(int, char**), int argc, char** argv) {
  int status = kExceptionStatus;
  // The guard logs "exception caught"; the converter then simply ends with its failure status.
  runGuarded(logName, nullptr, [&] { status = body(argc, argv); });
  return status;
}
