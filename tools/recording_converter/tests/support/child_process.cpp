/*
 * Starts a helper program under Wine as a child process and waits for it for a bounded time.
 * runChild quotes each argument with quoteArgument and gets an environment block from
 * environmentBlock. That block is this process's environment with every changed name dropped, then
 * the last change per name appended, with a nullopt change removing the variable, and finally
 * sorted without regard to case. The child starts in the given folder. ChildRun.ended is true only
 * when the process was started, ended before the time limit and its exit code could be read.
 */
#include "tools/recording_converter/tests/support/child_process.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Windows variable names compare without regard to case, so both sides of each name comparison are
// uppercased.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// This process's environment with the changes applied, as a block of "name=value\0" entries.
std::string environmentBlock(const std::vector<EnvironmentChange>& changes) {
  std::vector<std::string> entries;
  if (char* strings = GetEnvironmentStringsA()) {
    // The block is a run of NUL-terminated strings ending with an empty one, and each step skips
    // one string and its NUL.
    for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
      const std::string text = entry;
      // The search starts at 1 because hidden per-drive entries such as "=C:=C:\..." begin with
      // '='. Starting at 0 would give them an empty name.
      const size_t equals = text.find('=', 1);
      const std::string name = upper(text.substr(0, equals));
      const bool changed = std::any_of(changes.begin(), changes.end(),
                                       [&](const EnvironmentChange& c) { return upper(c.first) == name; });
      if (!changed) entries.push_back(text);
    }
    FreeEnvironmentStringsA(strings);
  }
  for (size_t i = 0; i < changes.size(); ++i) {
    const auto& [name, value] = changes[i];
    // A later change of the same variable wins.
    const bool overridden = std::any_of(changes.begin() + static_cast<std::ptrdiff_t>(i) + 1, changes.end(),
                                        [&](const EnvironmentChange& c) { return upper(c.first) == upper(name); });
    // A nullopt value adds nothing, which removes the variable. For {A,"1"},{a,"2"} only a=2 is
    // added.
    if (value && !overridden) entries.push_back(name + "=" + *value);
  }
  // The entries are sorted without regard to case, the order in which Windows keeps its
  // environment.
  std::sort(entries.begin(), entries.end(),
            [](const std::string& a, const std::string& b) { return upper(a) < upper(b); });
  std::string block;
  for (const std::string& entry : entries) block += entry + '\0';
  // Each entry keeps its own NUL, and one more NUL ends the block.
  block += '\0';
  return block;
}

}  // namespace

// Backslashes are counted and written only once the next character is known. For example, a\"b
// becomes "a\\\"b": the single backslash before the quote turns into 1 * 2 + 1 = 3.
std::string quoteArgument(const std::string& argument) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');  // before the closing quote
  return quoted + "\"";
}

std::string windowsPath(const std::string& buildPath) {
  // Empty and relative paths are returned unchanged. /tmp/x becomes Z:\tmp\x.
  if (buildPath.empty() || buildPath[0] != '/') return buildPath;
  // Wine maps the Linux root to drive Z.
  std::string path = "Z:";
  for (char c : buildPath) path += c == '/' ? '\\' : c;
  return path;
}

ChildRun runChild(const std::string& program, const std::vector<std::string>& args,
                  const std::string& folder, const std::vector<EnvironmentChange>& changes,
                  unsigned timeoutMs) {
  std::string commandLine = quoteArgument(program);
  for (const std::string& arg : args) {
    commandLine += ' ';
    commandLine += quoteArgument(arg);
  }
  std::string environment = environmentBlock(changes);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ChildRun run;
  // CreateProcessA may write into the command line, hence the mutable data() buffer. If the start
  // fails, run keeps ended = false.
  if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                      environment.data(), folder.c_str(), &startup, &process)) {
    return run;
  }
  // Only the process handle is needed for waiting, so the thread handle is closed at once.
  CloseHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
    DWORD code = 0;
    run.ended = GetExitCodeProcess(process.hProcess, &code) != 0;
    run.exitCode = code;
  } else {
    // On a timeout or a failed wait the child is ended with code 99. ended stays false and
    // exitCode stays 0.
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, 5000);
  }
  CloseHandle(process.hProcess);
  return run;
}
