// Stand-in of the recording converter for the scanner's tests: appends one line per run to the
// file named by ORU_TEST_CONVERTER_LOG, "<priority class>|<working folder>|<command line>", and
// ends with status 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main() {
  const char* logPath = std::getenv("ORU_TEST_CONVERTER_LOG");
  if (logPath == nullptr) return 1;
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof folder, folder);
  std::FILE* log = std::fopen(logPath, "ab");
  if (log == nullptr) return 1;
  std::fprintf(log, "%lu|%s|%s\n", static_cast<unsigned long>(GetPriorityClass(GetCurrentProcess())), folder,
               GetCommandLineA());
  std::fclose(log);
  return 0;
}
