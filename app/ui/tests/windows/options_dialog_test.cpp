// The Options dialog in-process: it shows the record, and Save stores each control by its rule,
// byte for byte in the file, with the start-up entry program run only when its box changed.
#include <sstream>

#include "app/controller/configuration_file.h"
#include "app/ui/options_dialog_ids.h"
#include "window_driver.h"

namespace {

using D = DialogDriver;

bool checked(HWND dialog, int control) {
  // Only BST_CHECKED counts, so an indeterminate box reads as unchecked.
  return SendDlgItemMessageA(dialog, control, BM_GETCHECK, 0, 0) == BST_CHECKED;
}
void setCheck(HWND dialog, int control, bool on) {
  SendDlgItemMessageA(dialog, control, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}
// Returns CB_ERR when the list has no selection.
LRESULT selection(HWND dialog, int list) { return SendDlgItemMessageA(dialog, list, CB_GETCURSEL, 0, 0); }

class OptionsDialogTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The dialog runs the program under this name for the start-up entry. Each run writes a line
    // into the log named by the environment variable set below, and startupRuns reads those lines.
    std::filesystem::copy_file(PROFILE_BUILDER_STANDIN, bin("Talvenor_Oru_ChangeSURegistry.exe"));
    startupLog = (home.root() / "startup-entry.log").string();
    // Child processes inherit this variable, so the start-up entry program knows where to write.
    SetEnvironmentVariableA("TALVENOR_TEST_BUILDER_LOG", startupLog.c_str());

    // Every byte the dialog does not own keeps a pattern that shows if it is touched.
    loadBytes(guiInterface.configuration, validFile());
    ConfigurationImage& conf = guiInterface.configuration;
    conf.currentLanguage = 0;
    // Three names give the start-up speaker list four entries: Last Speaker at index 0, then one
    // per speaker.
    setSpeakers({"Anybody", "Ann", "Bob"});
    conf.startWithWindows = 0;
    conf.checkForNewVersion = 1;
    conf.filteringAtStart = 0;
    conf.recordingAtStart = 1;
    // The list index is the stored value plus one, so 1 shows at index 2. Index 0 (Last Speaker)
    // stores -1, and index 1 stores 0.
    conf.startupSpeaker = 1;
    // This name is not among the system's devices, so the audio-in list opens with nothing
    // selected.
    setConfigurationText(conf.audioInDevice, "A microphone that is gone");
    setConfigurationText(conf.audioOutDevice, "");
    folder = (home.root() / "recordings").string();
    std::filesystem::create_directory(folder);
    setConfigurationText(conf.recordingsFolder, folder);
    // 0 shows as High quality checked; choosing Standard stores 1.
    conf.recordingQuality = 0;
    conf.wavStereo = 1;
    conf.wavMono = 0;
    conf.mp3Stereo = 1;
    conf.mp3Mono = 0;
    // With no encoder the MP3 controls are disabled, though mp3Stereo stays checked. The empty
    // encoder texts below make the dialog show its defaults.
    conf.mp3EncoderAvailable = 0;
    setConfigurationText(conf.mp3EncoderPath, "");
    setConfigurationText(conf.mp3StereoArguments, "");
    setConfigurationText(conf.mp3MonoArguments, "");
    conf.noiseReduction = 1;
    conf.echoCancellation = 0;
    conf.incomingNoiseReduction = 0;
    conf.incomingEchoCancellation = 1;
    conf.noiseReductionAggressiveness = 2;
    conf.echoCancellationAggressiveness = 1;
    // With audio on, each Save restarts the driver loop once, as the counters below show.
    guiInterface.audioOn = 1;
  }
  void TearDown() override {
    // Cleared so later tests do not inherit the log path.
    SetEnvironmentVariableA("TALVENOR_TEST_BUILDER_LOG", nullptr);
    WindowTest::TearDown();
  }

  // Opens the dialog, lets change act on it and ends it with button.
  void run(const std::function<void(HWND)>& change, int button = IDC_OPT_SAVE) {
    // The Options command is issued first, and the driver acts on the dialog while its modal loop
    // runs. change always runs before the ending button is pressed.
    runWhileModal([] { command(kOptionsCommand); }, [&](D& driver) {
      HWND dialog = driver.waitFor(IDC_OPT_SAVE);
      ASSERT_NE(dialog, nullptr);
      change(dialog);
      D::press(dialog, button);
    });
  }

