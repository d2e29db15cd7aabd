// The call recorder: file sets and their numbers, silence that keeps both files in step with the
// clock, the delayed stop and its continuation, refused starts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "app/audio/recording.h"
#include "app/controller/gui_interface.h"
#include "testsupport/audio/controller_double.h"
#include "testsupport/audio/main_window_thread.h"
#include "testsupport/audio/scaled_clock.h"
#include "testsupport/error_log_home.h"

namespace fs = std::filesystem;

namespace {

class RecordingTest : public ::testing::Test {
 protected:
  // Each test starts from a held clock, which moves only through advance, and a Recording rebuilt
  // in place on the global, so no set, number or pending stop carries over from the test before.
  void SetUp() override {
    doubles::resetController();
    sim::scaledClock().reset();
    sim::scaledClock().holdTime();
    folder = log.root() / "recordings";
    fs::create_directories(folder);
    configure(folder.string(), "Anne", 0);
    recording.~Recording();
    new (&recording) Recording();
    recording.init();
    recording.storeNewParameters();
  }

  void TearDown() override {
    // With pendingStop cleared, calling executeDelayedStop directly closes whatever set is still
    // open before the mutexes are closed and the next test rebuilds the object.
    recording.pendingStop = 0;
    recording.executeDelayedStop();
    for (HANDLE mutex : {recording.paramsMutex, recording.micMutex, recording.spkMutex}) {
      CloseHandle(mutex);
    }
  }

  // Quality 0 records at 16,000 Hz and 1 at 8,000 Hz, as the cases below show; the speaker goes
  // into slot 1, which becomes the current one.
  static void configure(const std::string& recordings, const char* speaker, uint8_t standard) {
    ConfigurationImage& configuration = guiInterface.configuration;
    std::strcpy(configuration.recordingsFolder, recordings.c_str());
    std::strcpy(configuration.speakerNames[1], speaker);
    configuration.recordingQuality = standard;
    guiInterface.currentSpeaker = 1;
  }

  // Writes `ms` milliseconds of a non-zero sample to one side, after `ms` of clock time.
  static void play(bool mic, int ms) {
    // The clock moves first, so the frame arrives ms late; each sample is 2 bytes, e.g. 10 ms at
    // 16,000 Hz is 160 samples or 320 bytes, all 7 so that only inserted silence is zero.
    sim::scaledClock().advance(static_cast<DWORD>(ms));
    const std::vector<uint8_t> audio(static_cast<size_t>(ms * 2 * recording.frequency / 1000), 7);
    if (mic) {
      recording.writeMicData(audio.data(), static_cast<int32_t>(audio.size()));
    } else {
      recording.writeSpkData(audio.data(), static_cast<int32_t>(audio.size()));
    }
  }

  std::string content(const std::string& name) const {
    // Both files are flushed so the bytes read from disk include everything written so far.
    fflush(recording.fpMic);
    fflush(recording.fpSpk);
    return readFile(folder / name);
  }

  // Bytes of leading zeros of a file's content.
  static size_t leadingZeros(const std::string& bytes) {
    const size_t first = bytes.find_first_not_of('\0');
    // An empty or all-zero file counts as all zeros.
    return first == std::string::npos ? bytes.size() : first;
  }

  ErrorLogHome log;
  MainWindowThread window;
  fs::path folder;
};

}  // namespace

