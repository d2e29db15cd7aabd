// The fatal-error path of the tray program as a process, taken on its driver loop's thread (a
// fault of the test build's audio double): the emergency dialog without the lock file, Cancel,
// and OK with the restart of a hidden instance that finds its bin folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testsupport/error_log_home.h"
#include "tray_process.h"

namespace {

namespace fs = std::filesystem;

class FatalErrorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the first child inherits the environment. Nothing listens on the loopback
    // address's web port, so the report's requests fail at once.
    SetEnvironmentVariableA("TALVENOR_TEST_FAULT_IN_DRIVER_LOOP", "1");
    SetEnvironmentVariableA("TALVENOR_WEB_SERVER_HOST", "127.0.0.1");
  }

  void SetUp() override {
    fs::copy_file(TRAY_PROGRAM, home.bin() / "Talvenor_Oru.exe");
  }

  std::string binText() const { return home.bin().string() + "\\"; }
  fs::path lockFile() const { return home.bin() / "talvenor-oru-lock"; }

  // The emergency dialog of the process, checked: caption, text, and the lock file given up.
  HWND emergencyDialog(const TrayProcess& tray) {
    HWND dialog = tray.waitForWindow("#32770");
    EXPECT_NE(dialog, nullptr);
    if (dialog == nullptr) return nullptr;
    Sleep(300);
    char caption[64] = {};
    GetWindowTextA(dialog, caption, sizeof caption);
    EXPECT_STREQ(caption, "Talvenor Oru");
    EXPECT_NE(GetDlgItem(dialog, 1114), nullptr);
    // Taken on the driver loop's thread: no owner, whose thread might be blocked, but on top.
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);
    EXPECT_NE(GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_FALSE(fs::exists(lockFile()));
    return dialog;
  }

  ErrorLogHome home;
};

TEST_F(FatalErrorTest, CancelEndsWithStatusZeroAndNoRestart) {
  TrayProcess tray("", binText().c_str());
  HWND dialog = emergencyDialog(tray);
  ASSERT_NE(dialog, nullptr);
  PostMessageA(dialog, WM_COMMAND, 1113, 0);
  EXPECT_EQ(tray.exitCode(), 0);
  Sleep(1500);
  EXPECT_FALSE(fs::exists(lockFile()));
}

TEST_F(FatalErrorTest, OkRestartsAHiddenInstanceAlsoWhenTheBinFolderCameFromTheCommandLine) {
  TrayProcess tray("TALVENOR_BIN=" + binText(), nullptr);
  HWND dialog = emergencyDialog(tray);
  ASSERT_NE(dialog, nullptr);
  PostMessageA(dialog, WM_COMMAND, 1114, 0);
  EXPECT_EQ(tray.exitCode(), 0);

  // The new instance takes the lock file again after its one-second pause.
  HWND restarted = nullptr;
  for (int i = 0; i < 200 && restarted == nullptr; ++i) {
    Sleep(50);
    if (fs::exists(lockFile())) restarted = FindWindowA("TALVENORMAIN", nullptr);
  }
  ASSERT_NE(restarted, nullptr);
  Sleep(1000);
  EXPECT_FALSE(IsWindowVisible(restarted));
  DWORD process = 0;
  GetWindowThreadProcessId(restarted, &process);
  HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, process);
  PostMessageA(restarted, WM_COMMAND, 307, 0);
  EXPECT_EQ(WaitForSingleObject(handle, 10000), WAIT_OBJECT_0);
  CloseHandle(handle);
}

}  // namespace
