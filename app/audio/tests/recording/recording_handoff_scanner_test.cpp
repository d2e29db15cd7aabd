// The recording scanner hands a finished call to the converter's stand-in: the exact parameter
// string, the recordings folder as working folder, idle priority; a call still growing, a call
// without all its files and a call with too many files are not handed over.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/audio/recording_handoff.h"
#include "app/audio/tests/command_line_words.h"
#include "app/controller/gui_interface.h"
#include "testsupport/audio/controller_double.h"
#include "testsupport/audio/scaled_clock.h"
#include "testsupport/error_log_home.h"
#include "testsupport/unix_links/unix_links.h"

namespace fs = std::filesystem;

namespace {

class RecordingScannerTest : public ::testing::Test {
 protected:
  // Each test gets a fresh controller double and a recordings folder under the error-log home; the
  // configuration mixes the mono and stereo flags so the command line shows which setting lands in
  // which word.
  void SetUp() override {
    doubles::resetController();
    sim::scaledClock().reset(100.0);  // the scanner's 10 s pauses take 0.1 s
    folder = home.root() / "recordings";
    fs::create_directories(folder);
    fs::copy_file(CONVERTER_STANDIN, home.bin() / "Talvenor_Oru_BuildWaveMp.exe");
    SetEnvironmentVariableA("ORU_TEST_CONVERTER_LOG", (home.root() / "converter.log").string().c_str());
    ConfigurationImage& configuration = guiInterface.configuration;
    std::snprintf(configuration.recordingsFolder, kTextBytes, "%s", folder.string().c_str());
    std::snprintf(configuration.mp3EncoderPath, kTextBytes, "C:\\Tools\\enc.exe");
    std::snprintf(configuration.mp3StereoArguments, kTextBytes, "-b 128");
    // The quotes in the mono arguments must reach the converter as typed, as the expected words in
    // the first test check.
    std::snprintf(configuration.mp3MonoArguments, kTextBytes, "-b \"64\"");
    configuration.wavStereo = 1;
    configuration.mp3Stereo = 1;
    configuration.mp3Mono = 0;
    // With wavStereo, mp3Stereo and mp3Mono as 1, 1, 0 and wavMono as 1, the received words carry
    // the first three as the fourth to sixth words and wavMono as the last.
    configuration.wavMono = 1;
  }

  // Writes a finished call: 320 bytes for each side and an empty marker named by the rate in kHz,
  // such as "Alice_1.8".
  void writeCall(const std::string& base, const std::string& rate) const {
    std::ofstream(folder / (base + ".mic"), std::ios::binary) << std::string(320, 'm');
    std::ofstream(folder / (base + ".spk"), std::ios::binary) << std::string(320, 's');
    std::ofstream(folder / (base + "." + rate), std::ios::binary);
  }