TEST_F(RecordingTest, FreshSetHasBothFilesAndTheRateMarker) {
  const struct {
    uint8_t standard;
    const char* marker;
    int32_t frequency;
  } cases[] = {{1, "Anne_1.8", 8000}, {0, "Anne_2.16", 16000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    guiInterface.configuration.recordingQuality = c.standard;
    recording.storeNewParameters();  // the numbers restart; the second set finds number 1 taken
    ASSERT_TRUE(recording.start());
    EXPECT_EQ(recording.frequency, c.frequency);
    EXPECT_TRUE(fs::exists(folder / c.marker));
    // A first frame 1 s after the start follows 100 blocks of 10 ms silence.
    play(true, 1000);
    play(false, 20);
    const std::string base = std::string(c.marker).substr(0, std::string(c.marker).find('.'));
    const std::string mic = content(base + ".mic");
    // At 16,000 Hz: 32,000 bytes of silence for the 1 s lag plus 32,000 bytes of audio, 64,000 in
    // all.
    EXPECT_EQ(mic.size(), static_cast<size_t>(2 * c.frequency * 2));
    EXPECT_EQ(leadingZeros(mic), static_cast<size_t>(2 * c.frequency));
    // The far end arrives 1,020 ms after the start, so 102 blocks: 32,640 bytes at 16,000 Hz,
    // 16,320 at 8,000 Hz.
    EXPECT_EQ(leadingZeros(content(base + ".spk")), static_cast<size_t>(2 * c.frequency) * 102 / 100);
    EXPECT_EQ(fs::file_size(folder / c.marker), 0u);
    recording.executeDelayedStop();
  }
}

TEST_F(RecordingTest, SilenceFillsOnlyLagsBeyond200Milliseconds) {
  const struct {
    int gap;
    uint64_t zeroBlocks;
  } cases[] = {{200, 0}, {210, 21}, {0, 0}};
  // A lag of exactly 200 ms inserts nothing, while 210 ms fills the whole lag, 21 blocks of 320
  // bytes, not only the 10 ms beyond the limit; each case closes the set and starts afresh, so
  // micBytes counts from zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    recording.executeDelayedStop();
    ASSERT_TRUE(recording.start());
    sim::scaledClock().advance(static_cast<DWORD>(c.gap));
    const uint8_t sample[2] = {1, 1};
    recording.writeMicData(sample, 2);
    EXPECT_EQ(recording.micBytes, c.zeroBlocks * 320 + 2);
  }
  // Odd counts are refused whole.
  const uint64_t before = recording.micBytes;
  const uint8_t odd[3] = {1, 2, 3};
  recording.writeMicData(odd, 3);
  EXPECT_EQ(recording.micBytes, before);
  EXPECT_TRUE(log.has("ERROR in Recording::writeMicData, got non-aligned number of bytes"));
}

TEST_F(RecordingTest, ClockSetBackOrForwardInsertsNothing) {
  ASSERT_TRUE(recording.start());
  play(true, 100);
  for (int64_t shift : {-3600000LL, 3600000LL}) {
    // After the wall clock jumps an hour back or forward, a frame 10 ms later still adds only its
    // own 320 bytes, so the lag is not measured on the wall clock.
    sim::scaledClock().shiftWallClock(shift);
    const uint64_t before = recording.micBytes;
    play(true, 10);
    EXPECT_EQ(recording.micBytes - before, 320u);
  }
}

TEST_F(RecordingTest, StartWithin500MillisecondsContinuesTheSet) {
  ASSERT_TRUE(recording.start());
  play(true, 100);
  recording.stop();
  // Once stopped, the set waits for its delayed close but refuses writes.
  EXPECT_FALSE(recording.micReady);
  recording.writeMicData(reinterpret_cast<const uint8_t*>("ab"), 2);
  EXPECT_TRUE(log.has("ERROR in Recording::writeMicData, Mic file is not ready for writting"));

  sim::scaledClock().advance(300);
  // 300 ms after the stop lies within the 500 ms delay, so the start continues Anne_1.
  ASSERT_TRUE(recording.start());
  EXPECT_EQ(recording.fileCount, 2);  // no new number taken
  play(true, 10);
  const std::string mic = content("Anne_1.mic");
  // 100 ms of audio, then silence for the 310 ms since it (31 blocks), then the new frame.
  EXPECT_EQ(mic.size(), 3200u + 31 * 320 + 320);
  EXPECT_EQ(leadingZeros(mic.substr(3200)), 31u * 320);
  EXPECT_FALSE(fs::exists(folder / "Anne_2.mic"));
}

TEST_F(RecordingTest, LateStartBeforeTheTimerOpensTheNextSet) {
  ASSERT_TRUE(recording.start());
  recording.stop();
  // 700 ms of held clock pass at once, beyond the delay, before the stop's timer has fired; the
  // start itself opens set 2.
  sim::scaledClock().advance(700);
  ASSERT_TRUE(recording.start());
  EXPECT_TRUE(fs::exists(folder / "Anne_2.mic"));
  EXPECT_TRUE(fs::exists(folder / "Anne_2.16"));
  // The timer of the first stop was killed: the second set stays open.
  Sleep(800);
  EXPECT_NE(recording.fpMic, nullptr);
}

TEST_F(RecordingTest, StopWithoutStartClosesTheSetAfterTheDelay) {
  ASSERT_TRUE(recording.start());
  recording.stop();
  recording.stop();
  EXPECT_EQ(log.count("ERROR in Recording::stop, pending stop exists"), 1);
  // Waits up to 2 s, 100 polls of 20 ms, for the window thread to run the delayed stop.
  for (int i = 0; i < 100 && recording.pendingStop; ++i) Sleep(20);
  EXPECT_FALSE(recording.pendingStop);
  EXPECT_EQ(recording.fpMic, nullptr);
  EXPECT_EQ(recording.fpSpk, nullptr);
  EXPECT_EQ(recording.fpMarker, nullptr);
}

