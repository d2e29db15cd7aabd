// Stands in for the driver installer, an outside program. Each run appends one line to the log
// named by ORU_TEST_DRIVER_LOG: "<own path>|<current folder>|<arguments>", and exits with the
// first code of the file named by ORU_TEST_DRIVER_CODES (one code a line, consumed in order;
// 0 when the file is absent or empty).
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

}  // namespace

int main() {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  const std::string log = standin::environment("ORU_TEST_DRIVER_LOG");
  if (!log.empty()) {
    std::ofstream(log, std::ios::app) << self << '|' << standin::currentFolder() << '|' << standin::arguments() << '\n';
  }
  const std::string codes = standin::environment("ORU_TEST_DRIVER_CODES");
  return codes.empty() ? 0 : nextCode(codes);
}
