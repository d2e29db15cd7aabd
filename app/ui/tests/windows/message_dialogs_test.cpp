// The About dialog and the three one-question dialogs in-process, each on a thread of its own as
// the program shows them (the test program carries the tray program's resources): texts in every
// language, the buttons with their pages and the start-up flag, the Escape key. Then the program
// as a process: the VoIP-program help at start-up and About on its command.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/controller/tests/windows/controller_fixture.h"
#include "app/ui/main_window.h"
#include "app/ui/message_dialog_ids.h"
#include "app/ui/message_dialogs.h"
#include "browser_standin.h"
#include "dialog_windows.h"
#include "tray_process.h"

namespace {

namespace fs = std::filesystem;

const char kHost[] = "www.example.test";

// One dialog shown modally on a thread of its own; its result once it has ended.
class DialogRun {
 public:
  DialogRun(int dialogId, DLGPROC procedure)
      : thread_([this, dialogId, procedure] {
          // The result is written on the dialog thread and read on the test thread, hence the
          // atomic. DialogBoxParamA blocks this thread until the dialog ends. SetUp clears
          // mainWindow, so these dialogs show with no owner.
          result_ = DialogBoxParamA(appInstance, MAKEINTRESOURCEA(dialogId), mainWindow, procedure, 0);
        }) {}
  // Joining here keeps a still-joinable std::thread from being destroyed, which would call
  // std::terminate. A run whose dialog never ended therefore waits here until it does.
  ~DialogRun() {
    if (thread_.joinable()) thread_.join();
  }
  // Joins first, so the value read is the one DialogBoxParamA returned and not the initial -1. A
  // second call finds the thread already joined and returns the same value.
  INT_PTR result() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  // Holds -1 until the dialog returns. DialogBoxParamA also returns -1 when it cannot show the
  // dialog, so a failed show reads the same as the initial value.
  std::atomic<INT_PTR> result_{-1};
  std::thread thread_;
};

class MessageDialogsTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // The dialog resources are looked up in this module, so DialogRun finds them through
    // appInstance.
    appInstance = GetModuleHandleA(nullptr);
    mainWindow = nullptr;
    // Every case starts with the flag set, so a cleared flag afterwards can only come from the
    // dialog.
    guiInterface.configuration.integrationDialogAtStart = 1;
    _putenv_s("TALVENOR_WEB_SERVER_HOST", kHost);  // for this process's getenv too
  }
  void TearDown() override {
    // The VoIP-help cases set isExiting, and it is reset here so later tests start with the
    // program not exiting.
    isExiting = 0;
    ControllerTest::TearDown();
  }

  // The dialog holding control, shown by this process.
  static HWND dialogWith(int control) { return findDialog(GetCurrentProcessId(), control); }
  // BM_CLICK goes to the button on the dialog's thread, and the button then sends WM_COMMAND to
  // the dialog. Since SendMessageA waits across threads, the click has been handled when this
  // returns.
  static void click(HWND dialog, int control) { SendMessageA(GetDlgItem(dialog, control), BM_CLICK, 0, 0); }
  // The Escape key as the dialog's message loop receives it.
  static void pressEscape(HWND dialog) {
    // The keys are posted so that they pass through the dialog's modal loop, where Escape is
    // turned into IDCANCEL.
    PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageA(dialog, WM_KEYUP, VK_ESCAPE, 0);
    // Gives the dialog thread time to act on the keys before the caller checks whether the window
    // still exists.
    Sleep(300);
  }
  // The start-up flag as the configuration file holds it; -1 when no file was written.
  int storedStartUpFlag() const {
    // -1 keeps "no file written" apart from a stored 0 or 1.
    if (!exists(kConfigurationFileName)) return -1;
    // The byte is read as unsigned so that it compares as a small number; at() throws if the file
    // is shorter than this offset.
    return static_cast<unsigned char>(fileBytes(kConfigurationFileName).at(2085));
  }

  // The browser log lives under the test home. The tests compare the addresses it lists with the
  // pages they expect.
  BrowserStandIn browser{home.root() / "browser.log"};
};

TEST_F(MessageDialogsTest, AboutShowsTheVersionAndEndsOnEscapeAndOnOk) {
  // Each pass ends the dialog differently: Escape gives IDCANCEL, while OK gives its own button
  // id.
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "OK");
    DialogRun about(IDD_ABOUT, AboutDialogProc);
    HWND dialog = dialogWith(IDC_ABOUT_VERSION);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(controlText(dialog, IDC_ABOUT_VERSION), "1.7.47");
    // Unlike the question dialogs below, About has a close box.
    EXPECT_NE(GetWindowLongA(dialog, GWL_STYLE) & WS_SYSMENU, 0);  // the close box
    if (escape) {
      pressEscape(dialog);
      EXPECT_EQ(about.result(), IDCANCEL);
    } else {
      click(dialog, IDC_ABOUT_OK);
      EXPECT_EQ(about.result(), IDC_ABOUT_OK);
    }
  }
}

