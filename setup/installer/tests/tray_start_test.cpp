// The tray program's start at the end of an installation or upgrade: only the desktop's shell
// may start it, never the elevated installer itself.
#include "setup/common/setup_resource_ids.h"
#include "setup/tests/support/setup_fixture.h"

using namespace setup_test;

namespace {

// The desktop shell's window list (IShellWindows), through which the installer reaches the shell.
constexpr char kShellWindowsInterfaceKey[] = "SOFTWARE\\Classes\\Interface\\{85CB6900-4D95-11CF-960C-0080C7F4EE85}";
constexpr char kBackupKey[] = "SOFTWARE\\Talvenor Oru test\\IShellWindows";

// Puts the desktop's shell out of other processes' reach while it lives: without its interface's
// registration the shell's window list cannot be handed to another process, so the installer's
// request for it fails as where no desktop shell runs. The registration comes back at the end.
class DesktopShellOutOfReach {
 public:
  DesktopShellOutOfReach() {
    // The shell's own view of the registry, also for a 32-bit test on a 64-bit system.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kShellWindowsInterfaceKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                      &interface_) != ERROR_SUCCESS ||
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kBackupKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &backup_,
                        nullptr) != ERROR_SUCCESS ||
        RegCopyTreeA(interface_, nullptr, backup_) != ERROR_SUCCESS) {
      return;
    }
    removed_ = RegDeleteTreeA(interface_, nullptr) == ERROR_SUCCESS;
  }
  ~DesktopShellOutOfReach() {
    if (removed_) RegCopyTreeA(backup_, nullptr, interface_);
    if (backup_ != nullptr) {
      RegCloseKey(backup_);
      RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor Oru test");
    }
    if (interface_ != nullptr) RegCloseKey(interface_);
  }
  DesktopShellOutOfReach(const DesktopShellOutOfReach&) = delete;
  DesktopShellOutOfReach& operator=(const DesktopShellOutOfReach&) = delete;

  bool removed() const { return removed_; }

 private:
  HKEY interface_ = nullptr;
  HKEY backup_ = nullptr;
  bool removed_ = false;
};

using TrayStartTest = SetupTest;

TEST_F(TrayStartTest, WithoutTheDesktopsShellTheTrayProgramIsNotStartedAndTheInstallerEnds) {
  struct Case {
    const char* name;
    bool installed;  // an installation of 1.7.40 to upgrade
    int offerButton;
    int resultButton;
  };
  const Case cases[] = {
      {"fresh installation", false, IDC_FOLDER_NEXT, IDC_INSTALLED_OK},
      {"upgrade", true, IDC_UPGRADE_NEXT, IDC_UPGRADE_BACKGROUND_OK},
  };
  DesktopShellOutOfReach noShell;
  ASSERT_TRUE(noShell.removed());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeTree(installFolder());
    DeleteFileA(kTrayStartsLog);
    std::optional<std::string> binVariable;
    if (c.installed) {
      makeInstalledTree(VersionParts{1, 7, 40});
      binVariable = binFolder();
    }
    SetupProcess installer;
    HWND done = installerUpTo(installer, binVariable, c.offerButton, c.resultButton);
    ASSERT_NE(done, nullptr);
    click(done, c.resultButton);
    EXPECT_EQ(installer.waitForExit(), std::optional<DWORD>(0));
    EXPECT_TRUE(trayStarts(5000).empty());
  }
}

}  // namespace
