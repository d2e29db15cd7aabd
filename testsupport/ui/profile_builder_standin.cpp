// Stand-in of the profile builder program for the tray program's tests: appends its two arguments
// and the time of its run to the file named by TALVENOR_TEST_BUILDER_LOG, one line per run,
// "<argument 1>|<argument 2>|<tick count>", and ends with status 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* logPath = std::getenv("TALVENOR_TEST_BUILDER_LOG");
  if (logPath == nullptr) return 1;
  std::FILE* log = std::fopen(logPath, "ab");
  if (log == nullptr) return 1;
  std::fprintf(log, "%s|%s|%lu\n", argc > 1 ? argv[1] : "", argc > 2 ? argv[2] : "",
               static_cast<unsigned long>(GetTickCount()));
  std::fclose(log);
  return argc == 3 ? 0 : 1;
}
