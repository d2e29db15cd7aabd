// Stand-in of the browser for the tray program's tests, registered as the handler of http
// addresses: appends the address it is given to the file named by ORU_TEST_BROWSER_LOG, one line
// per run, and ends with status 0.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* logPath = std::getenv("ORU_TEST_BROWSER_LOG");
  if (logPath == nullptr) return 1;
  std::FILE* log = std::fopen(logPath, "ab");
  if (log == nullptr) return 1;
  std::fprintf(log, "%s\n", argc > 1 ? argv[1] : "");
  std::fclose(log);
  return 0;
}