  // The start-up entry program's runs: its arguments, one line each.
  std::vector<std::string> startupRuns(DWORD waitMs) const {
    // Each run is a separate process, so its line may arrive late; the wait comes before reading.
    Sleep(waitMs);
    std::vector<std::string> runs;
    std::istringstream in(readFile(startupLog));
    // Keeps each line up to its last '|', so "a|b|c" becomes "a|b". A line without '|' is kept
    // whole.
    for (std::string line; std::getline(in, line);) runs.push_back(line.substr(0, line.rfind('|')));
    return runs;
  }

  std::string folder;
  std::string startupLog;
};

TEST_F(OptionsDialogTest, OpensWithTheRecordAndTheEncoderDefaults) {
  run([&](HWND dialog) {
    EXPECT_EQ(D::text(dialog), "Options");
    EXPECT_EQ(D::itemText(dialog, IDC_OPT_STARTUP_GROUP), "StartUp");
    EXPECT_EQ(D::itemText(dialog, IDC_OPT_CHECK_NEW_VERSION), "Check if a new version is available");
    EXPECT_FALSE(checked(dialog, IDC_OPT_START_WITH_WINDOWS));
    EXPECT_TRUE(checked(dialog, IDC_OPT_CHECK_NEW_VERSION));
    EXPECT_FALSE(checked(dialog, IDC_OPT_FILTERING_AT_START));
    EXPECT_TRUE(checked(dialog, IDC_OPT_RECORDING_AT_START));
    EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_OPT_STARTUP_SPEAKER, CB_GETCOUNT, 0, 0), 4);
    // The stored startupSpeaker of 1 selects index 2.
    EXPECT_EQ(selection(dialog, IDC_OPT_STARTUP_SPEAKER), 2);
    char entry[64] = {};
    SendDlgItemMessageA(dialog, IDC_OPT_STARTUP_SPEAKER, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(entry));
    EXPECT_STREQ(entry, "Last Speaker");
    EXPECT_EQ(selection(dialog, IDC_OPT_AUDIO_IN), CB_ERR);  // the stored device is not listed
    EXPECT_EQ(D::itemText(dialog, IDC_OPT_LIBRARY_PATH), folder);
    EXPECT_FALSE(checked(dialog, IDC_OPT_QUALITY_STANDARD));
    EXPECT_TRUE(checked(dialog, IDC_OPT_QUALITY_HIGH));
    EXPECT_TRUE(checked(dialog, IDC_OPT_MP3_STEREO));  // kept while disabled
    for (int control : {IDC_OPT_MP3_STEREO, IDC_OPT_MP3_MONO, IDC_OPT_ENCODER_PATH,
                        IDC_OPT_STEREO_ARGS, IDC_OPT_MONO_ARGS}) {
      EXPECT_FALSE(D::enabled(dialog, control)) << control;
    }
    // With the stored path empty, the dialog shows lame.exe in the home directory.
    EXPECT_EQ(D::itemText(dialog, IDC_OPT_ENCODER_PATH), std::string(homeDirectory) + "lame.exe");
    EXPECT_EQ(D::itemText(dialog, IDC_OPT_STEREO_ARGS), "-h");
    EXPECT_EQ(D::itemText(dialog, IDC_OPT_MONO_ARGS), "-h -m m");
    EXPECT_TRUE(checked(dialog, IDC_OPT_NOISE_REDUCTION));
    EXPECT_TRUE(checked(dialog, IDC_OPT_INCOMING_ECHO_CANCELLATION));
    EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_OPT_NOISE_AGGRESSIVENESS, TBM_GETPOS, 0, 0), 2);
    EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_OPT_ECHO_AGGRESSIVENESS, TBM_GETPOS, 0, 0), 1);
    // The echo level runs from 0 to 2.
    EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_OPT_ECHO_AGGRESSIVENESS, TBM_GETRANGEMAX, 0, 0), 2);
    EXPECT_EQ(D::defaultButton(dialog), IDC_OPT_SAVE);
    // Keeps a picture of the dialog as opened.
    keepPicture(captureWindow(dialog), "options_dialog");
  }, IDC_OPT_CANCEL);
  // Cancel writes no configuration file.
  EXPECT_FALSE(exists(kConfigurationFileName));
}

