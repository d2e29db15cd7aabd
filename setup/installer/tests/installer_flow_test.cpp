// The installer's steps up to the choice of the checks: welcome, agreement, and which dialog
// the checks lead to (fresh installation, upgrade, running tray program, refusal).
#include <cstddef>
#include <cstring>

#include "setup/common/setup_resource_ids.h"
#include "setup/tests/support/setup_fixture.h"

using namespace setup_test;

namespace {

class InstallerFlowTest : public SetupTest {
 protected:
  // Starts the installer and accepts the agreement; the checks then run. binVariable is the
  // machine's TALVENOR_BIN, ownBinVariable one in the user's own environment.
  void startAndAccept(SetupProcess& installer, const std::optional<std::string>& binVariable = std::nullopt,
                      const std::optional<std::string>& ownBinVariable = std::nullopt) {
    setMachineBinVariable(binVariable);
    ASSERT_TRUE(installer.start(payloadInstaller(), "", payload, environment(ownBinVariable)));
    HWND welcome = installer.waitForDialog(IDC_WELCOME_NEXT);
    ASSERT_NE(welcome, nullptr);
    click(welcome, IDC_WELCOME_NEXT);
    HWND agreement = installer.waitForDialog(IDC_AGREE);
    ASSERT_NE(agreement, nullptr);
    click(agreement, IDC_AGREE);
    click(agreement, IDC_AGREEMENT_NEXT);
  }

