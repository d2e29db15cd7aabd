// The words a Windows program receives from a command line, split by the system itself
// (CommandLineToArgvW), without the program's own name. The tests' texts are ASCII.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

inline std::vector<std::string> argumentsOf(const std::string& commandLine) {
  const std::wstring wide(commandLine.begin(), commandLine.end());
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(wide.c_str(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) {
    const std::wstring word = words[i];
    arguments.emplace_back(word.begin(), word.end());
  }
  LocalFree(words);
  return arguments;
}
