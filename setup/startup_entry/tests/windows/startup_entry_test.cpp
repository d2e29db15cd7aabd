// The start-up entry program run as a process: the Run value after each form of its command line.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <optional>
#include <string>

#include "setup/startup_entry/startup_value.h"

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

DWORD run(const std::string& arguments) {
  std::string line = std::string("\"") + STARTUP_ENTRY_PROGRAM + "\" " + arguments;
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

TEST(StartupEntry, EachCommandLineLeavesItsValue) {
  struct Case {
    const char* arguments;
    bool valueBefore;
    const char* expected;  // null: no value afterwards
  };
  const Case cases[] = {
      {"", true, nullptr},
      {"", false, nullptr},
      {"\"C:\\Program Files\\Talvenor\\bin\\Talvenor_Oru.exe\"", false,
       "\"C:\\Program Files\\Talvenor\\bin\\Talvenor_Oru.exe\""},
      {"\"C:\\Program Files\\Talvenor\\bin\\Talvenor_Oru.exe\" hidden", true,
       "\"C:\\Program Files\\Talvenor\\bin\\Talvenor_Oru.exe\" hidden"},
      {"\\\"C:\\T\\Talvenor_Oru.exe\\\"", false, "\"C:\\T\\Talvenor_Oru.exe\""},
      {"C:\\T\\Talvenor_Oru.exe hidden extra", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    if (c.valueBefore) store("\"C:\\old\\Talvenor_Oru.exe\" hidden");
    EXPECT_EQ(run(c.arguments), 0u);
    const std::optional<std::string> value = storedValue();
    if (c.expected == nullptr) {
      EXPECT_FALSE(value.has_value());
    } else {
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(*value, c.expected);
    }
  }
  run("");
}

}  // namespace
