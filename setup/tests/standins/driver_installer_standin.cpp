// Stands in for the driver installer, an outside program. Each run appends one line to the log
// named by ORU_TEST_DRIVER_LOG: "<own path>|<current folder>|<arguments>", and exits with the
// first code of the file named by ORU_TEST_DRIVER_CODES (one code a line, consumed in order;
// 0 when the file is absent or empty). When ORU_TEST_DRIVER_PLANT names a path, the run first
// tries to create a new file there, as a user would plant one while the setup program works,
// and ends its line with "|planted" or "|refused".
#include <cstdlib>
#include <fstream>
#include <string>

#include "standin_process.h"

namespace {

int nextCode(const std::string& codesFile) {
  std::ifstream in(codesFile);
  std::string first, rest, line;
  if (!std::getline(in, first)) return 0;
  while (std::getline(in, line)) rest += line + "\n";
  in.close();
  std::ofstream(codesFile, std::ios::trunc) << rest;
  return std::atoi(first.c_str());
}

// True when a new file could be made at path (an existing one is left alone); it holds a few
// bytes, as a user's program would.
bool plant(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const char content[] = "a user's program";
  DWORD written = 0;
  WriteFile(file, content, sizeof content - 1, &written, nullptr);
  CloseHandle(file);
  return true;
}

}  // namespace

int main() {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  const std::string plantPath = standin::environment("ORU_TEST_DRIVER_PLANT");
  std::string planted;
  if (!plantPath.empty()) planted = plant(plantPath) ? "|planted" : "|refused";
  const std::string log = standin::environment("ORU_TEST_DRIVER_LOG");
  if (!log.empty()) {
    std::ofstream(log, std::ios::app) << self << '|' << standin::currentFolder() << '|' << standin::arguments()
                                      << planted << '\n';
  }
  const std::string codes = standin::environment("ORU_TEST_DRIVER_CODES");
  return codes.empty() ? 0 : nextCode(codes);
}
