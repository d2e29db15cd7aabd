// Stand-in of the recording converter for the scanner's tests: appends one line per run to the
// file named by ORU_TEST_CONVERTER_LOG, "<priority class>|<working folder>|<command line>", then,
// as the real converter does after a conversion, deletes the call's ".mic" and ".spk" files and
// its marker (arguments 1 to 3: folder, base name, rate), and ends with status 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The scanner sets the idle class once the process has started, so a busy machine can run this
// one first: it looks again until the class has changed from the normal one it started with, for
// a few seconds at most (a scanner that never changes it is then reported as it is).
DWORD priorityClassSetByTheScanner() {
  DWORD priority = GetPriorityClass(GetCurrentProcess());
  for (int look = 0; look < 500 && priority == NORMAL_PRIORITY_CLASS; ++look) {
    Sleep(10);
    priority = GetPriorityClass(GetCurrentProcess());
  }
  return priority;
}

}  // namespace

int main(int argc, char** argv) {
  const char* logPath = std::getenv("ORU_TEST_CONVERTER_LOG");
  if (logPath == nullptr) return 1;
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof folder, folder);
  std::FILE* log = std::fopen(logPath, "ab");
  if (log == nullptr) return 1;
  std::fprintf(log, "%lu|%s|%s\n", static_cast<unsigned long>(priorityClassSetByTheScanner()), folder,
               GetCommandLineA());
  std::fclose(log);
  if (argc > 3) {
    const std::string call = std::string(argv[1]) + argv[2];
    const std::string marker = call + "." + std::to_string(std::atoi(argv[3]) / 1000);
    for (const std::string& file : {call + ".mic", call + ".spk", marker}) DeleteFileA(file.c_str());
  }
  return 0;
}
