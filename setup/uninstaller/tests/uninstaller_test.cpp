// The uninstaller's two passes over an installed system: the questions and the reason sent to
// the web server, the copy out of the bin folder, the removal with its "lame.exe" rule, and
// the stops of the second pass.
#include "setup/common/setup_resource_ids.h"
#include "setup/tests/support/setup_fixture.h"

using namespace setup_test;

namespace {

class UninstallerTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    temp = caseFolder + "\\temp";
    CreateDirectoryA(temp.c_str(), nullptr);
    originalTemp = machineValue(kEnvironmentKey, "TEMP");
    setMachineValue(kEnvironmentKey, "TEMP", temp);
    char log[MAX_PATH] = "";
    GetEnvironmentVariableA("ORU_TEST_WEB_LOG", log, sizeof log);
    webLog = log;
    writeFile(webLog, "");
    installed();
  }

  void TearDown() override {
    if (originalTemp) setMachineValue(kEnvironmentKey, "TEMP", *originalTemp);
    SetupTest::TearDown();
  }

  // The machine as a fresh installation leaves it, plus what the tray program adds at run time.
  void installed() {
    makeInstalledTree(VersionParts{1, 7, 47});
    setMachineBinVariable(binFolder());
    setMachineValue(kRunKey, "TalvenorOru", "\"" + binFolder() + "Talvenor_Oru.exe\" hidden");
    setMachineValue(kUninstallKey, "DisplayName", "Talvenor Oru");
    CreateDirectoryA((commonPrograms() + "\\Talvenor").c_str(), nullptr);
    writeFile(commonPrograms() + "\\Talvenor\\Talvenor Oru.lnk", "shortcut");
    writeFile(commonDesktop() + "\\Talvenor Oru.lnk", "shortcut");
    writeFile(binFolder() + "talvenor-oru-old.conf", configurationBytes({1, 7, 46}));
    writeFile(installFolder() + "\\audio\\speaker.reg", "profile");
    writeFile(installFolder() + "\\log\\errLog", "log");
  }

  // Starts the first pass from the bin folder, as the uninstall entry does.
  bool startFirstPass(SetupProcess& uninstaller) {
    return uninstaller.start(binFolder() + "Talvenor_Oru_Uninstall.exe", "", binFolder(), environment());
  }

  // A folder holding the second pass's two programs, as the first pass leaves it; a second pass
  // started directly runs from there with that folder as its word.
  std::string secondPassFolder() {
    const std::string folder = caseFolder + "\\second";
    CreateDirectoryA(folder.c_str(), nullptr);
    copyFile(uninstallerExe(), folder + "\\Talvenor_Oru_Uninstall.exe");
    copyFile(driverInstallerStandin(), folder + "\\Talvenor_Oru_Instdrv.exe");
    return folder;
  }

  // Follows the second pass, started by the first, to its last dialog.
  HWND secondPassUpTo(SetupProcess& secondPass, int control) {
    HWND dialog = waitForAnyDialog(control);
    if (dialog != nullptr && !secondPass.attach(dialog)) return nullptr;
    return dialog;
  }

  std::string reasonRequest(const std::string& query) const {
    return "GET //Vellumix//reason.php?Version_a=1&Version_b=7&Version_c=47&Serial=0&" + query +
           "&ECN=0 HTTP/1.1|Microsoft Internet Explorer";
  }

  void expectSystemRemoved() {
    EXPECT_FALSE(machineKeyExists(kUninstallKey));
    EXPECT_FALSE(machineValue(kRunKey, "TalvenorOru"));
    EXPECT_FALSE(folderExists(commonPrograms() + "\\Talvenor"));
    EXPECT_FALSE(fileExists(commonDesktop() + "\\Talvenor Oru.lnk"));
    EXPECT_FALSE(fileExists(binFolder() + "Talvenor_Oru.exe"));
    EXPECT_FALSE(fileExists(binFolder() + "talvenor-oru.conf"));
    EXPECT_FALSE(fileExists(binFolder() + "talvenor-oru-old.conf"));
  }

  // The machine as installed() left it: nothing removed.
  void expectSystemInstalled() {
    EXPECT_TRUE(machineKeyExists(kUninstallKey));
    EXPECT_TRUE(machineValue(kRunKey, "TalvenorOru"));
    EXPECT_EQ(machineValue(kEnvironmentKey, "TALVENOR_BIN"), binFolder());
    EXPECT_TRUE(folderExists(commonPrograms() + "\\Talvenor"));
    EXPECT_TRUE(fileExists(commonDesktop() + "\\Talvenor Oru.lnk"));
    for (const char* file : {"Talvenor_Oru.exe", "Talvenor_Oru_Instdrv.exe", "Talvenor_Oru_BuildWaveMp.exe",
                             "talvenor-oru.conf", "talvenor-oru-old.conf"}) {
      EXPECT_TRUE(fileExists(binFolder() + file)) << file;
    }
    EXPECT_TRUE(fileExists(installFolder() + "\\audio\\speaker.reg"));
  }

  std::string temp;
  std::optional<std::string> originalTemp;
  std::string webLog;
};