TEST_F(OptionsDialogTest, SaveStoresEachControlByItsRule) {
  using Conf = ConfigurationImage;
  struct Case {
    const char* what;
    std::function<void(Conf&)> before;  // the record as the dialog opens
    std::function<void(HWND)> change;   // what the user does
    std::function<void(Conf&)> after;   // what Save changes in the record
  };
  // These are the texts the dialog shows for empty encoder fields. Save stores what is shown, so
  // most cases expect them.
  const auto encoderDefaults = [&](Conf& conf) {
    setConfigurationText(conf.mp3EncoderPath, std::string(homeDirectory) + "lame.exe");
    setConfigurationText(conf.mp3StereoArguments, "-h");
    setConfigurationText(conf.mp3MonoArguments, "-h -m m");
  };
  const Case cases[] = {
      {"nothing changed: the shown encoder defaults are stored", [](Conf&) {}, [](HWND) {},
       [&](Conf& conf) { encoderDefaults(conf); }},
      {"every format unchecked gives WAV stereo",
       [](Conf& conf) { conf.mp3Stereo = 0; },
       [](HWND dialog) { setCheck(dialog, IDC_OPT_WAV_STEREO, false); },
       [&](Conf& conf) { conf.mp3Stereo = 0; encoderDefaults(conf); }},
      {"the encoder box unchecked clears both MP3 formats",
       [](Conf& conf) { conf.mp3EncoderAvailable = 1; conf.mp3Mono = 1; },
       [](HWND dialog) {
         setCheck(dialog, IDC_OPT_HAVE_ENCODER, false);
         // BM_SETCHECK sends no click notification; the press gives the dialog one, so it reacts
         // to the box.
         D::press(dialog, IDC_OPT_HAVE_ENCODER);
       },
       [&](Conf& conf) {
         conf.mp3EncoderAvailable = 0;
         conf.mp3Stereo = 0;
         conf.mp3Mono = 0;
         encoderDefaults(conf);
       }},
      {"Last Speaker, standard quality, other texts and levels",
       [](Conf&) {},
       [](HWND dialog) {
         // Index 0 is Last Speaker, stored as -1.
         SendDlgItemMessageA(dialog, IDC_OPT_STARTUP_SPEAKER, CB_SETCURSEL, 0, 0);
         setCheck(dialog, IDC_OPT_QUALITY_STANDARD, true);
         setCheck(dialog, IDC_OPT_QUALITY_HIGH, false);
         setCheck(dialog, IDC_OPT_ECHO_CANCELLATION, true);
         setCheck(dialog, IDC_OPT_CHECK_NEW_VERSION, false);
         D::type(dialog, IDC_OPT_ENCODER_PATH, "C:\\enc\\lame.exe");
         // 300 characters are typed, but only 254 are stored.
         D::type(dialog, IDC_OPT_MONO_ARGS, std::string(300, 'a'));
         // Moving the noise slider to 0 stores an aggressiveness of 0.
         SendDlgItemMessageA(dialog, IDC_OPT_NOISE_AGGRESSIVENESS, TBM_SETPOS, TRUE, 0);
       },
       [&](Conf& conf) {
         // The stereo arguments keep the shown default, since only the path and the mono arguments
         // were retyped.
         setConfigurationText(conf.mp3StereoArguments, "-h");
         conf.startupSpeaker = -1;
         conf.recordingQuality = 1;
         conf.echoCancellation = 1;
         conf.checkForNewVersion = 0;
         setConfigurationText(conf.mp3EncoderPath, "C:\\enc\\lame.exe");
         setConfigurationText(conf.mp3MonoArguments, std::string(254, 'a'));
         conf.noiseReductionAggressiveness = 0;
       }},
      {"the any-speaker entry stores 0; a new folder is created",
       [](Conf&) {},
       [&](HWND dialog) {
         // Index 1, the first named entry, stores 0.
         SendDlgItemMessageA(dialog, IDC_OPT_STARTUP_SPEAKER, CB_SETCURSEL, 1, 0);
         // Neither folder exists yet; Save creates them and stores the new path.
         D::type(dialog, IDC_OPT_LIBRARY_PATH, folder + "\\calls\\2026");
       },
       [&](Conf& conf) {
         encoderDefaults(conf);
         conf.startupSpeaker = 0;
         setConfigurationText(conf.recordingsFolder, folder + "\\calls\\2026");
       }},
      {"a folder that cannot be created keeps the old one, the rest is stored",
       [](Conf&) {},
       [&](HWND dialog) {
         // A file named "file" makes the folders below it impossible to create, so the old
         // recordings folder is kept.
         std::ofstream(folder + "\\file") << "x";
         D::type(dialog, IDC_OPT_LIBRARY_PATH, folder + "\\file\\sub");
         setCheck(dialog, IDC_OPT_NOISE_REDUCTION, false);
       },
       [&](Conf& conf) {
         encoderDefaults(conf);
         conf.noiseReduction = 0;
       }},
  };
  // Every case starts from this snapshot of the record as SetUp left it.
  const Bytes opened = bytesOf(guiInterface.configuration);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loadBytes(guiInterface.configuration, opened);
    c.before(guiInterface.configuration);
    Conf expected = guiInterface.configuration;
    c.after(expected);
    // Removing the file means its bytes can only come from this case's Save.
    std::filesystem::remove(bin(kConfigurationFileName));
    // The audio counters are reset so that each case counts only its own calls.
    doubles::resetAudioSide();
    run(c.change);
    // firstDifference returns -1 when the bytes are identical. Both the record in memory and the
    // file written must match the expected record.
    EXPECT_EQ(firstDifference(bytesOf(guiInterface.configuration), bytesOf(expected)), -1);
    EXPECT_EQ(firstDifference(fileBytes(kConfigurationFileName), bytesOf(expected)), -1);
    // Each Save restarts the driver loop once and stores the recording parameters once.
    EXPECT_EQ(doubles::audioSideCalls().driverLoopStarts, 1);
    EXPECT_EQ(doubles::audioSideCalls().recordingParameterStores, 1);
  }
  // Waits 300 ms first, so that even a late start-up run would still be seen.
  EXPECT_TRUE(startupRuns(300).empty());  // the start-up box never changed
}

