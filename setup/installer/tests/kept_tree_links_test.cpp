// The installer over a tree an earlier installation left, where a user emptied "audio" or "bin"
// and made it a link to a folder of theirs holding files under the ding's and the lock file's
// names: before the installer starts, or at the moment the installer first opens or creates
// something in the folder. Whatever the administrator answers, the installer stops at the link
// and leaves the files the link leads to as they are.
#include <memory>

#include "setup/common/setup_resource_ids.h"
#include "setup/tests/support/setup_fixture.h"
#include "testsupport/unix_links/unix_links.h"

using namespace setup_test;

namespace {

enum class Moment { BeforeTheStart, FirstOpen, FirstCreate };

// Removes the link a case made before the case folder goes: that removal would not end with a
// folder link inside.
struct LinkRemoval {
  std::string folder;
  ~LinkRemoval() { removeFolderLink(folder); }
};

class KeptTreeLinksTest : public SetupTest {
 protected:
  // Starts the installer over the tree TALVENOR_BIN names and clicks through every dialog it
  // shows, answering the question about the ding with answer, until it shows a message or ends
  // otherwise; the message's text, or what it ended with. A swap that follows its trigger event
  // late is waited for before the upgrade is let begin: the checks made the lock file, the
  // trigger, before they offer the upgrade.
  std::string runToItsEnd(SetupProcess& installer, int answer, const FolderSwap* swap) {
    setMachineBinVariable(binFolder());
    if (!installer.start(payloadInstaller(), "", startFolder, environment())) return "not started";
    const int onward[] = {IDC_WELCOME_NEXT, IDC_AGREE, IDC_FOLDER_NEXT, IDC_UPGRADE_NEXT};
    const int ends[] = {IDC_INSTALLED_OK, IDC_INSTALLED_REBOOT_OK, IDC_UPGRADE_BACKGROUND_OK, IDC_UPGRADED_REBOOT_OK,
                        IDC_EXIT_TRAY_ABORT};
    for (int round = 0; round < 1000; ++round) {
      if (HWND message = installer.waitForDialog(IDC_MESSAGE_OK, 0)) {
        const std::string text = controlText(message, IDC_MESSAGE_TEXT);
        click(message, IDC_MESSAGE_OK);
        return text;
      }
      // Each dialog clicked once: the next round must not find it again while it closes.
      for (int control : onward) {
        if (HWND dialog = installer.waitForDialog(control, 0)) {
          if (control == IDC_UPGRADE_NEXT && swap != nullptr && !swap->swapped(10000)) return "no swap";
          click(dialog, control);
          if (control == IDC_AGREE) click(dialog, IDC_AGREEMENT_NEXT);
          waitForClose(dialog);
        }
      }
      if (HWND question = installer.waitForDialog(IDYES, 0)) {
        click(question, answer);
        waitForClose(question);
      }
      for (int control : ends) {
        if (HWND dialog = installer.waitForDialog(control, 0)) {
          click(dialog, control);
          return "ended with control " + std::to_string(control);
        }
      }
      Sleep(50);
    }
    return "no end";
  }
};

TEST_F(KeptTreeLinksTest, AFolderTurnedIntoALinkStopsTheInstallerAndWhatItLeadsToStays) {
  struct Case {
    const char* name;
    const char* folder;
    Moment moment;
    int answer;  // to the question before an earlier ding is replaced, should it come
    bool installed;  // the real bin holds an installation to upgrade
  };
  const Case cases[] = {
      {"audio linked before the start", "audio", Moment::BeforeTheStart, IDYES, false},
      {"bin linked before the start", "bin", Moment::BeforeTheStart, IDYES, false},
      {"audio linked at its first open, replacing the ding", "audio", Moment::FirstOpen, IDYES, false},
      {"audio linked at its first open, keeping the ding", "audio", Moment::FirstOpen, IDNO, false},
      {"bin linked at its first open", "bin", Moment::FirstOpen, IDYES, true},
      {"bin linked at its first create", "bin", Moment::FirstCreate, IDYES, true},
  };
  const char* const outsideFiles[] = {"Talvenor_Oru_Ding.wav", "talvenor-oru-lock", "Talvenor_Oru.exe",
                                      "notes.txt"};
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A tree of its own for each case: under Wine the desktop shell keeps the bin folder of a
    // tray program it started as its current folder.
    programFiles = caseFolder + "\\case" + std::to_string(++row);
    const std::string outside = programFiles + "\\outside\\";
    for (const char* folder : {"", "\\outside", "\\Talvenor", "\\Talvenor\\bin", "\\Talvenor\\log",
                               "\\Talvenor\\audio", "\\Talvenor\\recordings"}) {
      CreateDirectoryA((programFiles + folder).c_str(), nullptr);
    }
    if (c.installed) makeInstalledTree(VersionParts{1, 7, 40});
    writeFile(installFolder() + "\\audio\\Talvenor_Oru_Ding.wav", "an earlier ding");
    writeFile(installFolder() + "\\bin\\kept.txt", "a user's file that kept the tree");
    for (const char* file : outsideFiles) writeFile(outside + file, std::string("a user's ") + file);
    writeFile(outside + "talvenor-oru.conf", configurationBytes({1, 7, 40}));
    // A later failure, with the undo it brings.
    scriptDriverCodes({2, 2});

    const std::string folder = installFolder() + "\\" + c.folder;
    const LinkRemoval removal{folder};
    std::unique_ptr<FolderSwap> swap;
    if (c.moment == Moment::BeforeTheStart) {
      ASSERT_TRUE(linkFolderTo(folder, outside));
    } else {
      swap = std::make_unique<FolderSwap>(
          folder, outside, c.moment == Moment::FirstOpen ? SwapTrigger::OpenHeld : SwapTrigger::Create);
      ASSERT_TRUE(swap->started());
    }

    SetupProcess installer;
    EXPECT_EQ(runToItsEnd(installer, c.answer, swap.get()),
              "Error: The folder " + folder +
                  " is a link to another place - please remove the link and run the installer again");
    EXPECT_EQ(installer.waitForExit(), std::optional<DWORD>(0));
    if (swap) {
      EXPECT_TRUE(swap->swapped(0));
    }

    // Compared whole, without printing what a program wrote there.
    for (const char* file : outsideFiles) {
      const std::string now = readFile(outside + file);
      EXPECT_TRUE(now == std::string("a user's ") + file) << file << " now holds " << now.size() << " bytes";
    }
    EXPECT_TRUE(readFile(outside + "talvenor-oru.conf") == configurationBytes({1, 7, 40}));
    EXPECT_FALSE(machineValue(kRunKey, "TalvenorOru"));
  }
}

}  // namespace