TEST_F(UninstallerTest, TwoPassesRemoveTheSystemAndReportTheReason) {
  struct Case {
    const char* name;
    std::vector<int> clicks;       // on dialogs 111, 113 and 114
    std::string reason, email;     // typed into dialog 114
    std::string query;             // the request's Email and Reason fields
    const char* otherProgram;      // a program the user left in the bin folder, or null
    int driverCode;                // of the driver removal
    int lastButton;                // of the last dialog
    bool folderRemoved;
  };
  const Case cases[] = {
      {"reason typed, only lame.exe left",
       {IDC_CONFIRM_CONTINUE, IDC_QUESTION_YES, IDC_REASON_NEXT},
       "too loud\r\nA&ECN=1",
       "me@host.org",
       "Email=me%40host.org&Reason=too%20loud%0D%0AA%26ECN%3D1",
       "lame.exe",
       0,
       IDC_UNINSTALLED_OK,
       true},
      {"no reason, a differently cased encoder left, reboot asked",
       {IDC_CONFIRM_CONTINUE, IDC_QUESTION_NO},
       "",
       "",
       "Email=&Reason=NRG",
       "Lame.exe",
       1,
       IDC_UNINSTALLED_REBOOT_OK,
       false},
      {"reason dialog cancelled, nothing left", {IDC_CONFIRM_CONTINUE, IDC_QUESTION_YES, IDC_REASON_CANCEL}, "", "",
       "Email=&Reason=NRG", nullptr, 2, IDC_UNINSTALLED_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeTree(installFolder());
    installed();
    if (c.otherProgram != nullptr) writeFile(binFolder() + c.otherProgram, "encoder");
    DeleteFileA(driverLog.c_str());
    writeFile(webLog, "");
    scriptDriverCodes({c.driverCode});

    SetupProcess firstPass;
    ASSERT_TRUE(startFirstPass(firstPass));
    for (int button : c.clicks) {
      HWND dialog = firstPass.waitForDialog(button);
      ASSERT_NE(dialog, nullptr) << button;
      if (button == IDC_REASON_NEXT) {
        SetDlgItemTextA(dialog, IDC_FOLDER_TEXT, c.reason.c_str());
        SetDlgItemTextA(dialog, IDC_REASON_EMAIL, c.email.c_str());
      }
      click(dialog, button);
    }
    ASSERT_EQ(firstPass.waitForExit(), std::optional<DWORD>(0));
    EXPECT_EQ(readLines(webLog), std::vector<std::string>{reasonRequest(c.query)});

    SetupProcess secondPass;
    HWND done = secondPassUpTo(secondPass, c.lastButton);
    ASSERT_NE(done, nullptr);
    expectSystemRemoved();
    // The driver installer ran from the copy the first pass made outside the bin folder.
    const std::vector<std::string> runs = driverRuns();
    ASSERT_EQ(runs.size(), 1u);
    const std::string copy = runs[0].substr(0, runs[0].find('|'));
    EXPECT_EQ(copy.rfind(temp + "\\TalvenorOruUninstall-", 0), 0u) << copy;
    EXPECT_EQ(runs[0].substr(runs[0].rfind('|')), "|2 *Talvenor");
    EXPECT_EQ(folderExists(installFolder()), !c.folderRemoved);
    EXPECT_EQ(machineValue(kEnvironmentKey, "TALVENOR_BIN").has_value(), !c.folderRemoved);
    if (!c.folderRemoved) {
      EXPECT_TRUE(fileExists(binFolder() + c.otherProgram));
      EXPECT_TRUE(fileExists(installFolder() + "\\audio\\speaker.reg"));
    }
    click(done, c.lastButton);
    EXPECT_EQ(secondPass.waitForExit(), std::optional<DWORD>(0));
  }
}

TEST_F(UninstallerTest, TheElevatedCopiesComeFromTheMachinesBinFolder) {
  // A TALVENOR_BIN of the user's own names a folder of theirs with files under the two programs'
  // names, and the user started a copy of the uninstaller of their own and, while it asks its
  // questions, put another program in its place: none of them may be copied.
  const std::string own = caseFolder + "\\own\\Talvenor\\bin\\";
  for (const char* folder : {"\\own", "\\own\\Talvenor", "\\own\\Talvenor\\bin", "\\mine"}) {
    CreateDirectoryA((caseFolder + folder).c_str(), nullptr);
  }
  writeFile(own + "Talvenor_Oru_Uninstall.exe", "not a program");
  writeFile(own + "Talvenor_Oru_Instdrv.exe", "not a program");
  const std::string copy = caseFolder + "\\mine\\Talvenor_Oru_Uninstall.exe";
  copyFile(uninstallerExe(), copy);

  SetupProcess firstPass;
  ASSERT_TRUE(firstPass.start(copy, "", caseFolder + "\\mine", environment(own)));
  for (int button : {IDC_CONFIRM_CONTINUE, IDC_QUESTION_NO}) {
    HWND dialog = firstPass.waitForDialog(button);
    ASSERT_NE(dialog, nullptr) << button;
    if (button == IDC_CONFIRM_CONTINUE) {
      ASSERT_TRUE(MoveFileA(copy.c_str(), (copy + ".started").c_str()));
      copyFile(trayProgramStandin(), copy);
    }
    click(dialog, button);
  }
  ASSERT_EQ(firstPass.waitForExit(), std::optional<DWORD>(0));
  SetupProcess secondPass;
  HWND done = secondPassUpTo(secondPass, IDC_UNINSTALLED_OK);
  ASSERT_NE(done, nullptr);
  expectSystemRemoved();
  EXPECT_FALSE(folderExists(installFolder()));
  EXPECT_EQ(driverRuns().size(), 1u);  // the bin folder's driver installer ran
  EXPECT_TRUE(trayStarts().empty()) << "the program put in place of the started copy ran";
  click(done, IDC_UNINSTALLED_OK);
  EXPECT_EQ(secondPass.waitForExit(), std::optional<DWORD>(0));
}

TEST_F(UninstallerTest, ALinkInTheInstallTreeIsRemovedWithoutWhatItPointsTo) {
  const std::string outside = caseFolder + "\\elsewhere";
  CreateDirectoryA(outside.c_str(), nullptr);
  writeFile(outside + "\\precious.wav", "keep me");
  CreateSymbolicLinkA((installFolder() + "\\recordings\\linked").c_str(), outside.c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY);
  const DWORD link = GetFileAttributesA((installFolder() + "\\recordings\\linked").c_str());
  if (link == INVALID_FILE_ATTRIBUTES || (link & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    // Wine reports success but makes no link; the removal's walk is tested natively instead.
    GTEST_SKIP() << "the system made no symbolic link";
  }
  const std::string copy = secondPassFolder();
  SetupProcess secondPass;
  ASSERT_TRUE(secondPass.start(copy + "\\Talvenor_Oru_Uninstall.exe", copy, copy, environment()));
  HWND done = secondPass.waitForDialog(IDC_UNINSTALLED_OK);
  ASSERT_NE(done, nullptr);
  EXPECT_FALSE(folderExists(installFolder()));
  EXPECT_EQ(readFile(outside + "\\precious.wav"), "keep me");
  click(done, IDC_UNINSTALLED_OK);
  EXPECT_EQ(secondPass.waitForExit(), std::optional<DWORD>(0));
}

TEST_F(UninstallerTest, TheSecondPassWaitsForTheTrayProgramAndStopsForABusyConverter) {
  HANDLE lock = CreateFileA((binFolder() + "talvenor-oru-lock").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  // Started with an argument: no questions, the driver installer taken from that folder.
  const std::string copy = secondPassFolder();
  SetupProcess secondPass;
  ASSERT_TRUE(secondPass.start(copy + "\\Talvenor_Oru_Uninstall.exe", copy, copy, environment()));
  HWND request = secondPass.waitForDialog(IDC_EXIT_TRAY_CONTINUE);
  ASSERT_NE(request, nullptr);
  CloseHandle(lock);

  HANDLE busy = CreateFileA((binFolder() + "Talvenor_Oru_BuildWaveMp.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  click(request, IDC_EXIT_TRAY_CONTINUE);
  HWND message = secondPass.waitForDialog(IDC_MESSAGE_OK);
  CloseHandle(busy);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(controlText(message, IDC_MESSAGE_TEXT),
            "Error: Recorded file is still being processed. Please run the uninstall again in a couple of minutes");
  EXPECT_TRUE(machineKeyExists(kUninstallKey));
  EXPECT_TRUE(driverRuns().empty());
  EXPECT_TRUE(readLines(webLog).empty());
  click(message, IDC_MESSAGE_OK);
  EXPECT_EQ(secondPass.waitForExit(), std::optional<DWORD>(0));
}

TEST_F(UninstallerTest, TheSecondPassRunsNothingFromAFolderThatIsNotItsOwn) {
  // A user's program starts the bin folder's uninstaller, whose elevation prompt is genuine, with
  // a folder of the user's own that holds a program under the driver installer's name.
  const std::string own = caseFolder + "\\own";
  CreateDirectoryA(own.c_str(), nullptr);
  copyFile(driverInstallerStandin(), own + "\\Talvenor_Oru_Instdrv.exe");
  const std::string words[] = {own, caseFolder + "\\missing"};
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    SetupProcess secondPass;
    ASSERT_TRUE(secondPass.start(binFolder() + "Talvenor_Oru_Uninstall.exe", word, caseFolder, environment()));
    HWND message = secondPass.waitForDialog(IDC_MESSAGE_OK);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(controlText(message, IDC_MESSAGE_TEXT), "Error: The driver installer folder is not valid");
    click(message, IDC_MESSAGE_OK);
    EXPECT_EQ(secondPass.waitForExit(), std::optional<DWORD>(0));
    EXPECT_TRUE(driverRuns().empty());
    expectSystemInstalled();
  }
}

TEST_F(UninstallerTest, RefusesWhatItsBuffersCannotHold) {
  struct Case {
    const char* name;
    std::string arguments;
    std::string binVariable;
    const char* message;
  };
  const std::string copy = secondPassFolder();
  const Case cases[] = {
      {"command line of 256 characters", std::string(256, 'x'), binFolder(), "Error: The command line is too long"},
      {"variable with the wrong ending", copy, programFiles + "\\Talvenor\\", "Error: The environment variable is not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setMachineBinVariable(c.binVariable);
    SetupProcess uninstaller;
    ASSERT_TRUE(uninstaller.start(copy + "\\Talvenor_Oru_Uninstall.exe", c.arguments, copy, environment()));
    HWND message = uninstaller.waitForDialog(IDC_MESSAGE_OK);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(controlText(message, IDC_MESSAGE_TEXT), c.message);
    click(message, IDC_MESSAGE_OK);
    EXPECT_EQ(uninstaller.waitForExit(), std::optional<DWORD>(0));
    EXPECT_TRUE(fileExists(binFolder() + "Talvenor_Oru.exe"));
  }
}

}  // namespace