TEST_F(MessageDialogsTest, EveryDialogShowsItsLanguagesTextsAndKeepsTheProductNames) {
  struct Control {
    int id;
    int textId;
  };
  struct Dialog {
    int id;
    DLGPROC procedure;
    int captionTextId;  // 0: "Talvenor Oru" in every language
    std::vector<Control> controls;
    int endingControl;
  };
  // Each dialog is ended by its No or OK button, and the result must equal that button's id.
  const Dialog dialogs[] = {
      {IDD_ABOUT, AboutDialogProc, 23, {{IDC_ABOUT_OK, 25}}, IDC_ABOUT_OK},
      {IDD_NEW_VERSION, TrivialDialogProc, 0,
       {{IDC_NEW_VERSION_TEXT, 30}, {IDC_NEW_VERSION_QUESTION, 31}, {IDC_NEW_VERSION_NO, 32},
        {IDC_NEW_VERSION_YES, 33}}, IDC_NEW_VERSION_NO},
      {IDD_INTEGRATION, TrivialDialogProc, 0,
       {{IDC_INTEGRATION_QUESTION, 34}, {IDC_INTEGRATION_NOT_AGAIN, 35}, {IDC_INTEGRATION_NO, 36},
        {IDC_INTEGRATION_YES, 37}}, IDC_INTEGRATION_NO},
      {IDD_LIBRARY_PATH_ERROR, TrivialDialogProc, 0,
       {{IDC_LIBRARY_PATH_TEXT, 38}, {IDC_LIBRARY_PATH_OK, 39}}, IDC_LIBRARY_PATH_OK},
  };
  for (int32_t language = 0; language < kLanguageCount; ++language) {
    // The dialogs read currentLanguage as they open, so it is set before each DialogRun.
    guiInterface.configuration.currentLanguage = language;
    for (const Dialog& d : dialogs) {
      SCOPED_TRACE(testing::Message() << "language " << language << ", dialog " << d.id);
      DialogRun run(d.id, d.procedure);
      HWND dialog = dialogWith(d.endingControl);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(windowText(dialog),
                d.captionTextId == 0 ? "Talvenor Oru" : myStrings.text(language, d.captionTextId));
      for (const Control& c : d.controls) EXPECT_EQ(controlText(dialog, c.id), myStrings.text(language, c.textId));
      if (d.id == IDD_ABOUT) {
        EXPECT_EQ(GetDlgItem(dialog, IDC_ABOUT_OK) != nullptr, true);
      } else {
        // The question dialogs stay on top and offer no close box.
        EXPECT_NE(GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
        EXPECT_EQ(GetWindowLongA(dialog, GWL_STYLE) & WS_SYSMENU, 0);
      }
      click(dialog, d.endingControl);
      EXPECT_EQ(run.result(), d.endingControl);
    }
  }
}

TEST_F(MessageDialogsTest, TheQuestionsIgnoreEscapeAndEndThroughTheirButtons) {
  struct Case {
    int dialogId;
    int button;
    const char* page;  // opened in the browser, or null
  };
  const Case cases[] = {
      {IDD_NEW_VERSION, IDC_NEW_VERSION_YES, "vellumix-mydownload.html"},
      {IDD_NEW_VERSION, IDC_NEW_VERSION_NO, nullptr},
      {IDD_LIBRARY_PATH_ERROR, IDC_LIBRARY_PATH_OK, nullptr},
  };
  // The browser log accumulates across cases, so the expected count grows by one per opened page.
  size_t pages = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    DialogRun run(c.dialogId, TrivialDialogProc);
    HWND dialog = dialogWith(c.button);
    ASSERT_NE(dialog, nullptr);
    pressEscape(dialog);
    // The dialog must survive the posted Escape; only a button ends it.
    EXPECT_TRUE(IsWindow(dialog));
    click(dialog, c.button);
    EXPECT_EQ(run.result(), c.button);
    if (c.page != nullptr) {
      ++pages;
      const std::vector<std::string> addresses = browser.addresses(pages);
      ASSERT_EQ(addresses.size(), pages);
      EXPECT_EQ(addresses.back(), std::string("http://") + kHost + "/" + c.page);
    }
  }
  // After a pause, the log must hold no address beyond those counted. This shows that No and OK
  // opened nothing, not even late.
  Sleep(300);
  EXPECT_EQ(browser.addresses().size(), pages);
}

