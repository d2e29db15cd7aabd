// The fresh installation end to end, its failures with their undo orders, and what it takes
// and leaves when a user prepared the current folder or the tree.
#include <filesystem>

#include "setup/common/setup_resource_ids.h"
#include "setup/tests/support/setup_fixture.h"

using namespace setup_test;

namespace {

const char* const kDriverVariants[] = {
    "Talvenor_Oru_XP_Instdrv.exe",      "Talvenor_Oru_Vista_32_Instdrv.exe", "Talvenor_Oru_Vista_64_Instdrv.exe",
    "Talvenor_Oru_Win7_32_Instdrv.exe", "Talvenor_Oru_Win7_64_Instdrv.exe",
};

const char* const kPrograms[] = {
    "Talvenor_Oru.exe", "Talvenor_Oru_Uninstall.exe", "Talvenor_Oru_Instdrv.exe", "Talvenor_Oru_BuildWaveMp.exe",
    "Talvenor_Oru_ChangeSURegistry.exe", "Talvenor_Oru_RegisterFromWav.exe",
};

// text in double quotes, then tail.
std::string quoted(const std::string& text, const char* tail = "") {
  std::string result(1, '"');
  result.append(text).append(1, '"').append(tail);
  return result;
}

class FreshInstallationTest : public SetupTest {
 protected:
  // Runs the installer through welcome, agreement and dialog 104 to the installation's result
  // dialog, which holds resultControl.
  HWND installUpTo(SetupProcess& installer, int resultControl,
                   const std::optional<std::string>& binVariable = std::nullopt) {
    return installerUpTo(installer, binVariable, IDC_FOLDER_NEXT, resultControl);
  }

  std::string payloadDriverRun(const char* arguments) const {
    return payload + "\\Talvenor_Oru_Instdrv.exe|" + payload + "|" + arguments;
  }

  // What every undo of a step after the tree leaves: no program group, start-up value, installed
  // programs or machine variable, and no ding but one the administrator kept (keptDing).
  void expectUndone(const std::optional<std::string>& keptDing = std::nullopt) {
    EXPECT_FALSE(folderExists(commonPrograms() + "\\Talvenor"));
    EXPECT_FALSE(machineValue(kRunKey, "TalvenorOru"));
    EXPECT_FALSE(machineValue(kEnvironmentKey, "TALVENOR_BIN"));
    EXPECT_FALSE(machineKeyExists(kUninstallKey));
    for (const char* program : kPrograms) EXPECT_FALSE(fileExists(binFolder() + program)) << program;
    const std::string ding = installFolder() + "\\audio\\Talvenor_Oru_Ding.wav";
    if (keptDing) {
      EXPECT_EQ(readFile(ding), *keptDing);
    } else {
      EXPECT_FALSE(fileExists(ding));
    }
  }
};

TEST_F(FreshInstallationTest, InstallsTheWholeSystemAndStartsTheTrayProgram) {
  SetupProcess installer;
  HWND done = installUpTo(installer, IDC_INSTALLED_OK);
  ASSERT_NE(done, nullptr);
  click(done, IDC_DESKTOP_ICON);
  click(done, IDC_INSTALLED_OK);
  ASSERT_EQ(installer.waitForExit(), std::optional<DWORD>(0));

  for (const char* folder : {"\\bin", "\\log", "\\audio", "\\recordings"}) {
    EXPECT_TRUE(folderExists(installFolder() + folder)) << folder;
  }
  for (const char* program : kPrograms) EXPECT_TRUE(fileExists(binFolder() + program)) << program;
  EXPECT_EQ(readFile(installFolder() + "\\audio\\Talvenor_Oru_Ding.wav"), "payload Talvenor_Oru_Ding.wav");
  // The driver installer is the variant the checks chose.
  EXPECT_EQ(readFile(binFolder() + "Talvenor_Oru_Instdrv.exe"),
            readFile(payload + "\\Talvenor_Oru_Win7_32_Instdrv.exe"));

  const std::string tray = binFolder() + "Talvenor_Oru.exe";
  EXPECT_EQ(machineValue(kEnvironmentKey, "TALVENOR_BIN"), binFolder());
  EXPECT_EQ(machineValue(kRunKey, "TalvenorOru"), quoted(tray, " hidden"));
  EXPECT_EQ(machineValue(kUninstallKey, "UninstallString"), quoted(binFolder() + "Talvenor_Oru_Uninstall.exe"));
  EXPECT_EQ(machineValue(kUninstallKey, "DisplayName"), "Talvenor Oru");
  EXPECT_EQ(machineValue(kUninstallKey, "Publisher"), "Talvenor");
  EXPECT_EQ(shortcutTarget(commonPrograms() + "\\Talvenor\\Talvenor Oru.lnk"), tray);
  EXPECT_EQ(shortcutTarget(commonDesktop() + "\\Talvenor Oru.lnk"), tray);

  EXPECT_EQ(driverRuns(), std::vector<std::string>{payloadDriverRun("1 talvenor.inf *Talvenor")});
  // Started minimised from the bin folder, which it is given with its trailing backslash.
  const std::vector<std::string> starts = trayStarts(10000);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].substr(0, starts[0].rfind('|')),
            "hidden TALVENOR_BIN=" + binFolder() + "|" + installFolder() + "\\bin");
}

