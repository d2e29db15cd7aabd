// The uninstaller's two passes over an installed system: the questions and the reason sent to
// the web server, the copy out of the bin folder, the removal with its "lame.exe" rule, and
// the stops of the second pass.
#include <aclapi.h>

#include <algorithm>
#include <filesystem>

#include "setup/common/setup_resource_ids.h"
#include "setup/tests/support/replacer_on_release.h"
#include "setup/tests/support/setup_fixture.h"
#include "testsupport/unix_links/unix_links.h"

using namespace setup_test;

namespace {

// Gives Everyone the right to write to the file. Wine keeps no descriptor for a file: it turns the
// entries into the file's Unix mode (writable by all), which reads back as Everyone with write and
// delete rights.
bool letAnyoneWrite(const std::string& path) {
  PACL current = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &current,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof everyone;
  PACL granted = nullptr;
  EXPLICIT_ACCESS_A entry = {};
  entry.grfAccessPermissions = FILE_GENERIC_WRITE | DELETE;
  entry.grfAccessMode = GRANT_ACCESS;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.ptstrName = reinterpret_cast<LPSTR>(everyone);
  const bool done = CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidSize) &&
                    SetEntriesInAclA(1, &entry, current, &granted) == ERROR_SUCCESS &&
                    SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, granted, nullptr) == ERROR_SUCCESS;
  LocalFree(granted);
  LocalFree(descriptor);
  return done;
}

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

  // Runs a genuine uninstaller (the payload's) through its questions, answering No to the reason,
  // to the message its first pass ends with; null when a step did not come.
  HWND payloadFirstPassMessage(SetupProcess& firstPass) {
    if (!firstPass.start(payload + "\\Talvenor_Oru_Uninstall.exe", "", payload, environment())) return nullptr;
    for (int button : {IDC_CONFIRM_CONTINUE, IDC_QUESTION_NO}) {
      HWND dialog = firstPass.waitForDialog(button);
      if (dialog == nullptr) return nullptr;
      click(dialog, button);
    }
    return firstPass.waitForDialog(IDC_MESSAGE_OK);
  }

  // A folder holding the second pass's two programs, as the first pass leaves it in the machine's
  // TEMP folder (or at folder); a second pass started directly runs from there with that folder as
  // its word.
  std::string secondPassFolder(std::string folder = "") {
    if (folder.empty()) folder = temp + "\\TalvenorOruUninstall-test";
    CreateDirectoryA(folder.c_str(), nullptr);
    copyFile(uninstallerExe(), folder + "\\Talvenor_Oru_Uninstall.exe");
    copyFile(driverInstallerStandin(), folder + "\\Talvenor_Oru_Instdrv.exe");
    return folder;
  }

  // A second pass of program with folder as its word, started in the case folder, stops with the
  // folder's message and leaves the machine as installed.
  void expectFolderRefused(const std::string& program, const std::string& folder) {
    SetupProcess secondPass;
    ASSERT_TRUE(secondPass.start(program, folder, caseFolder, environment()));
    HWND message = secondPass.waitForDialog(IDC_MESSAGE_OK);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(controlText(message, IDC_MESSAGE_TEXT), "Error: The driver installer folder is not valid");
    click(message, IDC_MESSAGE_OK);
    EXPECT_EQ(secondPass.waitForExit(), std::optional<DWORD>(0));
    EXPECT_TRUE(driverRuns().empty());
    expectSystemInstalled();
  }

  // Follows the second pass, started by the first, to its last dialog.
  HWND secondPassUpTo(SetupProcess& secondPass, int control) {
    HWND dialog = waitForAnyDialog(control);
    if (dialog != nullptr && !secondPass.attach(dialog)) return nullptr;
    return dialog;
  }

  // The file name in the private folder that the first pass made in the machine's TEMP folder,
  // or empty while there is none.
  std::string privateCopy(const char* name) const {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((temp + "\\TalvenorOruUninstall-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return "";
    FindClose(search);
    const std::string path = temp + "\\" + found.cFileName + "\\" + name;
    return fileExists(path) ? path : "";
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
    // It ran in that folder too.
    EXPECT_EQ(runs[0].substr(copy.size()), "|" + copy.substr(0, copy.rfind('\\')) + "|2 *Talvenor");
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

TEST_F(UninstallerTest, TheFirstPassCopiesNoProgramThatAUserCouldHavePutInBin) {
  // An administrator runs a genuine uninstaller (the payload's) while a program in bin is one that
  // a user could have put there or changed. The uninstall left the tree for a user's program in
  // bin, so the programs' names were free, and a user made them again as second names of a
  // program of theirs; or the genuine file can be written by anyone. Wine gives every file the
  // running user as owner, so the owner rule is shown on descriptors in trusted_folder_test.
  struct Case {
    const char* name;
    bool secondName;  // else the genuine file, writable by anyone
  };
  const Case cases[] = {
      {"Talvenor_Oru_Uninstall.exe", true},
      {"Talvenor_Oru_Instdrv.exe", true},
      {"Talvenor_Oru_Uninstall.exe", false},
      {"Talvenor_Oru_Instdrv.exe", false},
  };
  const std::string own = caseFolder + "\\own.exe";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.secondName ? ", a second name" : ", writable by anyone"));
    removeTree(installFolder());
    installed();
    const std::string planted = binFolder() + c.name;
    if (c.secondName) {
      copyFile(trayProgramStandin(), own);
      ASSERT_TRUE(DeleteFileA(planted.c_str()));
      ASSERT_TRUE(CreateHardLinkA(planted.c_str(), own.c_str(), nullptr));
    } else {
      ASSERT_TRUE(letAnyoneWrite(planted));
    }

    SetupProcess firstPass;
    HWND message = payloadFirstPassMessage(firstPass);
    ASSERT_NE(message, nullptr);
    const std::string text = controlText(message, IDC_MESSAGE_TEXT);
    // The source and the target in the private folder (its number taken from the text), cut to
    // the 255 characters that the message holds.
    const std::string start = "Error: Could not copy " + planted + " to " + temp + "\\TalvenorOruUninstall-";
    const std::string number = text.substr(std::min(start.size(), text.size()), 8);
    EXPECT_EQ(text, (start + number + "\\" + c.name).substr(0, 255));
    click(message, IDC_MESSAGE_OK);
    EXPECT_EQ(firstPass.waitForExit(), std::optional<DWORD>(0));
    EXPECT_TRUE(trayStarts(2000).empty()) << "the user's program ran";
    EXPECT_EQ(waitForAnyDialog(IDC_UNINSTALLED_OK, 500), nullptr) << "a second pass ran";
    EXPECT_TRUE(driverRuns().empty());
    expectSystemInstalled();
  }
}

