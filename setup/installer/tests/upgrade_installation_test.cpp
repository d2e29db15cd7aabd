// The upgrade of an older installation: programs replaced in place, the driver reinstalled
// below 1.7.1, the tray program's name held while it runs, and the stops of a driver removal
// that needs a reboot and of a busy converter, after which the next run installs afresh.
#include "setup/common/setup_resource_ids.h"
#include "setup/tests/support/setup_fixture.h"

using namespace setup_test;

namespace {

const char* const kReplaced[] = {
    "Talvenor_Oru.exe", "Talvenor_Oru_Uninstall.exe", "Talvenor_Oru_BuildWaveMp.exe",
    "Talvenor_Oru_ChangeSURegistry.exe", "Talvenor_Oru_RegisterFromWav.exe",
};

class UpgradeInstallationTest : public SetupTest {
 protected:
  // Runs the installer over the installation to the upgrade's result dialog, with the extra
  // variables in its environment.
  HWND upgradeUpTo(SetupProcess& installer, int resultControl, const std::vector<EnvironmentChange>& extra = {}) {
    return installerUpTo(installer, binFolder(), IDC_UPGRADE_NEXT, resultControl, extra);
  }

  std::string driverRun(const char* arguments) const {
    return payload + "\\Talvenor_Oru_Instdrv.exe|" + payload + "|" + arguments;
  }
  bool replaced(const char* program) const { return readFile(binFolder() + program) == readFile(payload + "\\" + program); }