TEST_F(FreshInstallationTest, DriverFailureUndoesEveryStepButKeepsAnEarlierConfiguration) {
  // TALVENOR_BIN names a folder without the tray program: the installation goes there, and the
  // configuration an earlier installation left in it is not this run's to delete.
  CreateDirectoryA(installFolder().c_str(), nullptr);
  CreateDirectoryA((installFolder() + "\\bin").c_str(), nullptr);
  const std::string configuration = configurationBytes({1, 7, 40});
  writeFile(binFolder() + "talvenor-oru.conf", configuration);
  scriptDriverCodes({2});

  SetupProcess installer;
  HWND message = installUpTo(installer, IDC_MESSAGE_OK, binFolder());
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(controlText(message, IDC_MESSAGE_TEXT), "Error: installing driver return code is 2");
  click(message, IDC_MESSAGE_OK);
  ASSERT_EQ(installer.waitForExit(), std::optional<DWORD>(0));

  EXPECT_EQ(driverRuns(), (std::vector<std::string>{payloadDriverRun("1 talvenor.inf *Talvenor"),
                                                    payloadDriverRun("2 *Talvenor")}));
  expectUndone();
  EXPECT_EQ(readFile(binFolder() + "talvenor-oru.conf"), configuration);
  EXPECT_FALSE(folderExists(installFolder() + "\\log"));
  EXPECT_TRUE(trayStarts(1000).empty());
}

