// The tray program started as a process: where its bin folder comes from, the single-instance
// lock, the log rotation, the pause of an emergency restart, a newer program's configuration
// refused, and the normal exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/controller/tests/configuration_fixture.h"
#include "app/ui/message_dialog_ids.h"
#include "dialog_windows.h"
#include "testsupport/error_log_home.h"
#include "tray_process.h"

namespace {

namespace fs = std::filesystem;

const char kAnotherInstance[] =
    "Another instance of Talvenor Oru is already running.\n\n"
    "To open it double click on its icon in the task bar.";

std::string folderText(const ErrorLogHome& home) { return home.bin().string() + "\\"; }

fs::path lockFile(const ErrorLogHome& home) { return home.bin() / "talvenor-oru-lock"; }

// The lock file exists and cannot be opened: a running instance holds it.
bool lockHeld(const ErrorLogHome& home) {
  if (!fs::exists(lockFile(home))) return false;
  HANDLE file = CreateFileA(lockFile(home).string().c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return true;
  CloseHandle(file);
  return false;
}

// Waits until start-up has run to its end, the window shown or left hidden: its last step shows
// the VoIP-program help, which every configuration of these tests asks for. The main window, or
// null.
HWND waitUntilRunning(const TrayProcess& tray) {
  HWND window = tray.waitForWindow("TALVENORMAIN");
  if (window == nullptr || findDialog(tray.id(), IDC_INTEGRATION_NOT_AGAIN, 20000) == nullptr) return nullptr;
  return window;
}

void exitNormally(const TrayProcess& tray, HWND window) {
  PostMessageA(window, WM_COMMAND, 307, 0);
  EXPECT_EQ(tray.exitCode(), 0);
}

TEST(TrayStartup, WithoutAUsableBinFolderItEndsAtOnceShowingAndLoggingNothing) {
  ErrorLogHome home;
  const std::string tooLong = folderText(home) + std::string(230, 'x') + "\\";
  struct Case {
    const char* what;
    const char* environment;
    std::string commandLine;
  };
  const Case cases[] = {
      {"none at all", nullptr, "hidden"},
      {"longer than the paths allow", tooLong.c_str(), "hidden"},
      {"too long on the command line", nullptr, "TALVENOR_BIN=" + tooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrayProcess tray(c.commandLine, c.environment);
    ASSERT_TRUE(tray.started());
    EXPECT_EQ(tray.waitForWindow("#32770", 10000), nullptr);
    EXPECT_EQ(tray.exitCode(), 0);
  }
  EXPECT_FALSE(fs::exists(home.root() / "log" / "errLog"));
}

TEST(TrayStartup, ARunHoldsTheLockRotatesTheLogsAndItsExitWritesAndReleases) {
  ErrorLogHome home;
  std::ofstream(home.root() / "log" / "errLog") << "the previous run's";
  std::ofstream(home.root() / "log" / "shortLog") << "short";
  const std::string bin = folderText(home);
  TrayProcess tray("hidden", bin.c_str());
  HWND window = waitUntilRunning(tray);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(lockHeld(home));
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(readFile(home.root() / "log" / "errLog.old"), "the previous run's");
  EXPECT_EQ(readFile(home.root() / "log" / "shortLog.old"), "short");
  EXPECT_FALSE(fs::exists(home.root() / "log" / "shortLog"));

  // A second start shows the box and ends; the first keeps running with its lock.
  {
    TrayProcess second("", bin.c_str());
    HWND box = second.waitForWindow("#32770");
    ASSERT_NE(box, nullptr);
    const TrayProcess::Box shown = TrayProcess::answerMessageBox(box);
    EXPECT_EQ(shown.caption, "Talvenor Oru");
    EXPECT_EQ(shown.text, kAnotherInstance);
    EXPECT_EQ(second.exitCode(), 0);
  }
  EXPECT_TRUE(lockHeld(home));
  EXPECT_TRUE(home.has("ERROR in GuiInterface::createLockFile, exit due to double actiation"));

  fs::remove(home.bin() / kConfigurationFileName);
  exitNormally(tray, window);
  EXPECT_FALSE(fs::exists(lockFile(home)));
  EXPECT_EQ(readFile(home.bin() / kConfigurationFileName).size(),
            static_cast<size_t>(kConfigurationImageBytes));
}

TEST(TrayStartup, ALockFileLeftByACrashHoldsItsProcessIdAndDoesNotStopTheNextStart) {
  ErrorLogHome home;
  const std::string bin = folderText(home);
  DWORD crashedId = 0;
  {
    TrayProcess crashed("hidden", bin.c_str());
    ASSERT_NE(waitUntilRunning(crashed), nullptr);
    crashedId = crashed.id();
  }  // ended without its exit
  const std::string lock = readFile(lockFile(home));
  ASSERT_EQ(lock.size(), 4u);
  EXPECT_EQ(static_cast<DWORD>(getI32(lock, 0)), crashedId);

  TrayProcess next("hidden", bin.c_str());
  HWND window = waitUntilRunning(next);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(lockHeld(home));
  exitNormally(next, window);
}

TEST(TrayStartup, TheCommandLineGivesTheBinFolderTheHiddenStartAndTheEmergencyPause) {
  ErrorLogHome first;
  ErrorLogHome second;
  const std::string a = folderText(first);
  const std::string b = folderText(second);
  struct Case {
    const char* what;
    const char* environment;
    std::string commandLine;
    const ErrorLogHome* used;  // null: the bin folder does not exist, so the box is shown
    bool hidden;
    bool pause;
  };
  const Case cases[] = {
      {"environment wins", a.c_str(), "TALVENOR_BIN=" + b, &first, false, false},
      {"installer's line", nullptr, "hidden TALVENOR_BIN=" + b, &second, true, false},
      {"missing folder", nullptr, "TALVENOR_BIN=" + b + "missing\\", nullptr, false, false},
      {"emergency restart", a.c_str(), "emergency hidden", &first, true, true},
      {"emergency alone", a.c_str(), "emergency", &first, false, true},
  };
  // Starting a process under Wine takes its own time: the pause is measured from the process's
  // creation to its lock file, against the quickest start without one.
  long long unpaused = 1000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrayProcess tray(c.commandLine, c.environment);
    if (c.used == nullptr) {
      HWND box = tray.waitForWindow("#32770");
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(TrayProcess::answerMessageBox(box).text, kAnotherInstance);
      EXPECT_EQ(tray.exitCode(), 0);
      continue;
    }
    HWND window = tray.waitForWindow("TALVENORMAIN");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(waitUntilRunning(tray), nullptr);
    const long long untilLocked = tray.millisecondsUntilCreated(lockFile(*c.used).string());
    if (c.pause) {
      EXPECT_GE(untilLocked, 1000);
      // Under load a start without the pause can itself take a second or more; the comparison
      // only tells the pause apart when the quickest start was well below that.
      if (unpaused < 500) {
        EXPECT_GE(untilLocked, unpaused + 500);
      }
    } else {
      unpaused = std::min(unpaused, untilLocked);
    }
    EXPECT_TRUE(lockHeld(*c.used));
    EXPECT_EQ(IsWindowVisible(window) == FALSE, c.hidden);
    exitNormally(tray, window);
  }
}

TEST(TrayStartup, ANewerProgramsConfigurationIsRefused) {
  for (const VersionParts newer : {VersionParts{1, 7, 48}, VersionParts{2, 0, 0}}) {
    SCOPED_TRACE(versionNumber(newer));
    ErrorLogHome home;
    Bytes stored = validFile();
    putI32(stored, 12, newer.a);
    putI32(stored, 16, newer.b);
    putI32(stored, 20, newer.c);
    std::ofstream(home.bin() / kConfigurationFileName, std::ios::binary) << stored;
    const std::string bin = folderText(home);
    TrayProcess tray("hidden", bin.c_str());
    HWND box = tray.waitForWindow("#32770");
    ASSERT_NE(box, nullptr);
    const TrayProcess::Box shown = TrayProcess::answerMessageBox(box);
    EXPECT_EQ(shown.text, "Can not run an old version of Talvenor Oru");
    EXPECT_EQ(tray.exitCode(), 0);
    EXPECT_FALSE(fs::exists(lockFile(home)));
    EXPECT_EQ(readFile(home.bin() / kConfigurationFileName), stored);
  }
}

}  // namespace