TEST_F(UninstallerTest, TheFirstPassCopiesTheDriverInstallerItCheckedNotOneRenamedOverIt) {
  // A user keeps trying to rename a program of theirs (one with a second name, which the check
  // refuses) over bin's driver installer. The first pass holds the file from its check to the end
  // of its copy, so the rename can succeed only once the checked file was copied. The driver
  // installer is a short file here, so that identical copies of it are cheap; the second pass
  // cannot start it, which this test does not need.
  const std::string driverInstaller = binFolder() + "Talvenor_Oru_Instdrv.exe";
  const std::string checked = "the driver installer that was checked";
  writeFile(driverInstaller, checked);
  CreateDirectoryA((caseFolder + "\\copies").c_str(), nullptr);
  std::vector<std::string> copies;
  for (int i = 0; i < 100; ++i) {
    copies.push_back(caseFolder + "\\copies\\" + std::to_string(i));
    writeFile(copies.back(), checked);
  }
  const std::string own = caseFolder + "\\own.exe";
  const std::string secondName = caseFolder + "\\own-second-name.exe";
  copyFile(trayProgramStandin(), own);
  ASSERT_TRUE(CreateHardLinkA(secondName.c_str(), own.c_str(), nullptr));

  SetupProcess firstPass;
  ASSERT_TRUE(startFirstPass(firstPass));
  HWND confirm = firstPass.waitForDialog(IDC_CONFIRM_CONTINUE);
  ASSERT_NE(confirm, nullptr);
  click(confirm, IDC_CONFIRM_CONTINUE);
  HWND question = firstPass.waitForDialog(IDC_QUESTION_NO);
  ASSERT_NE(question, nullptr);
  {
    // Armed once the uninstaller's copy is made: the driver installer's is next.
    ReplacerOnRelease replacer(
        copies, secondName, driverInstaller, [this] { return !privateCopy("Talvenor_Oru_Uninstall.exe").empty(); },
        [this] { return !privateCopy("Talvenor_Oru_Instdrv.exe").empty(); });
    click(question, IDC_QUESTION_NO);
    ASSERT_EQ(firstPass.waitForExit(), std::optional<DWORD>(0));
    EXPECT_TRUE(replacer.finish()) << "the user's program was never put in place";
  }
  const std::string copied = readFile(privateCopy("Talvenor_Oru_Instdrv.exe"));
  EXPECT_TRUE(copied == checked) << "a file of " << copied.size() << " bytes was copied, not the checked one";

  SetupProcess secondPass;
  HWND done = secondPassUpTo(secondPass, IDC_UNINSTALLED_OK);
  ASSERT_NE(done, nullptr);
  EXPECT_TRUE(trayStarts().empty()) << "the user's program ran";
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

// A user's folder in the tree (files, and folders with files) and a folder of the user's
// outside the installation holding the same names, which a link may lead to.
class UninstallerLinkTest : public UninstallerTest {
 protected:
  void SetUp() override {
    UninstallerTest::SetUp();
    outside = caseFolder + "\\outside";
    fillUserFolder(outside);
    outsideFiles = fileCount(outside);
  }

  // The links a test made go before the case folder does: its removal would walk into them.
  void TearDown() override {
    for (const std::string& link : links) EXPECT_TRUE(removeFolderLink(link)) << link;
    UninstallerTest::TearDown();
  }

  static void fillUserFolder(const std::string& folder) {
    CreateDirectoryA(folder.c_str(), nullptr);
    for (int file = 0; file < 200; ++file) writeFile(folder + "\\call" + std::to_string(file) + ".raw", "user");
    for (int inner = 0; inner < 10; ++inner) {
      const std::string deeper = folder + "\\part" + std::to_string(inner);
      CreateDirectoryA(deeper.c_str(), nullptr);
      for (int file = 0; file < 10; ++file) writeFile(deeper + "\\call" + std::to_string(file) + ".raw", "user");
    }
  }

  static size_t fileCount(const std::string& folder) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) ++count;
    }
    return count;
  }

  // Runs the second pass to its last dialog, the one with endButton, and ends it there.
  void removeInstallation(int endButton = IDC_UNINSTALLED_OK) {
    const std::string copy = secondPassFolder();
    SetupProcess secondPass;
    ASSERT_TRUE(secondPass.start(copy + "\\Talvenor_Oru_Uninstall.exe", copy, copy, environment()));
    HWND done = secondPass.waitForDialog(endButton);
    ASSERT_NE(done, nullptr);
    click(done, endButton);
    EXPECT_EQ(secondPass.waitForExit(), std::optional<DWORD>(0));
  }

  std::string outside;
  size_t outsideFiles = 0;
  std::vector<std::string> links;
};

