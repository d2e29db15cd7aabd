// The Add Speaker wizard in-process: its pages and their gates, the recording page's prompts,
// progress and outcome with the registration thread of the audio side's double, the speaker it
// appends and selects; and the confirmation of a deletion.
#include <algorithm>
#include <cstddef>
#include <set>

#include "app/audio/wave_lib.h"
#include "app/ui/speaker_dialog_ids.h"
#include "app/ui/speaker_dialogs.h"
#include "window_driver.h"

namespace {

using D = DialogDriver;

// Each test starts with two speakers, "Anybody" at 0 and "Ann" at 1, with Ann selected, audio and
// recording on and filtering off. The three registration prompts are copied from texts 99 to 101,
// so the recording page's prompt can be compared with text().
class SpeakerWizardTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    setSpeakers({"Anybody", "Ann"});
    guiInterface.currentSpeaker = 1;
    guiInterface.audioOn = 1;
    guiInterface.recordingEnabled = 1;
    guiInterface.filteringEnabled = 0;
    guiInterface.talvenorOn();
    for (int i = 0; i < 3; ++i) {
      // Prompt i gets text(99 + i), cut at 255 characters; the first test looks for the same three
      // as text(98 + step) for steps 1 to 3.
      std::snprintf(guiInterface.registrationPrompts[i], 255, "%s", text(99 + i));
    }
    // The audio side's double is reset after the state above is set, so each test's checks on its
    // calls and scripts start from the same point.
    doubles::resetAudioSide();
  }
  void TearDown() override {
    // The full-list test sets captureActive to 1 to act as a call; it is cleared here so that it
    // does not carry over into the next test.
    waveLib.captureActive = 0;
    WindowTest::TearDown();
  }

  // Name page: the name typed and Next pressed; the instructions page that follows.
  static HWND passNamePage(D& driver, const std::string& name) {
    HWND page = driver.waitFor(IDC_SPEAKER_NAME);
    // When the name page never appears, nullptr is returned and the caller's ASSERT_NE stops the
    // test.
    if (page == nullptr) return nullptr;
    D::type(page, IDC_SPEAKER_NAME, name);
    D::press(page, IDC_NAME_NEXT);
    return driver.waitFor(IDC_INSTRUCTIONS_NEXT);
  }
  static bool showsOutcome(HWND page) {
    const std::string prompt = D::itemText(page, IDC_RECORDING_PROMPT);
    // True for either of the two outcome prompts, success or failure, so a sampling loop can end
    // on any outcome and not only when Next is enabled.
    return prompt == myStrings.text(0, 103) || prompt == myStrings.text(0, 105);
  }
  static int position(HWND page) {
    // The bar's current position; the first test checks that its range is 0 to 60.
    return static_cast<int>(SendDlgItemMessageA(page, IDC_RECORDING_PROGRESS, PBM_GETPOS, 0, 0));
  }
};

