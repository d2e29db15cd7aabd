#include "testsupport/error_log_home.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/core/glob.h"

namespace fs = std::filesystem;

namespace {
// "MM/DD/YY HH:MM:SS " in front of every line.
constexpr size_t kStampLength = 18;
}  // namespace

ErrorLogHome::ErrorLogHome() {
  fs::create_directories(bin());
  fs::create_directories(dir_.path() / "log");
  std::string home = bin().string();
  home += static_cast<char>(fs::path::preferred_separator);
  if (home.size() < sizeof homeDirectory) std::strcpy(homeDirectory, home.c_str());
}

ErrorLogHome::~ErrorLogHome() { homeDirectory[0] = '\0'; }

std::vector<std::string> ErrorLogHome::entries() const {
  std::istringstream in(readFile(dir_.path() / "log" / "errLog"));
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) continue;
    if (line.size() > kStampLength && line[2] == '/' && line[5] == '/') {
      line.erase(0, kStampLength);
    }
    result.push_back(line);
  }
  return result;
}

bool ErrorLogHome::has(const std::string& text) const { return count(text) > 0; }

int ErrorLogHome::count(const std::string& text) const {
  const std::vector<std::string> all = entries();
  return static_cast<int>(std::count(all.begin(), all.end(), text));
}

void ErrorLogHome::clear() const {
  std::ofstream(dir_.path() / "log" / "errLog", std::ios::trunc);
}
