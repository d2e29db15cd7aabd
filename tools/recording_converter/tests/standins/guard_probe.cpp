// Runs a body under the converter's exception guard that, by its argument, raises a structured
// exception ("structured"), throws a C++ exception ("throw") or returns 7 ("return").
#include <windows.h>

#include <cstring>
#include <stdexcept>

#include "tools/recording_converter/convert_call.h"
#include "tools/recording_converter/exception_guard.h"
#include "tools/recording_converter/log_names.h"

namespace {

int probe(int argc, char** argv) {
  if (!readBinFolder() || argc != 2) return 9;
  if (std::strcmp(argv[1], "structured") == 0) RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
  if (std::strcmp(argv[1], "throw") == 0) throw std::runtime_error("probe");
  return 7;
}

}  // namespace

int main(int argc, char** argv) { return runConverterGuarded(kMainLogName, probe, argc, argv); }