TEST_F(UninstallerLinkTest, AFolderSwappedForALinkWhileItIsEmptiedLeadsTheRemovalNowhereOutside) {
  // The user's folder is renamed away and a link to the outside folder takes its name while the
  // removal is inside it, after its first entries went (at the fifth open in it).
  const std::string user = installFolder() + "\\log\\user";
  fillUserFolder(user);
  const size_t userFiles = fileCount(user);
  {
    FolderSwap swap(user, outside, SwapTrigger::OpenHeld, 5);
    ASSERT_TRUE(swap.started());
    links.push_back(user);
    removeInstallation();
    ASSERT_TRUE(swap.swapped(0));
  }
  EXPECT_EQ(fileCount(outside), outsideFiles);
  EXPECT_LT(fileCount(user + ".away"), userFiles) << "the swap came before the removal began";
}

TEST_F(UninstallerLinkTest, ALinkInATreeFolderFromTheStartIsNeverEntered) {
  struct Case {
    const char* name;
    const char* folder;  // below the install folder
    int endButton;       // of the second pass's last dialog
  };
  const Case cases[] = {
      {"a user's folder below log", "\\log\\user", IDC_UNINSTALLED_OK},
      {"the audio folder, which holds an installed file", "\\audio", IDC_UNINSTALLED_OK},
      // Its files are kept beside it; the lock file's probe finds no bin folder and the pass
      // stops there, asking for the tray program to end.
      {"the bin folder", "\\bin", IDC_EXIT_TRAY_ABORT},
  };
  // The names the removal and the lock file's probe use in audio and bin.
  for (const char* name : {"Talvenor_Oru_Ding.wav", "Talvenor_Oru.exe", "Talvenor_Oru_Uninstall.exe",
                           "Talvenor_Oru_Instdrv.exe", "Talvenor_Oru_BuildWaveMp.exe",
                           "Talvenor_Oru_ChangeSURegistry.exe", "Talvenor_Oru_RegisterFromWav.exe",
                           "talvenor-oru.conf", "talvenor-oru-old.conf", "talvenor-oru-new.conf", "talvenor-oru-lock"}) {
    writeFile(outside + "\\" + name, "user");
    ++outsideFiles;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeTree(installFolder());
    installed();
    const std::string linked = installFolder() + c.folder;
    ASSERT_TRUE(linkFolderTo(linked, outside));
    links = {linked};
    removeInstallation(c.endButton);
    EXPECT_EQ(fileCount(outside), outsideFiles);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(outside)) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(readFile(entry.path().string()), "user") << entry.path();
      }
    }
    EXPECT_TRUE(removeFolderLink(linked));
    links.clear();
  }
}