  // With no log yet the vector is empty, which is how the tests see that nothing was handed over;
  // a trailing carriage return is cut so lines ending in CRLF compare equal.
  std::vector<std::string> converterRuns() const {
    std::vector<std::string> runs;
    std::ifstream log(home.root() / "converter.log");
    for (std::string line; std::getline(log, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      runs.push_back(line);
    }
    return runs;
  }

  // The folder with a trailing backslash, the form the converter receives as its first word.
  std::string folderText() const { return folder.string() + "\\"; }

  ErrorLogHome home;
  fs::path folder;
};

TEST_F(RecordingScannerTest, AFinishedCallIsHandedOverWithItsExactLineAtIdlePriority) {
  // The base holds a dot and digits of its own, so each of the call's file names carries two dots.
  writeCall("Dr.8ball_2", "16");
  ASSERT_TRUE(processSingleCallRecordingFiles(folderText(), {"Dr.8ball_2", 16000}));
  const std::vector<std::string> runs = converterRuns();
  ASSERT_EQ(runs.size(), 1u);
  const std::string expected = buildWaveMpArguments(folderText(), {"Dr.8ball_2", 16000}, guiInterface.configuration);
  EXPECT_EQ(runs[0].substr(0, runs[0].find('|')), std::to_string(IDLE_PRIORITY_CLASS));
  const size_t second = runs[0].find('|', runs[0].find('|') + 1);
  // The working folder is the text between the first and second '|', compared without regard to
  // letter case.
  EXPECT_EQ(_stricmp(runs[0].substr(runs[0].find('|') + 1, second - runs[0].find('|') - 1).c_str(),
                     folder.string().c_str()), 0) << runs[0];
  const std::string commandLine = runs[0].substr(second + 1);
  // Only the end is compared; what comes before the arguments is not fixed by this test.
  EXPECT_EQ(commandLine.substr(commandLine.size() - expected.size()), expected);
  const std::vector<std::string> received = {folderText(), "Dr.8ball_2", "16000", "1", "1", "0",
                                             "C:\\Tools\\enc.exe", "-b 128", "-b \"64\"", "1"};
  EXPECT_EQ(argumentsOf(commandLine), received);
}

TEST_F(RecordingScannerTest, ACallStillGrowingOrIncompleteIsNotHandedOver) {
  writeCall("Alice_1", "8");
  // A second thread appends two bytes to the .mic file every 5 ms, so its size keeps changing
  // while the call is checked.
  std::atomic<bool> recording{true};
  std::thread recorder([&] {
    while (recording) {
      std::ofstream(folder / "Alice_1.mic", std::ios::binary | std::ios::app) << "xx";
      Sleep(5);
    }
  });
  EXPECT_FALSE(processSingleCallRecordingFiles(folderText(), {"Alice_1", 8000}));
  recording = false;
  recorder.join();

  writeCall("Bob_1", "8");
  fs::remove(folder / "Bob_1.spk");
  EXPECT_FALSE(processSingleCallRecordingFiles(folderText(), {"Bob_1", 8000}));
  EXPECT_TRUE(converterRuns().empty());
  // Neither refusal is reported as an error, unlike the ten-file case below.
  EXPECT_TRUE(home.entries().empty());
}

TEST_F(RecordingScannerTest, ACallWithTenFilesIsReportedAndNeverHandedOver) {
  writeCall("Carol_4", "8");
  // The three files of the call and these seven make ten files sharing the prefix "Carol_4.".
  for (const char* extension : {"wav", "mp3", "tmp", "a", "b", "c", "d"}) {
    std::ofstream(folder / (std::string("Carol_4.") + extension));
  }
  EXPECT_FALSE(processSingleCallRecordingFiles(folderText(), {"Carol_4", 8000}));
  EXPECT_TRUE(home.has("ERROR in processSingleCallRecordingFiles, too many files with same prefix Carol_4. 9"));
  EXPECT_TRUE(converterRuns().empty());
}

TEST_F(RecordingScannerTest, APassFindsTheCallOfItsRateInAFolderSetWithoutSeparator) {
  writeCall("Dave_1", "8");
  scanRecordingsOnce(false);  // the 16 kHz pass does not see it
  EXPECT_TRUE(converterRuns().empty());
  // The 8 kHz pass sees the ".8" marker; the folder was configured without a trailing separator,
  // yet the first word received ends in one.
  scanRecordingsOnce(true);
  const std::vector<std::string> runs = converterRuns();
  ASSERT_EQ(runs.size(), 1u);
  const std::vector<std::string> received = argumentsOf(runs[0].substr(runs[0].find('|', runs[0].find('|') + 1) + 1));
  ASSERT_EQ(received.size(), 10u);
  EXPECT_EQ(received[0], folderText());
  EXPECT_EQ(received[1], "Dave_1");
  EXPECT_EQ(received[2], "8000");
}

// Any user may empty the recordings folder and turn it into a link: a pass then neither lists
// nor hands over the calls of the folder it points to, and says why, once.
TEST_F(RecordingScannerTest, ARecordingsFolderThatIsALinkIsNotEntered) {
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  for (const char* name : {"Erin_1.mic", "Erin_1.spk", "Erin_1.8"}) std::ofstream(outside / name) << name;
  // The recordings folder is replaced by a link to a folder holding a finished 8 kHz call.
  ASSERT_TRUE(linkFolderTo(folder.string(), outside.string()));
  scanRecordingsOnce(true);
  // Two passes, yet the reason is logged only once, as the count below checks.
  scanRecordingsOnce(true);
  // Handing the call over directly through the link's path is refused as well.
  EXPECT_FALSE(processSingleCallRecordingFiles(folderText(), {"Erin_1", 8000}));
  ASSERT_TRUE(removeFolderLink(folder.string()));
  EXPECT_TRUE(converterRuns().empty());
  // The files behind the link are left as they were.
  for (const char* name : {"Erin_1.mic", "Erin_1.spk", "Erin_1.8"}) EXPECT_EQ(readFile(outside / name), name);
  EXPECT_EQ(home.count("ERROR in lookForRecordingFilesThread, Recordings folder is a link - not entered: " +
                       folderText()),
            1)
      << ::testing::PrintToString(home.entries());
}

}  // namespace
