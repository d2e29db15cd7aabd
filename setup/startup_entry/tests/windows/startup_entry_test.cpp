// The start-up entry program run as a process: the Run value after each form of its command line.
// Any user may start it, and the value starts its program at every user's logon, so the only
// program it may enter is the tray program of the bin folder that the machine's TALVENOR_BIN names.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>

#include "setup/common/install_locations.h"
#include "setup/tests/support/setup_session.h"

namespace {

using namespace setup_test;

const std::string kCaseFolder = "C:\\oru-startup-entry";
// The installation's bin folder, and a user's folder laid out like it.
const std::string kMachineBin = kCaseFolder + "\\Program Files\\Talvenor\\bin\\";
const std::string kUserBin = kCaseFolder + "\\user\\Talvenor\\bin\\";
const std::string kOldValue = "\"C:\\old\\Talvenor_Oru.exe\" hidden";

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string shortPath(const std::string& path) {
  char result[MAX_PATH];
  const DWORD length = GetShortPathNameA(path.c_str(), result, sizeof result);
  return length == 0 || length >= sizeof result ? std::string() : std::string(result, length);
}

// The program and a tray program's file in the bin folder and in the user's folder.
class StartupEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    savedBinVariable_ = machineValue(kEnvironmentKey, kBinVariable);
    removeTree(kCaseFolder);
    for (const std::string& folder : {kMachineBin, kUserBin}) {
      std::filesystem::create_directories(folder);
      copyFile(STARTUP_ENTRY_PROGRAM, folder + kStartupEntryProgram);
      writeFile(folder + kTrayProgram, "tray program");
    }
  }
  void TearDown() override {
    setMachineBinVariable(savedBinVariable_);
    deleteMachineValue(kRunKey, kStartUpValue);
    removeTree(kCaseFolder);
  }

  static void setMachineBinVariable(const std::optional<std::string>& value) {
    if (value) {
      setMachineValue(kEnvironmentKey, kBinVariable, *value);
    } else {
      deleteMachineValue(kEnvironmentKey, kBinVariable);
    }
  }

 private:
  std::optional<std::string> savedBinVariable_;
};

TEST_F(StartupEntry, EachCommandLineLeavesItsValue) {
  struct Case {
    const char* what;
    std::string folder;  // where the program is started from, its own TALVENOR_BIN naming it too
    std::string arguments;
    std::optional<std::string> machineBinVariable;
    std::optional<std::string> expected;  // none: no value afterwards
  };
  const std::string tray = kMachineBin + kTrayProgram;
  const std::string genuine = quoted(tray) + " hidden";  // what the tray program passes
  const std::string shortTray = shortPath(tray);
  ASSERT_FALSE(shortTray.empty());
  ASSERT_NE(shortTray, tray);
  const Case cases[] = {
      {"the tray program's call", kMachineBin, genuine, kMachineBin, genuine},
      {"the path alone", kMachineBin, quoted(tray), kMachineBin, quoted(tray)},
      {"letters in another case", kMachineBin, quoted(upperCase(tray)) + " hidden", kMachineBin, genuine},
      {"no argument", kMachineBin, "", kMachineBin, std::nullopt},
      {"three arguments", kMachineBin, genuine + " extra", kMachineBin, std::nullopt},
      {"a short name", kMachineBin, quoted(shortTray) + " hidden", kMachineBin, std::nullopt},
      {"a quote of its own", kMachineBin, quoted("\\\"" + tray + "\\\"") + " hidden", kMachineBin, std::nullopt},
      {"a quote and steps back", kMachineBin,
       quoted(kCaseFolder + "\\user\\evil.exe\\\" \\..\\..\\Program Files\\Talvenor\\bin\\" + kTrayProgram) +
           " hidden",
       kMachineBin, std::nullopt},
      {"a step in place", kMachineBin, quoted(kMachineBin + ".\\" + kTrayProgram) + " hidden", kMachineBin,
       std::nullopt},
      {"another second argument", kMachineBin, quoted(tray) + " TALVENOR_BIN=" + kUserBin, kMachineBin,
       std::nullopt},
      {"another file in the bin folder", kMachineBin, quoted(kMachineBin + "missing.exe") + " hidden", kMachineBin,
       std::nullopt},
      {"a program in another folder", kMachineBin, quoted(kUserBin + kTrayProgram) + " hidden", kMachineBin,
       std::nullopt},
      {"a copy beside a user's program", kUserBin, quoted(kUserBin + kTrayProgram) + " hidden", kMachineBin,
       std::nullopt},
      {"no machine TALVENOR_BIN", kMachineBin, genuine, std::nullopt, std::nullopt},
      {"a machine TALVENOR_BIN not valid", kMachineBin, genuine, kCaseFolder + "\\Program Files\\Talvenor\\bin",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setMachineBinVariable(c.machineBinVariable);
    setMachineValue(kRunKey, kStartUpValue, kOldValue);
    SetupProcess entry;
    ASSERT_TRUE(entry.start(c.folder + kStartupEntryProgram, c.arguments, c.folder, {{kBinVariable, c.folder}}));
    EXPECT_EQ(entry.waitForExit(), 0u);
    EXPECT_EQ(machineValue(kRunKey, kStartUpValue), c.expected);
  }
}

}  // namespace
