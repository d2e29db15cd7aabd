// Starting a test's helper programs under Wine: command-line quoting, a changed environment
// and a bounded wait.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// A variable to set (value) or to remove (nullopt) in the child's environment.
using EnvironmentChange = std::pair<std::string, std::optional<std::string>>;

struct ChildRun {
  bool ended = false;  // false: it did not start, or it was still running at the time limit
  unsigned long exitCode = 0;
};

// One argument written so that the standard command-line rules give it back unchanged.
std::string quoteArgument(const std::string& argument);

// A path of the build tree (a Linux path) as Wine's programs see it.
std::string windowsPath(const std::string& buildPath);

// Runs program with args in folder, its environment changed in order (a later change of a
// variable wins), waits up to timeoutMs and ends it if it is still running.
ChildRun runChild(const std::string& program, const std::vector<std::string>& args,
                  const std::string& folder, const std::vector<EnvironmentChange>& changes,
                  unsigned timeoutMs = 60000);