TEST_F(OptionsDialogTest, TheStartUpEntryProgramRunsOnlyWhenItsBoxChanged) {
  run([](HWND dialog) { setCheck(dialog, IDC_OPT_START_WITH_WINDOWS, true); });
  EXPECT_EQ(guiInterface.configuration.startWithWindows, 1);
  // The first line is waited for before the second Save, so the lines come in the order of the
  // runs.
  ASSERT_TRUE(D::waitUntil([&] { return !readFile(startupLog).empty(); }));
  run([](HWND dialog) { setCheck(dialog, IDC_OPT_START_WITH_WINDOWS, false); });
  EXPECT_EQ(guiInterface.configuration.startWithWindows, 0);
  // Each run is a process of its own that the program does not wait for: its line is waited for.
  ASSERT_TRUE(D::waitUntil([&] { return startupRuns(0).size() >= 2; }));
  // Checking the box passes the program path and "hidden"; unchecking passes empty fields, which
  // the trimmed line shows as a lone '|'.
  EXPECT_EQ(startupRuns(0), (std::vector<std::string>{
                                std::string(homeDirectory) + "Talvenor_Oru.exe|hidden", "|"}));
}

TEST_F(OptionsDialogTest, EscapeIsIgnoredAndCancelOrTheCloseBoxStoreNothing) {
  const Bytes before = bytesOf(guiInterface.configuration);
  run([](HWND dialog) {
    setCheck(dialog, IDC_OPT_NOISE_REDUCTION, false);
    // IDCANCEL is what Escape produces; the dialog must stay open after it, and the Cancel button
    // then ends it.
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    Sleep(200);
    EXPECT_TRUE(IsWindowVisible(dialog));
  }, IDC_OPT_CANCEL);
  runWhileModal([] { command(kOptionsCommand); }, [](D& driver) {
    HWND dialog = driver.waitFor(IDC_OPT_SAVE);
    ASSERT_NE(dialog, nullptr);
    setCheck(dialog, IDC_OPT_NOISE_REDUCTION, false);
    // The close box ends the dialog without storing, even though a box was changed.
    PostMessageA(dialog, WM_CLOSE, 0, 0);
  });
  // The record is unchanged and no file exists. No Save ran, so the driver loop was never
  // restarted.
  EXPECT_EQ(firstDifference(bytesOf(guiInterface.configuration), before), -1);
  EXPECT_FALSE(exists(kConfigurationFileName));
  EXPECT_EQ(doubles::audioSideCalls().driverLoopStarts, 0);
}

}  // namespace