TEST_F(MessageDialogsTest, TheVoipHelpOpensItsPageAndItsBoxClearsTheStartUpFlag) {
  struct Case {
    const char* what;
    bool boxChecked;
    int button;
    bool exiting;
    bool pageOpened;
    int flag;        // integrationDialogAtStart afterwards
    int storedFlag;  // in the configuration file; -1: not written
  };
  const Case cases[] = {
      {"Yes, box unchecked", false, IDC_INTEGRATION_YES, false, true, 1, -1},
      {"No, box unchecked", false, IDC_INTEGRATION_NO, false, false, 1, -1},
      {"No, box checked", true, IDC_INTEGRATION_NO, false, false, 0, 0},
      {"Yes, box checked", true, IDC_INTEGRATION_YES, false, true, 0, 0},
      {"No, box checked, program exiting", true, IDC_INTEGRATION_NO, true, false, 0, -1},
  };
  size_t pages = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With the file removed, storedStartUpFlag shows whether this case wrote it (-1 when not).
    fs::remove(home.bin() / kConfigurationFileName);
    guiInterface.configuration.integrationDialogAtStart = 1;
    // In the exiting case the flag is still cleared in memory, but the file is not written.
    isExiting = c.exiting ? 1 : 0;
    // The program's own thread function shows the dialog, in place of DialogRun, so its return
    // value and its handling of the flag are what get checked.
    HANDLE thread = CreateThread(nullptr, 0, integrationDialogThread, nullptr, 0, nullptr);
    HWND dialog = dialogWith(IDC_INTEGRATION_NOT_AGAIN);
    ASSERT_NE(dialog, nullptr);
    pressEscape(dialog);
    EXPECT_TRUE(IsWindow(dialog));
    if (c.boxChecked) click(dialog, IDC_INTEGRATION_NOT_AGAIN);
    click(dialog, c.button);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD result = 0;
    GetExitCodeThread(thread, &result);
    CloseHandle(thread);
    // In every case here the thread function ends with exit code 1.
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(guiInterface.configuration.integrationDialogAtStart, c.flag);
    EXPECT_EQ(storedStartUpFlag(), c.storedFlag);
    if (c.pageOpened) {
      ++pages;
      const std::vector<std::string> addresses = browser.addresses(pages);
      ASSERT_EQ(addresses.size(), pages);
      EXPECT_EQ(addresses.back(), std::string("http://") + kHost + "/vellumix-integration.html");
    }
  }
  Sleep(300);
  EXPECT_EQ(browser.addresses().size(), pages);
}

TEST(MessageDialogsInTheProgram, TheVoipHelpShowsAtStartUpAndAboutOnItsCommand) {
  ErrorLogHome home;
  // Set before the launch so the tray process inherits this host.
  _putenv_s("TALVENOR_WEB_SERVER_HOST", "127.0.0.1:1");
  const std::string bin = home.bin().string() + "\\";
  TrayProcess tray("hidden", bin.c_str());
  HWND help = findDialog(tray.id(), IDC_INTEGRATION_NOT_AGAIN, 20000);
  ASSERT_NE(help, nullptr);
  HWND window = tray.waitForWindow("TALVENORMAIN");
  ASSERT_NE(window, nullptr);
  // The start-up help is owned by the program's main window.
  EXPECT_EQ(GetWindow(help, GW_OWNER), window);

  // The command is posted rather than sent: a send would wait while the handler runs About's modal
  // loop.
  PostMessageA(window, WM_COMMAND, 105, 0);
  HWND about = findDialog(tray.id(), IDC_ABOUT_VERSION);
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(controlText(about, IDC_ABOUT_VERSION), "1.7.47");
  PostMessageA(about, WM_COMMAND, IDC_ABOUT_OK, 0);

  // The box checked, No: the next start shows no help.
  SendMessageA(GetDlgItem(help, IDC_INTEGRATION_NOT_AGAIN), BM_CLICK, 0, 0);
  // Checking the box and then pressing No clears the flag and stores it in the configuration file
  // that the next start reads.
  SendMessageA(GetDlgItem(help, IDC_INTEGRATION_NO), BM_CLICK, 0, 0);
  PostMessageA(window, WM_COMMAND, 307, 0);
  EXPECT_EQ(tray.exitCode(), 0);
  // The second process uses the same bin folder, so it reads the file written by the first.
  TrayProcess next("hidden", bin.c_str());
  ASSERT_NE(next.waitForWindow("TALVENORMAIN"), nullptr);
  // Waits up to 2 seconds and expects no help dialog.
  EXPECT_EQ(findDialog(next.id(), IDC_INTEGRATION_NOT_AGAIN, 2000), nullptr);
  PostMessageA(next.waitForWindow("TALVENORMAIN"), WM_COMMAND, 307, 0);
  EXPECT_EQ(next.exitCode(), 0);
}

}  // namespace