  // After a stopped upgrade the tray program's name holds the empty placeholder, which the next
  // installer run takes for no tray program: it offers a fresh installation (dialog 104).
  void expectTheNextRunInstallsAfresh() {
    EXPECT_TRUE(fileExists(binFolder() + "Talvenor_Oru.exe"));
    EXPECT_EQ(readFile(binFolder() + "Talvenor_Oru.exe"), "");
    SetupProcess again;
    ASSERT_TRUE(again.start(payloadInstaller(), "", payload, environment()));
    for (int control : {IDC_WELCOME_NEXT, IDC_AGREE}) {
      HWND dialog = again.waitForDialog(control);
      ASSERT_NE(dialog, nullptr);
      click(dialog, control);
      if (control == IDC_AGREE) click(dialog, IDC_AGREEMENT_NEXT);
    }
    HWND fresh = again.waitForDialog(IDC_FOLDER_NEXT);
    ASSERT_NE(fresh, nullptr);
    click(fresh, IDC_FOLDER_CANCEL);
    EXPECT_EQ(again.waitForExit(), std::optional<DWORD>(0));
  }
};

TEST_F(UpgradeInstallationTest, ReplacesTheProgramsAndReinstallsTheDriverOnlyBelow171) {
  struct Case {
    const char* name;
    VersionParts version;
    std::vector<int> driverCodes;
    std::vector<std::string> driverRuns;
    int resultButton;
    bool trayStarted;
  };
  const std::string removal = driverRun("2 *Talvenor");
  const std::string installation = driverRun("1 talvenor.inf *Talvenor");
  const Case cases[] = {
      {"1.7.40", {1, 7, 40}, {}, {}, IDC_UPGRADE_BACKGROUND_OK, true},
      {"1.7.1", {1, 7, 1}, {}, {}, IDC_UPGRADE_BACKGROUND_OK, true},
      {"1.7.0", {1, 7, 0}, {0, 0}, {removal, installation}, IDC_UPGRADE_BACKGROUND_OK, true},
      {"1.7.0, driver asks for a reboot", {1, 7, 0}, {0, 1}, {removal, installation}, IDC_UPGRADED_REBOOT_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeTree(installFolder());
    DeleteFileA(driverLog.c_str());
    DeleteFileA(kTrayStartsLog);
    makeInstalledTree(c.version);
    writeFile(binFolder() + "talvenor-oru-lock", "left by an earlier run");
    scriptDriverCodes(c.driverCodes);

    SetupProcess installer;
    HWND done = upgradeUpTo(installer, c.resultButton);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(driverRuns(), c.driverRuns);
    for (const char* program : kReplaced) EXPECT_TRUE(replaced(program)) << program;
    EXPECT_EQ(readFile(binFolder() + "Talvenor_Oru_Instdrv.exe"),
              readFile(payload + "\\Talvenor_Oru_Win7_32_Instdrv.exe"));
    EXPECT_FALSE(fileExists(binFolder() + "talvenor-oru-lock"));
    // What the upgrade leaves alone.
    EXPECT_EQ(readFile(binFolder() + "talvenor-oru.conf"), configurationBytes(c.version));
    EXPECT_EQ(readFile(installFolder() + "\\audio\\Talvenor_Oru_Ding.wav"), "old ding");

    click(done, c.resultButton);
    ASSERT_EQ(installer.waitForExit(), std::optional<DWORD>(0));
    const std::vector<std::string> starts = trayStarts(c.trayStarted ? 10000 : 1000);
    ASSERT_EQ(starts.size(), c.trayStarted ? 1u : 0u);
    if (c.trayStarted) {
      EXPECT_EQ(starts[0].substr(0, starts[0].find('|')), "hidden TALVENOR_BIN=" + binFolder());
    }
  }
}

TEST_F(UpgradeInstallationTest, ADriverRemovalThatNeedsARebootStopsAndTheNextRunInstallsAfresh) {
  makeInstalledTree(VersionParts{1, 7, 0});
  scriptDriverCodes({1});
  SetupProcess installer;
  HWND stop = upgradeUpTo(installer, IDC_REBOOT_TO_UPGRADE_OK);
  ASSERT_NE(stop, nullptr);
  click(stop, IDC_REBOOT_TO_UPGRADE_OK);
  ASSERT_EQ(installer.waitForExit(), std::optional<DWORD>(0));
  EXPECT_EQ(driverRuns(), std::vector<std::string>{driverRun("2 *Talvenor")});
  EXPECT_TRUE(trayStarts(1000).empty());
  expectTheNextRunInstallsAfresh();
}

TEST_F(UpgradeInstallationTest, TheTrayProgramsNameCannotBePlantedWhileTheDriverIsReinstalled) {
  makeInstalledTree(VersionParts{1, 7, 0});
  // Each driver installer run, between the takeover of the name and the last replacement, tries
  // to make a file of its own under the tray program's name, as another user could.
  SetupProcess installer;
  HWND done = upgradeUpTo(installer, IDC_UPGRADE_BACKGROUND_OK,
                          {{"ORU_TEST_DRIVER_PLANT", binFolder() + "Talvenor_Oru.exe"}});
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(driverRuns(), (std::vector<std::string>{driverRun("2 *Talvenor|refused"),
                                                    driverRun("1 talvenor.inf *Talvenor|refused")}));
  EXPECT_TRUE(replaced("Talvenor_Oru.exe"));
  click(done, IDC_UPGRADE_BACKGROUND_OK);
  EXPECT_EQ(installer.waitForExit(), std::optional<DWORD>(0));
}

TEST_F(UpgradeInstallationTest, AProgramFileAUserHoldsOpenForWritingIsNotTakenOver) {
  makeInstalledTree(VersionParts{1, 7, 40});
  writeFile(binFolder() + "Talvenor_Oru_Uninstall.exe", "old program");
  // A user's handle with write access to the uninstaller's file (one made in a moment the name
  // stood free, or opened while the file was still writable): the new program must not go into it.
  HANDLE held = CreateFileA((binFolder() + "Talvenor_Oru_Uninstall.exe").c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  SetupProcess installer;
  HWND message = upgradeUpTo(installer, IDC_MESSAGE_OK);
  CloseHandle(held);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(controlText(message, IDC_MESSAGE_TEXT), "Error: Unable to replace uninstall file");
  EXPECT_EQ(readFile(binFolder() + "Talvenor_Oru_Uninstall.exe"), "old program");
  // Nothing of the staging is left in the install folder.
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((installFolder() + "\\TalvenorOruStaging-*").c_str(), &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE);
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  click(message, IDC_MESSAGE_OK);
  EXPECT_EQ(installer.waitForExit(), std::optional<DWORD>(0));
}

TEST_F(UpgradeInstallationTest, ARunningConverterStopsTheUpgradeBeforeItsCopy) {
  makeInstalledTree(VersionParts{1, 7, 40});
  // The running converter's file cannot be deleted.
  HANDLE busy = CreateFileA((binFolder() + "Talvenor_Oru_BuildWaveMp.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  SetupProcess installer;
  HWND message = upgradeUpTo(installer, IDC_MESSAGE_OK);
  CloseHandle(busy);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(controlText(message, IDC_MESSAGE_TEXT),
            "Error: Recorded file is still being processed. Please run the upgrade again in a couple of minutes");
  EXPECT_TRUE(replaced("Talvenor_Oru_Uninstall.exe"));
  EXPECT_EQ(readFile(binFolder() + "Talvenor_Oru_BuildWaveMp.exe"), "old program");
  EXPECT_TRUE(fileExists(binFolder() + "talvenor-oru-lock"));
  click(message, IDC_MESSAGE_OK);
  ASSERT_EQ(installer.waitForExit(), std::optional<DWORD>(0));
  expectTheNextRunInstallsAfresh();
}

}  // namespace
