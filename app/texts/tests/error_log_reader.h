// Points the error log into a fresh folder for one test and reads back what was logged.
#pragma once

#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/glob.h"
#include "testsupport/temp_dir.h"

class ErrorLogReader {
 public:
  ErrorLogReader() {
    std::filesystem::create_directories(dir_.path() / "bin");
    std::filesystem::create_directories(dir_.path() / "log");
    const std::string home = (dir_.path() / "bin").string() + "/";
    if (home.size() >= sizeof homeDirectory) throw std::runtime_error("temporary folder too long");
    std::strcpy(homeDirectory, home.c_str());
  }
  ~ErrorLogReader() { homeDirectory[0] = '\0'; }
  ErrorLogReader(const ErrorLogReader&) = delete;
  ErrorLogReader& operator=(const ErrorLogReader&) = delete;

  // The logged lines without their 17-character time stamps.
  std::vector<std::string> lines() const {
    std::istringstream in(readFile(dir_.path() / "log" / "errLog"));
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      result.push_back(line.size() > 17 ? line.substr(17) : line);
    }
    return result;
  }

 private:
  TempDir dir_;
};
