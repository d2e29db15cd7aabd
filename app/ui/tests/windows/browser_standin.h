// The browser's stand-in registered as this Wine prefix's handler of http addresses (the same
// program for every test, so parallel tests agree), with its log in a file of the test's own
// that this process and the programs it starts name in ORU_TEST_BROWSER_LOG.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/sample_voice.h"

class BrowserStandIn {
 public:
  explicit BrowserStandIn(const std::filesystem::path& log) : log_(log) {
    std::string command = "\"";
    command += programPath(BROWSER_STANDIN);
    command += "\" \"%1\"";
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, "http\\shell\\open\\command", 0,
                        nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
      RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>(command.size() + 1));
      RegCloseKey(key);
    }
    SetEnvironmentVariableA("ORU_TEST_BROWSER_LOG", log_.string().c_str());
  }

  // The addresses received so far, waiting up to timeoutMs for at least count of them.
  std::vector<std::string> addresses(size_t count = 0, DWORD timeoutMs = 10000) const {
    std::vector<std::string> lines;
    for (DWORD waited = 0;; waited += 50) {
      lines.clear();
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
      }
      if (lines.size() >= count || waited >= timeoutMs) return lines;
      Sleep(50);
    }
  }

 private:
  std::filesystem::path log_;
};