TEST_F(RecordingTest, EveryNameOfACallNumberMakesTheStartSkipIt) {
  const char* const names[] = {"Anne_1.mic",      "Anne_1.spk",      "Anne_1.wav",
                               "Anne_1.mp3",      "Anne_1-mono.mp3", "Anne_1.tmp",
                               "Anne_1-mono.wav", "Anne_1.16"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // Only this one name is in the folder and the numbering restarts each round, so this file
    // alone makes the start skip number 1.
    std::ofstream(folder / name).put('x');
    recording.storeNewParameters();
    ASSERT_TRUE(recording.start());
    EXPECT_TRUE(fs::exists(folder / "Anne_2.16"));
    recording.executeDelayedStop();
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
  }
}

TEST_F(RecordingTest, RefusedStartsOpenNothing) {
  const std::string missing = (folder / "missing").string();
  // A folder that fits the setting but leaves no room for "\\Anne_1.mic".
  const std::string longFolder =
      folder.string() + "\\" + std::string(250 - folder.string().size() - 1, 'f');
  // The long folder, backslash and filler included, is exactly 250 characters; the missing folder
  // makes opening the .mic file fail.
  const struct {
    std::string folder;
    uint8_t standard;
    std::string message;
  } cases[] = {
      {missing, 0, "ERROR in Recording::start, Unable to open file " + missing + "\\Anne_1.mic"},
      {longFolder, 0, "ERROR in Recording::start, Recording file name too long: " + longFolder +
                          "\\Anne"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    configure(c.folder, "Anne", c.standard);
    recording.storeNewParameters();
    EXPECT_FALSE(recording.start());
    EXPECT_TRUE(log.has(c.message)) << ::testing::PrintToString(log.entries());
    EXPECT_EQ(recording.fpMic, nullptr);
    EXPECT_FALSE(recording.micReady);
  }
  // A rate other than 8,000 or 16,000 Hz.
  configure(folder.string(), "Anne", 0);
  recording.storeNewParameters();
  // Set after storeNewParameters, this rate bypasses the quality setting.
  recording.newFrequency = 11025;
  EXPECT_FALSE(recording.start());
  EXPECT_TRUE(log.has("ERROR in Recording::start, Unsupported recording rate 11025"));
  // The refused rate leaves the folder empty, marker included.
  EXPECT_TRUE(fs::is_empty(folder));
}

namespace {

// Fills the C runtime's table of open streams but for `free` places, so that a start opens only
// that many of its three files.
class FullStreamTable {
 public:
  // Opens the file until fopen fails, the table then being full, and closes `free` of those
  // streams again; the destructor gives back the rest.
  FullStreamTable(const fs::path& file, int free) {
    while (std::FILE* stream = std::fopen(file.string().c_str(), "rb")) held_.push_back(stream);
    for (int i = 0; i < free && !held_.empty(); ++i) {
      std::fclose(held_.back());
      held_.pop_back();
    }
  }
  ~FullStreamTable() {
    for (std::FILE* stream : held_) std::fclose(stream);
  }

 private:
  std::vector<std::FILE*> held_;
};

}  // namespace

TEST_F(RecordingTest, StartThatCannotOpenEveryFileRemovesWhatItMade) {
  const fs::path filler = log.root() / "filler";
  std::ofstream(filler) << "x";
  for (int free : {1, 2}) {  // the ".spk" file fails, then the marker
    SCOPED_TRACE(free);
    {
      const FullStreamTable table(filler, free);
      EXPECT_FALSE(recording.start());
    }
    EXPECT_EQ(recording.fpMic, nullptr);
    EXPECT_FALSE(recording.micReady);
    // Whatever the failed start made, the .mic file and with two free places the .spk file too, is
    // gone again.
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

TEST_F(RecordingTest, ParametersChangeOnlyAtTheNextFreshSet) {
  ASSERT_TRUE(recording.start());
  recording.stop();
  configure(folder.string(), "Bert", 1);
  recording.storeNewParameters();
  // The continuation keeps the set's speaker and rate although new parameters were stored.
  ASSERT_TRUE(recording.start());  // continuation
  EXPECT_STREQ(recording.prefix, "Anne");
  EXPECT_EQ(recording.frequency, 16000);
  recording.stop();
  // 600 ms passes the delay, so this start opens a fresh set as Bert_1 at 8,000 Hz.
  sim::scaledClock().advance(600);
  ASSERT_TRUE(recording.start());
  EXPECT_STREQ(recording.prefix, "Bert");
  EXPECT_TRUE(fs::exists(folder / "Bert_1.8"));
}