  // Ends the installer through the shown dialog's button and expects exit status 0.
  static void finish(SetupProcess& installer, HWND dialog, int button) {
    click(dialog, button);
    EXPECT_EQ(installer.waitForExit(), std::optional<DWORD>(0));
  }
};

TEST_F(InstallerFlowTest, CancelOnTheWelcomeEndsBeforeAnythingIsCopied) {
  SetupProcess installer;
  ASSERT_TRUE(installer.start(payloadInstaller(), "", payload, environment()));
  HWND welcome = installer.waitForDialog(IDC_WELCOME_CANCEL);
  ASSERT_NE(welcome, nullptr);
  finish(installer, welcome, IDC_WELCOME_CANCEL);
  EXPECT_FALSE(fileExists(payload + "\\Talvenor_Oru_Instdrv.exe"));
  EXPECT_FALSE(folderExists(installFolder()));
}

TEST_F(InstallerFlowTest, TickingTheAgreementEnablesNextAndMakesItTheDefault) {
  SetupProcess installer;
  ASSERT_TRUE(installer.start(payloadInstaller(), "", payload, environment()));
  HWND welcome = installer.waitForDialog(IDC_WELCOME_NEXT);
  ASSERT_NE(welcome, nullptr);
  click(welcome, IDC_WELCOME_NEXT);
  HWND agreement = installer.waitForDialog(IDC_AGREE);
  ASSERT_NE(agreement, nullptr);
  EXPECT_EQ(SendDlgItemMessageA(agreement, IDC_AGREEMENT_LIST, LB_GETCOUNT, 0, 0), 94);

  struct State {
    bool enabled;
    int defaultId;
  };
  const State expected[] = {{false, IDC_AGREEMENT_CANCEL}, {true, IDC_AGREEMENT_NEXT},
                            {false, IDC_AGREEMENT_CANCEL}, {true, IDC_AGREEMENT_NEXT}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    if (i > 0) click(agreement, IDC_AGREE);
    EXPECT_EQ(controlChecked(agreement, IDC_AGREE), expected[i].enabled);
    EXPECT_EQ(controlEnabled(agreement, IDC_AGREEMENT_NEXT), expected[i].enabled);
    EXPECT_EQ(defaultButton(agreement), expected[i].defaultId);
  }
  finish(installer, agreement, IDC_AGREEMENT_CANCEL);
}

// Each case prepares the machine, runs the checks and names the dialog they must show.
struct ChecksCase {
  const char* name;
  const char* windowsVersion;                 // "CurrentVersion"
  std::optional<std::string> binSuffix;       // TALVENOR_BIN below the case's Program Files, if set
  bool installed;                             // the tray program's file is in the bin folder
  std::optional<VersionParts> configuration;  // the installed configuration's program version
  int dialogControl;                          // a control of the expected dialog
  const char* message;                        // dialog 105's text
};

TEST_F(InstallerFlowTest, ChecksChooseTheirDialog) {
  const ChecksCase cases[] = {
      {"fresh machine", "6.1", std::nullopt, false, std::nullopt, IDC_FOLDER_NEXT, ""},
      {"refused system", "5.2", std::nullopt, false, std::nullopt, IDC_MESSAGE_OK,
       "Error: Talvenor can not be installed on this operating system"},
      {"variable in lower case", "6.1", "\\talvenor\\bin\\", false, std::nullopt, IDC_MESSAGE_OK,
       "Error: The environment variable TALVENOR_BIN is not valid\n"},
      {"variable without its last backslash", "6.1", "\\Talvenor\\bin", false, std::nullopt, IDC_MESSAGE_OK,
       "Error: The environment variable TALVENOR_BIN is not valid\n"},
      {"variable without a program", "6.1", "\\Talvenor\\bin\\", false, std::nullopt, IDC_FOLDER_NEXT, ""},
      {"same version", "6.1", "\\Talvenor\\bin\\", true, VersionParts{1, 7, 47}, IDC_MESSAGE_OK,
       "The installer does not contain a newer version of Talvenor Oru"},
      {"older version", "6.1", "\\Talvenor\\bin\\", true, VersionParts{1, 7, 46}, IDC_UPGRADE_NEXT, ""},
      {"much older version", "6.1", "\\Talvenor\\bin\\", true, VersionParts{1, 6, 999}, IDC_UPGRADE_NEXT, ""},
      {"no configuration", "6.1", "\\Talvenor\\bin\\", true, std::nullopt, IDC_MESSAGE_OK,
       "Error: Current installation is corrupted - please uninstall it first"},
  };
  const std::string realVersion = machineValue(kWindowsNtKey, "CurrentVersion").value_or("6.1");
  for (const ChecksCase& c : cases) {
    SCOPED_TRACE(c.name);
    setMachineValue(kWindowsNtKey, "CurrentVersion", c.windowsVersion);
    removeTree(installFolder());
    if (c.installed) makeInstalledTree(c.configuration);
    std::optional<std::string> binVariable;
    if (c.binSuffix) binVariable = programFiles + *c.binSuffix;

    SetupProcess installer;
    startAndAccept(installer, binVariable);
    HWND shown = installer.waitForDialog(c.dialogControl);
    ASSERT_NE(shown, nullptr);
    if (c.dialogControl == IDC_MESSAGE_OK) {
      EXPECT_EQ(controlText(shown, IDC_MESSAGE_TEXT), c.message);
    }
    if (c.dialogControl == IDC_FOLDER_NEXT) {
      // The folder the variable names wins over the registry's Program Files folder.
      EXPECT_EQ(controlText(shown, IDC_FOLDER_TEXT), installFolder());
    }
    finish(installer, shown, c.dialogControl == IDC_MESSAGE_OK ? IDC_MESSAGE_OK
                             : c.dialogControl == IDC_FOLDER_NEXT ? IDC_FOLDER_CANCEL
                                                                  : IDC_UPGRADE_CANCEL);
    // The checks copied the driver installer variant of Windows 7 (32-bit) into the payload.
    if (std::string(c.windowsVersion) == "6.1") {
      EXPECT_TRUE(fileExists(payload + "\\Talvenor_Oru_Instdrv.exe"));
    }
    DeleteFileA((payload + "\\Talvenor_Oru_Instdrv.exe").c_str());
  }
  setMachineValue(kWindowsNtKey, "CurrentVersion", realVersion);
}

TEST_F(InstallerFlowTest, ATalvenorBinOfTheUsersOwnEnvironmentIsNotAnInstallation) {
  // The user's own variable names an older installation in a folder of theirs; the machine has
  // none, so the checks take the fresh road into the registry's Program Files folder.
  const std::string own = caseFolder + "\\own\\Talvenor\\bin\\";
  for (const char* folder : {"\\own", "\\own\\Talvenor", "\\own\\Talvenor\\bin"}) {
    CreateDirectoryA((caseFolder + folder).c_str(), nullptr);
  }
  copyFile(trayProgramStandin(), own + "Talvenor_Oru.exe");
  writeFile(own + "talvenor-oru.conf", configurationBytes({1, 7, 40}));

  SetupProcess installer;
  startAndAccept(installer, std::nullopt, own);
  HWND shown = installer.waitForDialog(IDC_FOLDER_NEXT);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(controlText(shown, IDC_FOLDER_TEXT), installFolder());
  EXPECT_FALSE(fileExists(own + "talvenor-oru-lock"));
  finish(installer, shown, IDC_FOLDER_CANCEL);
}

TEST_F(InstallerFlowTest, AnUnreadableMainConfigurationIsRestoredFromTheBackup) {
  makeInstalledTree(std::nullopt);
  const std::string broken = "not a configuration";
  const std::string backup = configurationBytes({1, 7, 40});
  writeFile(binFolder() + "talvenor-oru.conf", broken);
  writeFile(binFolder() + "talvenor-oru-old.conf", backup);

  SetupProcess installer;
  startAndAccept(installer, binFolder());
  HWND offer = installer.waitForDialog(IDC_UPGRADE_NEXT);
  ASSERT_NE(offer, nullptr);
  finish(installer, offer, IDC_UPGRADE_CANCEL);
  EXPECT_EQ(readFile(binFolder() + "talvenor-oru.conf").substr(0, 24), backup.substr(0, 24));
  EXPECT_EQ(readFile(binFolder() + "talvenor-oru.conf").size(), backup.size());
  EXPECT_EQ(readFile(binFolder() + "talvenor-oru-old.conf"), broken);
}

TEST_F(InstallerFlowTest, AConfigurationNameThatIsASecondNameOfAnotherFileIsNotRead) {
  // A file users cannot read but administrators can, given a second name in bin under one of the
  // configuration's names: the elevated installer must neither copy it into bin as the restored
  // main file nor act on what it says. It holds the installer's own version, so the checks end in
  // a message whether it is read or not.
  std::string secret = configurationBytes(kProgramVersion);
  const char marker[] = "another user's secret";
  std::memcpy(secret.data() + offsetof(ConfigurationImage, speakerNames), marker, sizeof marker);
  const std::string outside = caseFolder + "\\secret.conf";
  writeFile(outside, secret);
  for (const char* name : {"talvenor-oru.conf", "talvenor-oru-new.conf", "talvenor-oru-old.conf"}) {
    SCOPED_TRACE(name);
    removeTree(installFolder());
    makeInstalledTree(std::nullopt);
    writeFile(binFolder() + "talvenor-oru.conf", "not a configuration");
    DeleteFileA((binFolder() + name).c_str());
    ASSERT_TRUE(CreateHardLinkA((binFolder() + name).c_str(), outside.c_str(), nullptr));

    SetupProcess installer;
    startAndAccept(installer, binFolder());
    HWND shown = installer.waitForDialog(IDC_MESSAGE_OK);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(controlText(shown, IDC_MESSAGE_TEXT), "Error: Current installation is corrupted - please uninstall it first");
    finish(installer, shown, IDC_MESSAGE_OK);
    EXPECT_EQ(readFile(outside), secret);
    // No other name in bin holds what the file says.
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((binFolder() + "*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || _stricmp(found.cFileName, name) == 0) continue;
      EXPECT_EQ(readFile(binFolder() + found.cFileName).find(marker), std::string::npos) << found.cFileName;
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
}

TEST_F(InstallerFlowTest, ARunningTrayProgramIsAskedToEndAndTheChecksRepeat) {
  makeInstalledTree(VersionParts{1, 7, 40});
  // The tray program holds its lock file open without sharing.
  HANDLE lock = CreateFileA((binFolder() + "talvenor-oru-lock").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);

  SetupProcess installer;
  startAndAccept(installer, binFolder());
  HWND request = installer.waitForDialog(IDC_EXIT_TRAY_CONTINUE);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(driverRuns().size(), 0u);

  CloseHandle(lock);  // the user ends the tray program
  DeleteFileA((payload + "\\Talvenor_Oru_Instdrv.exe").c_str());
  click(request, IDC_EXIT_TRAY_CONTINUE);
  HWND offer = installer.waitForDialog(IDC_UPGRADE_NEXT);
  ASSERT_NE(offer, nullptr);
  // Every check ran again, the driver installer copy included; the lock is now the installer's.
  EXPECT_TRUE(fileExists(payload + "\\Talvenor_Oru_Instdrv.exe"));
  EXPECT_EQ(CreateFileA((binFolder() + "talvenor-oru-lock").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  finish(installer, offer, IDC_UPGRADE_CANCEL);
}

}  // namespace
