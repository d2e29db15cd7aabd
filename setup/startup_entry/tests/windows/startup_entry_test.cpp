// The start-up entry program run as a process: the Run value after each form of its command line.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "setup/startup_entry/startup_value.h"
#include "testsupport/temp_dir.h"

namespace {

std::optional<std::string> storedValue() {
  char buffer[1024];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, kRunKey, kStartupValueName, RRF_RT_ANY, &type, buffer,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  return std::string(buffer);
}

void store(const char* text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, kStartupValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>(std::strlen(text) + 1));
  RegCloseKey(key);
}

DWORD run(const std::string& program, const std::string& arguments) {
  std::string line = "\"" + program + "\" " + arguments;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return 99;
  }
  WaitForSingleObject(process.hProcess, 20000);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return code;
}

// The text between two marks (appended, not prepended: g++ 12 warns falsely on a literal + string).
std::string enclosed(const std::string& text, const char* mark) {
  std::string result = mark;
  result += text;
  result += mark;
  return result;
}

// The program and the tray program's file side by side, as in the bin folder.
class StartupEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(STARTUP_ENTRY_PROGRAM, bin.path() / "Talvenor_Oru_ChangeSURegistry.exe");
    std::ofstream(bin.path() / "Talvenor_Oru.exe") << "tray program";
  }
  void TearDown() override { run(""); }

  DWORD run(const std::string& arguments) const {
    return ::run((bin.path() / "Talvenor_Oru_ChangeSURegistry.exe").string(), arguments);
  }
  std::string trayProgram() const { return bin.withSeparator() + "Talvenor_Oru.exe"; }

  TempDir bin;
};

TEST_F(StartupEntry, EachCommandLineLeavesItsValue) {
  struct Case {
    std::string arguments;
    bool valueBefore;
    std::optional<std::string> expected;  // none: no value afterwards
  };
  const std::string quoted = enclosed(trayProgram(), "\"");
  const Case cases[] = {
      {"", true, std::nullopt},
      {"", false, std::nullopt},
      {quoted, false, quoted},
      {quoted + " hidden", true, quoted + " hidden"},
      {enclosed(trayProgram(), "\\\""), false, quoted},  // a quote of its own, kept
      {trayProgram() + " hidden extra", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    if (c.valueBefore) store("\"C:\\old\\Talvenor_Oru.exe\" hidden");
    EXPECT_EQ(run(c.arguments), 0u);
    EXPECT_EQ(storedValue(), c.expected);
  }
}

// Any user may start the program: a program elsewhere is never entered to start at every
// user's logon, only the tray program beside it.
TEST_F(StartupEntry, AProgramElsewhereIsNotEntered) {
  TempDir elsewhere;
  std::ofstream(elsewhere.path() / "Talvenor_Oru.exe") << "another user's program";
  for (const std::string& program : {elsewhere.withSeparator() + "Talvenor_Oru.exe",
                                     bin.withSeparator() + "missing.exe"}) {
    SCOPED_TRACE(program);
    store("\"C:\\old\\Talvenor_Oru.exe\" hidden");
    EXPECT_EQ(run(enclosed(program, "\"") + " hidden"), 0u);
    EXPECT_EQ(storedValue(), std::nullopt);
  }
}

}  // namespace