TEST_F(SpeakerWizardTest, ThreeRecordedPartsAppendTheNewSpeakerAndSelectIt) {
  doubles::RegistrationScript script;
  // Each part lasts 60 scripted seconds, so with 4 ms per second a part takes about 240 ms and all
  // three end well within the 10000 ms sampling bound.
  script.secondMs = 4;
  doubles::setRegistrationScript(script);
  std::set<std::string> prompts;
  std::vector<int> positions;
  runWhileModal([] { command(kAddSpeakerCommand); }, [&](D& driver) {
    HWND namePage = driver.waitFor(IDC_SPEAKER_NAME);
    ASSERT_NE(namePage, nullptr);
    EXPECT_EQ(D::text(namePage), "Add Speaker Wizard");
    EXPECT_EQ(D::itemText(namePage, IDC_NAME_LABEL), "Speaker's Name:");
    // Registration mode is already on while the name page is shown, before anything is recorded.
    EXPECT_TRUE(guiInterface.registrationInProgress);
    HWND instructions = passNamePage(driver, "Maria");
    ASSERT_NE(instructions, nullptr);
    D::press(instructions, IDC_INSTRUCTIONS_NEXT);
    HWND page = driver.waitFor(IDC_RECORDING_PROGRESS);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(D::itemText(page, IDC_RECORDING_STATUS), "*Recording Now*");
    // While recording, Next is disabled and Prev is the default button, so Enter goes back rather
    // than forward.
    EXPECT_FALSE(D::enabled(page, IDC_RECORDING_NEXT));
    EXPECT_EQ(D::defaultButton(page), IDC_RECORDING_PREV);
    PBRANGE range = {};
    SendDlgItemMessageA(page, IDC_RECORDING_PROGRESS, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 60);
    // Every poll adds the current prompt to the set and the bar's position to the series; both are
    // checked after the wizard closes. The result is not asserted, because the next line asserts
    // the success case itself.
    D::waitUntil([&] {
      prompts.insert(D::itemText(page, IDC_RECORDING_PROMPT));
      positions.push_back(position(page));
      return D::enabled(page, IDC_RECORDING_NEXT) || showsOutcome(page);
    }, 10000);
    // A failed run would leave Next disabled, so this wait fails the test on any outcome other
    // than success.
    ASSERT_TRUE(D::waitUntil([&] { return D::enabled(page, IDC_RECORDING_NEXT); }));
    EXPECT_EQ(D::itemText(page, IDC_RECORDING_PROMPT), "Congratulations!");
    EXPECT_EQ(D::itemText(page, IDC_RECORDING_NOTE), text(104));
    EXPECT_EQ(D::itemText(page, IDC_RECORDING_STATUS), "");
    // The bar's steps are posted to the page's thread, which takes the messages this test sends
    // it first: on a busy machine the last steps can still wait in its queue when Next is enabled.
    EXPECT_TRUE(D::waitUntil([&] {
      positions.push_back(position(page));
      return positions.back() == 60;
    }));
    // The default button moves to Next only after the page handles the outcome, which may come
    // after Next is enabled, so it is waited for.
    EXPECT_TRUE(D::waitUntil([&] { return D::defaultButton(page) == IDC_RECORDING_NEXT; }));
    keepPicture(captureWindow(page), "add_speaker_recording_page");
    D::press(page, IDC_RECORDING_NEXT);
  });

  for (int step = 1; step <= 3; ++step) {
    EXPECT_TRUE(prompts.count(text(98 + step))) << "step " << step;
  }
  // The bar climbs to 60 in each part and starts again at 0 with the next prompt.
  int restarts = 0;
  // Each drop between consecutive samples counts as a restart, for example 60 followed by 3 when
  // the next prompt begins.
  for (size_t i = 1; i < positions.size(); ++i) restarts += positions[i] < positions[i - 1];
  EXPECT_GE(restarts, 1);
  // A top value of exactly 60 shows that a part filled the bar to the top of its range.
  EXPECT_EQ(*std::max_element(positions.begin(), positions.end()), 60);

  // Maria is appended after Anybody (0) and Ann (1) as entry 2, and is selected both in memory and
  // as the last speaker.
  const ConfigurationImage& conf = guiInterface.configuration;
  EXPECT_EQ(conf.speakerCount, 3);
  EXPECT_STREQ(conf.speakerNames[2], "Maria");
  EXPECT_EQ(guiInterface.currentSpeaker, 2);
  EXPECT_EQ(conf.lastSpeaker, 2);
  EXPECT_FALSE(guiInterface.registrationInProgress);
  EXPECT_EQ(guiInterface.recordingEnabled, 1);
  EXPECT_EQ(guiInterface.filteringEnabled, 0);
  EXPECT_EQ(readFile(home.root() / "audio" / "Maria").size(), 104u);
  EXPECT_TRUE(std::filesystem::exists(home.root() / "audio" / "Maria.wav"));
  // The count is read from the saved configuration file at the struct's offset, so it must have
  // been written to disk as well.
  EXPECT_EQ(getI32(fileBytes(kConfigurationFileName), offsetof(ConfigurationImage, speakerCount)), 3);
}