TEST_F(UninstallerLinkTest, TheFirstPassCopiesNothingThroughABinFolderThatIsALink) {
  // bin, emptied by a user and linked to a folder elsewhere holding programs under the two names
  // that would pass the file check (here genuine copies): they are never copied or started.
  const std::string elsewhere = caseFolder + "\\elsewhere";
  CreateDirectoryA(elsewhere.c_str(), nullptr);
  for (const char* name : {"Talvenor_Oru_Uninstall.exe", "Talvenor_Oru_Instdrv.exe"}) {
    copyFile(binFolder() + name, elsewhere + "\\" + name);
  }
  const std::string bin = installFolder() + "\\bin";
  ASSERT_TRUE(linkFolderTo(bin, elsewhere));
  links.push_back(bin);

  SetupProcess firstPass;
  HWND message = payloadFirstPassMessage(firstPass);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(controlText(message, IDC_MESSAGE_TEXT).rfind("Error: Could not copy " + binFolder(), 0), 0u)
      << controlText(message, IDC_MESSAGE_TEXT);
  click(message, IDC_MESSAGE_OK);
  EXPECT_EQ(firstPass.waitForExit(), std::optional<DWORD>(0));
  EXPECT_EQ(privateCopy("Talvenor_Oru_Uninstall.exe"), "");
  EXPECT_EQ(waitForAnyDialog(IDC_UNINSTALLED_OK, 500), nullptr) << "a second pass ran";
  EXPECT_TRUE(driverRuns().empty());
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
  // The checked driver installer is held while the pass waits: it cannot be replaced.
  const std::string other = caseFolder + "\\other.exe";
  copyFile(trayProgramStandin(), other);
  EXPECT_FALSE(MoveFileExA(other.c_str(), (copy + "\\Talvenor_Oru_Instdrv.exe").c_str(), MOVEFILE_REPLACE_EXISTING));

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
  for (const std::string& word : {own, caseFolder + "\\missing"}) {
    SCOPED_TRACE(word);
    expectFolderRefused(binFolder() + "Talvenor_Oru_Uninstall.exe", word);
  }
}

TEST_F(UninstallerTest, TheSecondPassRunsOnlyFromAFolderDirectlyInTheMachineTemp) {
  // Each folder holds the genuine uninstaller, started from there with the folder as its word, as
  // one prepared elsewhere (on a removable drive, say) and started by a user would.
  CreateDirectoryA((caseFolder + "\\elsewhere").c_str(), nullptr);
  CreateDirectoryA((temp + "\\deeper").c_str(), nullptr);
  const std::string folders[] = {
      secondPassFolder(caseFolder + "\\elsewhere\\TalvenorOruUninstall-x"),
      secondPassFolder(temp + "\\deeper\\TalvenorOruUninstall-x"),
      secondPassFolder(temp),
  };
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    expectFolderRefused(folder + "\\Talvenor_Oru_Uninstall.exe", folder);
  }
}

TEST_F(UninstallerTest, TheSecondPassRunsNoDriverInstallerThatAUserCouldHavePutInPlace) {
  // Wine gives every file the running user as owner, so such a file is told here by a second
  // name, or its absence; the owner rule is shown on descriptors in trusted_folder_test.
  const std::string folder = secondPassFolder();
  const std::string driverInstaller = folder + "\\Talvenor_Oru_Instdrv.exe";
  ASSERT_TRUE(CreateHardLinkA((caseFolder + "\\second-name.exe").c_str(), driverInstaller.c_str(), nullptr));
  {
    SCOPED_TRACE("a second name");
    expectFolderRefused(folder + "\\Talvenor_Oru_Uninstall.exe", folder);
  }
  ASSERT_TRUE(DeleteFileA(driverInstaller.c_str()));
  {
    SCOPED_TRACE("missing");
    expectFolderRefused(folder + "\\Talvenor_Oru_Uninstall.exe", folder);
  }
}

TEST_F(UninstallerTest, TheDriverInstallerRunsInItsOwnFolder) {
  // The second pass started in another folder: the driver installer still runs in its own.
  const std::string folder = secondPassFolder();
  const std::string driverInstaller = folder + "\\Talvenor_Oru_Instdrv.exe";
  SetupProcess secondPass;
  ASSERT_TRUE(secondPass.start(folder + "\\Talvenor_Oru_Uninstall.exe", folder, caseFolder, environment()));
  HWND done = secondPass.waitForDialog(IDC_UNINSTALLED_OK);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(driverRuns(), std::vector<std::string>{driverInstaller + "|" + folder + "|2 *Talvenor"});
  expectSystemRemoved();
  click(done, IDC_UNINSTALLED_OK);
  EXPECT_EQ(secondPass.waitForExit(), std::optional<DWORD>(0));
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