TEST_F(FreshInstallationTest, TheUndoOfALaterFailureLeavesTheDingTheAdministratorKept) {
  // A tree an earlier installation left (TALVENOR_BIN names it, without a tray program) with a
  // ding that the administrator keeps; then a later step fails. The ding is the only payload file
  // the installer asks about: it places every program whatever stands under its name.
  struct Case {
    const char* name;
    std::vector<int> driverCodes;
    const char* missingPayload;  // a program placed after the ding, taken from the payload; or null
    const char* message;
  };
  const Case cases[] = {
      {"driver", {2}, nullptr, "Error: installing driver return code is 2"},
      {"tree", {}, "Talvenor_Oru_BuildWaveMp.exe", "Error: Unable to build your directory tree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    programFiles = caseFolder + "\\" + c.name;
    for (const char* folder : {"", "\\Talvenor", "\\Talvenor\\bin", "\\Talvenor\\audio"}) {
      CreateDirectoryA((programFiles + folder).c_str(), nullptr);
    }
    writeFile(installFolder() + "\\audio\\Talvenor_Oru_Ding.wav", "an earlier ding");
    scriptDriverCodes(c.driverCodes);
    if (c.missingPayload != nullptr) DeleteFileA((payload + "\\" + c.missingPayload).c_str());

    SetupProcess installer;
    HWND question = installUpTo(installer, IDYES, binFolder());
    ASSERT_NE(question, nullptr);
    click(question, IDNO);
    HWND message = installer.waitForDialog(IDC_MESSAGE_OK);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(controlText(message, IDC_MESSAGE_TEXT), c.message);
    click(message, IDC_MESSAGE_OK);
    ASSERT_EQ(installer.waitForExit(), std::optional<DWORD>(0));

    expectUndone("an earlier ding");
  }
}

TEST_F(FreshInstallationTest, ARebootRequestWritesTheStartUpValueAgainInsteadOfStartingTheTrayProgram) {
  scriptDriverCodes({1});
  SetupProcess installer;
  HWND done = installUpTo(installer, IDC_INSTALLED_REBOOT_OK);
  ASSERT_NE(done, nullptr);
  deleteMachineValue(kRunKey, "TalvenorOru");  // so that the rewrite shows
  click(done, IDC_INSTALLED_REBOOT_OK);
  ASSERT_EQ(installer.waitForExit(), std::optional<DWORD>(0));

  EXPECT_EQ(machineValue(kRunKey, "TalvenorOru"), quoted(installFolder() + "\\bin\\Talvenor_Oru.exe", " hidden"));
  EXPECT_TRUE(trayStarts(1000).empty());
  EXPECT_FALSE(fileExists(commonDesktop() + "\\Talvenor Oru.lnk"));  // the box was not ticked
  EXPECT_TRUE(machineKeyExists(kUninstallKey));
}

TEST_F(FreshInstallationTest, AMissingPayloadFileUndoesTheTreeAndTheVariable) {
  DeleteFileA((payload + "\\Talvenor_Oru_BuildWaveMp.exe").c_str());
  SetupProcess installer;
  HWND message = installUpTo(installer, IDC_MESSAGE_OK);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(controlText(message, IDC_MESSAGE_TEXT), "Error: Unable to build your directory tree");
  click(message, IDC_MESSAGE_OK);
  ASSERT_EQ(installer.waitForExit(), std::optional<DWORD>(0));

  expectUndone();
  EXPECT_FALSE(folderExists(installFolder()));
  EXPECT_TRUE(driverRuns().empty());
}

TEST_F(FreshInstallationTest, TakesThePayloadFromItsOwnFolderNotFromTheCurrentFolder) {
  // Started elevated from a shell whose current folder another user could fill: a whole payload
  // of theirs there, with driver installers that run.
  const std::string elsewhere = caseFolder + "\\elsewhere";
  CreateDirectoryA(elsewhere.c_str(), nullptr);
  for (const char* variant : kDriverVariants) {
    writeFile(elsewhere + "\\" + variant, readFile(driverInstallerStandin()) + "a user's driver installer");
  }
  for (const char* file : {"Talvenor_Oru.exe", "Talvenor_Oru_Uninstall.exe", "Talvenor_Oru_BuildWaveMp.exe",
                           "Talvenor_Oru_ChangeSURegistry.exe", "Talvenor_Oru_RegisterFromWav.exe",
                           "Talvenor_Oru_Ding.wav"}) {
    writeFile(elsewhere + "\\" + file, std::string("a user's ") + file);
  }
  startFolder = elsewhere;

  SetupProcess installer;
  HWND done = installUpTo(installer, IDC_INSTALLED_OK);
  ASSERT_NE(done, nullptr);
  click(done, IDC_INSTALLED_OK);
  ASSERT_EQ(installer.waitForExit(), std::optional<DWORD>(0));

  // Compared whole, without printing the programs.
  EXPECT_TRUE(readFile(binFolder() + "Talvenor_Oru.exe") == readFile(payload + "\\Talvenor_Oru.exe"));
  EXPECT_TRUE(readFile(binFolder() + "Talvenor_Oru_Instdrv.exe") ==
              readFile(payload + "\\Talvenor_Oru_Win7_32_Instdrv.exe"));
  EXPECT_EQ(readFile(installFolder() + "\\audio\\Talvenor_Oru_Ding.wav"), "payload Talvenor_Oru_Ding.wav");
  // The checks' copy of the variant lies beside the installer, which runs it in its own folder.
  EXPECT_TRUE(fileExists(payload + "\\Talvenor_Oru_Instdrv.exe"));
  EXPECT_FALSE(fileExists(elsewhere + "\\Talvenor_Oru_Instdrv.exe"));
  EXPECT_EQ(driverRuns(), std::vector<std::string>{payloadDriverRun("1 talvenor.inf *Talvenor")});
}

TEST_F(FreshInstallationTest, NothingIsWrittenThroughALinkInAnEarlierTree) {
  // A tree an earlier installation left (TALVENOR_BIN names it, without a tray program) where a
  // user put hard links to files elsewhere into each folder, one under the ding's name.
  struct Planted {
    const char* link;
    const char* outside;
  };
  const Planted planted[] = {
      {"\\bin\\notes.txt", "bin"},
      {"\\log\\notes.txt", "log"},
      {"\\audio\\Talvenor_Oru_Ding.wav", "ding"},
      {"\\recordings\\notes.txt", "recordings"},
  };
  struct Case {
    const char* name;
    int answer;  // to the question before the earlier ding is replaced
    bool dingReplaced;
  };
  const Case cases[] = {{"replaced", IDYES, true}, {"kept", IDNO, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A tree of its own: under Wine, the desktop shell that started the last case's tray program
    // keeps its bin folder as the current folder, so that tree cannot be removed.
    programFiles = caseFolder + "\\" + c.name;
    const std::string outside = programFiles + "\\outside\\";
    for (const char* folder : {"", "\\outside", "\\Talvenor", "\\Talvenor\\bin", "\\Talvenor\\log",
                               "\\Talvenor\\audio", "\\Talvenor\\recordings"}) {
      CreateDirectoryA((programFiles + folder).c_str(), nullptr);
    }
    for (const Planted& p : planted) {
      writeFile(outside + p.outside, std::string("a file elsewhere: ") + p.outside);
      std::filesystem::create_hard_link(outside + p.outside, installFolder() + p.link);
    }

    SetupProcess installer;
    HWND question = installUpTo(installer, IDYES, binFolder());
    ASSERT_NE(question, nullptr);
    click(question, c.answer);
    HWND done = installer.waitForDialog(IDC_INSTALLED_OK);
    ASSERT_NE(done, nullptr);
    click(done, IDC_INSTALLED_OK);
    ASSERT_EQ(installer.waitForExit(), std::optional<DWORD>(0));

    for (const Planted& p : planted) {
      EXPECT_EQ(readFile(outside + p.outside), std::string("a file elsewhere: ") + p.outside) << p.link;
    }
    EXPECT_EQ(readFile(installFolder() + "\\audio\\Talvenor_Oru_Ding.wav"),
              c.dingReplaced ? "payload Talvenor_Oru_Ding.wav" : "a file elsewhere: ding");
    EXPECT_EQ(trayStarts(10000).size(), 1u);
    DeleteFileA(trayLog.c_str());
  }
}

}  // namespace