// Each refused name opens a message dialog whose OK button has the id after its text control;
// after OK, the same name page must still be shown.
TEST_F(SpeakerWizardTest, TheNamePageRefusesEmptyKnownAndUnfitNames) {
  struct Case {
    std::string name;
    int messageText;  // control of the message dialog's text
    std::string message;
  };
  const std::string unfit =
      "This name cannot be used for the speaker's files. Please choose a shorter name without "
      "\\ / : * ? \" < > | that does not end with a blank or a dot.";
  // The cases are empty, equal to an existing name, with a colon, with path separators, with a
  // trailing blank, a reserved device name, and an overlong name.
  const Case cases[] = {
      {"", IDC_EMPTY_NAME_TEXT, "Speaker's name must contain at least one character."},
      {"Anybody", IDC_NAME_EXISTS_TEXT, "The selected speaker's name already exists."},
      {"Ann", IDC_NAME_EXISTS_TEXT, "The selected speaker's name already exists."},
      {"a:b", IDC_UNFIT_NAME_TEXT, unfit},
      {"..\\evil", IDC_UNFIT_NAME_TEXT, unfit},
      {"Maria ", IDC_UNFIT_NAME_TEXT, unfit},
      {"CON", IDC_UNFIT_NAME_TEXT, unfit},
      {std::string(240, 'm'), IDC_UNFIT_NAME_TEXT, unfit},  // its paths exceed 255 characters
  };
  runWhileModal([] { command(kAddSpeakerCommand); }, [&](D& driver) {
    HWND page = driver.waitFor(IDC_SPEAKER_NAME);
    ASSERT_NE(page, nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      D::type(page, IDC_SPEAKER_NAME, c.name);
      D::press(page, IDC_NAME_NEXT);
      HWND message = driver.waitFor(c.messageText);
      ASSERT_NE(message, nullptr);
      EXPECT_EQ(D::itemText(message, c.messageText), c.message);
      D::press(message, c.messageText + 1);  // its OK button
      EXPECT_TRUE(D::waitUntil([&] { return driver.find(c.messageText) == nullptr; }));
      // The same handle shows that the name page was kept rather than created again.
      EXPECT_EQ(driver.find(IDC_SPEAKER_NAME), page);
    }
    // Another case of a known name passes; Prev shows the name typed before.
    HWND instructions = passNamePage(driver, "anybody");
    ASSERT_NE(instructions, nullptr);
    D::press(instructions, IDC_INSTRUCTIONS_PREV);
    page = driver.waitFor(IDC_SPEAKER_NAME);
    ASSERT_NE(page, nullptr);
    // The wizard keeps the name typed earlier when the user goes back from the instructions.
    EXPECT_EQ(D::itemText(page, IDC_SPEAKER_NAME), "anybody");
    D::press(page, IDC_NAME_CANCEL);
  });
  EXPECT_FALSE(guiInterface.registrationInProgress);
  EXPECT_EQ(guiInterface.configuration.speakerCount, 2);
  EXPECT_EQ(guiInterface.recordingEnabled, 1);
  // The wizard never reached the recording page, so registration on the audio side never started.
  EXPECT_EQ(doubles::audioSideCalls().filteringFlags, std::vector<uint8_t>{0});  // restarted
  EXPECT_EQ(doubles::audioSideCalls().registrationStarts, 0);
}

TEST_F(SpeakerWizardTest, AFailedProcessingKeepsNextDisabledAndPrevTheDefault) {
  doubles::RegistrationScript script;
  // A minimum this high makes the double's processing fail, so the page shows the failure note
  // text(106).
  script.minimumSpeech = 1000000;
  doubles::setRegistrationScript(script);
  runWhileModal([] { command(kAddSpeakerCommand); }, [&](D& driver) {
    HWND instructions = passNamePage(driver, "Maria");
    ASSERT_NE(instructions, nullptr);
    D::press(instructions, IDC_INSTRUCTIONS_NEXT);
    HWND page = driver.waitFor(IDC_RECORDING_PROGRESS);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(D::waitUntil([&] { return D::itemText(page, IDC_RECORDING_NOTE) == text(106); }));
    EXPECT_EQ(D::itemText(page, IDC_RECORDING_PROMPT), "The recorded data is not enough.");
    // The pause gives a late enabling of Next time to show up before the test checks that Next
    // stays disabled.
    Sleep(100);
    EXPECT_FALSE(D::enabled(page, IDC_RECORDING_NEXT));
    EXPECT_EQ(D::defaultButton(page), IDC_RECORDING_PREV);
    D::press(page, IDC_RECORDING_PREV);
    instructions = driver.waitFor(IDC_INSTRUCTIONS_PREV);
    ASSERT_NE(instructions, nullptr);
    D::press(instructions, IDC_INSTRUCTIONS_PREV);
    HWND namePage = driver.waitFor(IDC_SPEAKER_NAME);
    ASSERT_NE(namePage, nullptr);
    D::press(namePage, IDC_NAME_CANCEL);
  });
  EXPECT_EQ(guiInterface.configuration.speakerCount, 2);
  EXPECT_FALSE(guiInterface.registrationInProgress);
  // Going back from the failed recording page stops registration once.
  EXPECT_EQ(doubles::audioSideCalls().registrationStops, 1);
}

TEST_F(SpeakerWizardTest, PrevDuringTheSecondPartStopsItAndTheNextRunStartsAtStepOne) {
  doubles::RegistrationScript script;
  // At 20 ms per second a part lasts about 1200 ms, long enough for Prev to be pressed while the
  // second prompt is shown.
  script.secondMs = 20;
  doubles::setRegistrationScript(script);
  runWhileModal([] { command(kAddSpeakerCommand); }, [&](D& driver) {
    HWND instructions = passNamePage(driver, "Maria");
    ASSERT_NE(instructions, nullptr);
    D::press(instructions, IDC_INSTRUCTIONS_NEXT);
    HWND page = driver.waitFor(IDC_RECORDING_PROGRESS);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(D::waitUntil([&] { return D::itemText(page, IDC_RECORDING_PROMPT) == text(100); }));
    D::press(page, IDC_RECORDING_PREV);
    // Prev waits for the registration thread to end; on a loaded machine that and the next
    // page may take long, which is no fault, so the page is waited for and not timed.
    instructions = driver.waitFor(IDC_INSTRUCTIONS_NEXT);
    ASSERT_NE(instructions, nullptr);
    EXPECT_EQ(doubles::audioSideCalls().registrationStops, 1);
    // The thread handle is cleared once Prev has waited for the thread to end.
    EXPECT_EQ(waveLib.registrationThreadHandle, nullptr);
    // The next run's first part lasts a minute, so the page is surely still in it when read.
    script.secondMs = 1000;
    doubles::setRegistrationScript(script);
    D::press(instructions, IDC_INSTRUCTIONS_NEXT);
    page = driver.waitFor(IDC_RECORDING_PROGRESS);
    ASSERT_NE(page, nullptr);
    // The new run starts at the first prompt again, not at the second, where the last run stopped.
    EXPECT_EQ(D::itemText(page, IDC_RECORDING_PROMPT), text(99));
    // The bar shows only the new run's progress, however far that run got meanwhile.
    const int shown = position(page);
    // The shown position can be no higher than the new run's last reported second; a value kept
    // from the last run would break this.
    EXPECT_LE(shown, doubles::audioSideCalls().lastSecondReported);
    D::press(page, IDC_RECORDING_PREV);
    D::press(driver.waitFor(IDC_INSTRUCTIONS_PREV), IDC_INSTRUCTIONS_PREV);
    D::press(driver.waitFor(IDC_SPEAKER_NAME), IDC_NAME_CANCEL);
  });
  // There are two starts, one for each visit to the recording page.
  EXPECT_EQ(doubles::audioSideCalls().registrationStarts, 2);
  EXPECT_FALSE(guiInterface.registrationInProgress);
}

TEST_F(SpeakerWizardTest, AFullListOrACallRefusesTheWizardBeforeRegistrationMode) {
  struct Case {
    const char* what;
    int32_t speakers;
    uint8_t call;
    int textControl;
    const char* message;
  };
  const Case cases[] = {
      {"five entries", 5, 0, IDC_LIST_FULL_TEXT,
       "Number of allowed speakers has exceeded. You must  delete a speaker before adding a new one."},
      {"a call", 2, 1, IDC_DURING_CALL_TEXT,
       "Can't add a speaker during a call. Please finish the session first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Five names are set each time, then the count is overridden, so the call case refuses with a
    // count of 2 because of the call alone.
    setSpeakers(std::vector<std::string>{"Anybody", "A", "B", "C", "D"});
    guiInterface.configuration.speakerCount = c.speakers;
    waveLib.captureActive = c.call;
    runWhileModal([] { command(kAddSpeakerCommand); }, [&](D& driver) {
      HWND message = driver.waitFor(c.textControl);
      ASSERT_NE(message, nullptr);
      EXPECT_EQ(D::itemText(message, c.textControl), c.message);
      // The message is owned by the main window, because the wizard was refused before it opened.
      EXPECT_EQ(GetWindow(message, GW_OWNER), mainWindow);
      D::press(message, c.textControl + 1);
    });
    EXPECT_FALSE(guiInterface.registrationInProgress);
    EXPECT_NE(waveLib.driverLoopThreadHandle, nullptr);  // still running
  }
}

// The dialog is run twice for entry 2, "Bob": first with Cancel, which is the default button, then
// with OK.
TEST_F(SpeakerWizardTest, TheDeleteConfirmationCancelsOnEnterAndDeletesTheEntryShownOnOk) {
  setSpeakers({"Anybody", "Ann", "Bob"});
  for (const int button : {IDC_DELETE_CANCEL, IDC_DELETE_OK}) {
    SCOPED_TRACE(button);
    runWhileModal([] { command(kDeleteSpeakerCommand + 2); }, [&](D& driver) {
      HWND dialog = driver.waitFor(IDC_DELETE_NAME);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(D::text(dialog), "Alert");
      EXPECT_EQ(D::itemText(dialog, IDC_DELETE_LABEL), "Please confirm the deletion of");
      EXPECT_EQ(D::itemText(dialog, IDC_DELETE_NAME), "Bob");
      EXPECT_EQ(D::defaultButton(dialog), IDC_DELETE_CANCEL);
      // pendingDeleteSpeaker holds the entry's index while the dialog is open and is -1 after
      // either button.
      EXPECT_EQ(pendingDeleteSpeaker, 2);
      D::press(dialog, button);
    });
    EXPECT_EQ(pendingDeleteSpeaker, -1);
  }
  // Only the OK run deletes: the count drops from 3 to 2, and Ann is still at index 1.
  EXPECT_EQ(guiInterface.configuration.speakerCount, 2);
  EXPECT_STREQ(guiInterface.configuration.speakerNames[1], "Ann");
}

}  // namespace
