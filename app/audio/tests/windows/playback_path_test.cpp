// The playback path against the simulated speaker: the ring's audio in whole blocks of 500 bytes,
// the device's reserve at the start and after a dry-out, the read side's wrap, a stop while
// blocks still play, a stuck output thread, a failed start and a sound file played through the
// same path.
#include "audio_fixture.h"
#include "app/audio/seam/wave_api.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace fs = std::filesystem;

namespace {

constexpr double kClockScale = 10;

class PlaybackPathTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    setSpeakers(sim::SimulatedWaveDevice{"Speakers", sim::everyMonoFormat()});
    configureDevices("Mic", "Speakers");
    sim::scaledClock().reset(kClockScale);
    ASSERT_TRUE(wave->init());
    wave->driverSpeakerFormat = sim::pcmFormat(8000, 16);
    wave->fillOutWaveHeader(8000, 1, 1);
  }

  void TearDown() override {
    devices().reset();
    AudioTest::TearDown();
  }

  void setSpeakers(const sim::SimulatedWaveDevice& speakers) {
    devices().setOutputDevices({{"Talvenor Virtual Speaker", sim::everyMonoFormat()}, speakers});
  }

  // Appends bytes to the ring as the far-end side does, and wakes the output thread.
  void appendToRing(const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) {
      wave->speakerRing[wave->speakerRingWrite] = byte;
      wave->speakerRingWrite = (wave->speakerRingWrite + 1) % wave->speakerRingCapacity;
    }
    WaitForSingleObject(wave->speakerRingMutex, INFINITE);
    wave->speakerRingFilled += static_cast<int32_t>(bytes.size());
    ReleaseMutex(wave->speakerRingMutex);
    SetEvent(wave->outputDataEvent);
  }

  static std::vector<uint8_t> pattern(size_t length, int seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed);
    return bytes;
  }

  // Waits (at most ten real seconds) until `ready` holds.
  static bool waitFor(const std::function<bool()>& ready) {
    for (int i = 0; i < 1000 && !ready(); ++i) Sleep(10);
    return ready();
  }

  // Waits until the output thread has begun two more waits for its event: the pass between
  // them saw the ring and the device as the test left them.
  void awaitOutputThreadLook() const {
    const int waits = sim::scaledClock().waitsOn(wave->outputDataEvent);
    ASSERT_TRUE(waitFor([&] { return sim::scaledClock().waitsOn(wave->outputDataEvent) >= waits + 2; }));
  }

  void expectStopped() const {
    EXPECT_EQ(wave->outputThreadHandle, nullptr);
    EXPECT_EQ(wave->waveOut, nullptr);
    EXPECT_EQ(wave->channelInitialised[1], 0);
    EXPECT_EQ(sim::simulatedWaveDevices().openDevices(false), 0);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
  }
};

}  // namespace

TEST_F(PlaybackPathTest, RingAudioReachesTheSpeakerInWholeBlocks) {
  ASSERT_TRUE(wave->startSpeaker(false));
  EXPECT_EQ(wave->speakerReady, 1);
  EXPECT_EQ(wave->channelInitialised[1], 1);
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
  EXPECT_EQ(devices().opens(false).back().deviceId, 1u);

  const std::vector<uint8_t> audio = pattern(1000, 5);
  appendToRing({audio.begin(), audio.begin() + 499});
  awaitOutputThreadLook();
  EXPECT_EQ(devices().writtenBlocks(), 0);  // 499 bytes are not a block
  appendToRing({audio.begin() + 499, audio.end()});
  ASSERT_TRUE(waitFor([&] { return devices().speakerBytes().size() >= 1000; }));
  EXPECT_EQ(devices().speakerBytes(), audio);
  EXPECT_EQ(devices().writtenBlocks(), 2);

  wave->stopSpeaker(false);
  expectStopped();
  EXPECT_TRUE(messagesOf("ERROR", "WaveLib::stopSpeaker").empty());
  EXPECT_TRUE(messagesOf("ERROR", "outputThread").empty());
}

// A device that holds nothing (at the start, or after it ran dry) starts only with its reserve
// in the ring (two blocks at 8,000 Hz 16-bit, 62.5 ms); while it plays, each whole block goes out
// as it comes, up to three blocks at the device. The device plays only the blocks each step lets
// it play: in real time it could run dry between two steps of a busy machine and then rightly
// wait for its reserve again. Test time runs at a tenth of real time, so that a block held for
// the reserve is looked at well within the reserve's 40 ms of waiting for more far end (a look
// takes at most one 15 ms wake limit of the output thread, plus a late wake in real time).
TEST_F(PlaybackPathTest, EmptyDeviceStartsOnlyWithItsReserve) {
  struct Step {
    const char* what;
    int plays;     // blocks the device plays before the step's audio comes
    size_t bytes;  // appended to the ring
    int written;   // blocks written to the device since the start, after the step
  };
  const Step steps[] = {
      {"start, below the reserve", 0, 999, 0},
      {"start, the reserve reached", 0, 1, 2},
      {"after a dry-out, one block", 2, 500, 2},
      {"after a dry-out, the reserve reached", 0, 500, 4},
      {"a long stretch: the reserve and one block more at the device", 0, 5000, 5},
      {"the long stretch goes out as the device plays", 9, 0, 14},
      {"one block while the device plays", 1, 500, 15},
      {"a rest while the device plays", 1, 320, 15},
      {"the rest made a block", 0, 180, 16},
  };
  sim::scaledClock().reset(0.1);
  devices().limitPlayback(0);
  ASSERT_TRUE(wave->startSpeaker(false));
  std::vector<uint8_t> sent;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const int played = devices().returnedBlocks() + step.plays;
    devices().limitPlayback(step.plays);
    ASSERT_TRUE(waitFor([&] { return devices().returnedBlocks() == played; }));
    const std::vector<uint8_t> bytes = pattern(step.bytes, static_cast<int>(sent.size()));
    appendToRing(bytes);
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    waitFor([&] { return devices().writtenBlocks() >= step.written; });
    awaitOutputThreadLook();  // a block that should not go out would have gone by now
    EXPECT_EQ(devices().writtenBlocks(), step.written);
    // The rest of a long stretch waits in the ring: the device holds its reserve and one block
    // more at most.
    EXPECT_LE(devices().writtenBlocks() - devices().returnedBlocks(), 3);
  }
  devices().limitPlayback(std::nullopt);
  ASSERT_TRUE(waitFor([&] { return devices().speakerBytes().size() >= sent.size(); }));
  EXPECT_EQ(devices().speakerBytes(), sent);
  wave->stopSpeaker(false);
  expectStopped();
}

// Far end that stops before the reserve is full (the end of a call, or a pause in the far end's
// stream) does not stay in the ring: once the ring has not grown for the reserve's 40 ms, its
// whole blocks play, at the start as after a dry-out; a rest below one block still waits.
TEST_F(PlaybackPathTest, BlocksBelowTheReservePlayOnceNoMoreFarEndComes) {
  struct Step {
    const char* what;
    bool afterDryOut;
    size_t bytes;  // appended to the ring: less than the reserve of 1,000
    int written;   // blocks written since the start, once no more far end came
  };
  const Step steps[] = {
      {"at the start", false, 999, 1},          // one block, 499 bytes left
      {"after a dry-out", true, 1, 2},          // the rest made a block
      {"after a dry-out, a block and a rest", true, 700, 3},
  };
  sim::scaledClock().reset();
  ASSERT_TRUE(wave->startSpeaker(false));
  std::vector<uint8_t> sent;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.afterDryOut) {
      ASSERT_TRUE(waitFor([&] { return devices().returnedBlocks() == devices().writtenBlocks(); }));
    }
    const std::vector<uint8_t> bytes = pattern(step.bytes, static_cast<int>(sent.size()));
    const double appendedMs = sim::scaledClock().testMilliseconds();
    appendToRing(bytes);
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    for (int i = 0; i < 5000 && devices().writtenBlocks() < step.written; ++i) Sleep(1);
    const double playedMs = sim::scaledClock().testMilliseconds();
    ASSERT_EQ(devices().writtenBlocks(), step.written);
    EXPECT_GE(playedMs - appendedMs, 40.0) << "the block did not wait for the reserve";
  }
  ASSERT_TRUE(waitFor([&] { return devices().returnedBlocks() == devices().writtenBlocks(); }));
  const std::vector<uint8_t> played = devices().speakerBytes();
  EXPECT_EQ(played, std::vector<uint8_t>(sent.begin(), sent.begin() + 1500));
  EXPECT_EQ(wave->speakerRingFilled, 200);
  wave->stopSpeaker(false);
  expectStopped();
}

TEST_F(PlaybackPathTest, ReserveIsWholeBlocksOfAtLeast40Milliseconds) {
  struct Case {
    DWORD rate;
    WORD bits;
    int32_t reserve;
  };
  const Case cases[] = {
      {8000, 8, 500},     // 320 bytes: one block
      {8000, 16, 1000},   // 640
      {16000, 16, 1500},  // 1,280
      {48000, 16, 4000},  // 3,840
      {11025, 8, 500},    // 441
  };
  for (const Case& c : cases) {
    EXPECT_EQ(speakerReserveBytes(sim::pcmFormat(c.rate, c.bits)), c.reserve) << c.rate << " Hz " << c.bits;
  }
}

TEST_F(PlaybackPathTest, BlockTakenAcrossTheRingEndKeepsItsByteOrder) {
  wave->speakerRingRead = wave->speakerRingCapacity - 200;
  wave->speakerRingWrite = wave->speakerRingRead;
  const std::vector<uint8_t> audio = pattern(600, 1);
  appendToRing(audio);
  wave->outHeaders[3].dwFlags = WHDR_DONE | WHDR_PREPARED;
  wave->extractFromSpeakerBuffer(3);
  EXPECT_EQ(std::vector<uint8_t>(wave->outBuffers[3], wave->outBuffers[3] + 500),
            std::vector<uint8_t>(audio.begin(), audio.begin() + 500));
  EXPECT_EQ(wave->outHeaders[3].dwBufferLength, 500u);
  EXPECT_EQ(wave->outHeaders[3].dwFlags, static_cast<DWORD>(WHDR_PREPARED));
  EXPECT_EQ(wave->speakerRingRead, 300);
  EXPECT_EQ(wave->speakerRingFilled, 100);
}

TEST_F(PlaybackPathTest, StopReleasesADeviceWhoseBlocksStillPlay) {
  wave->driverSpeakerFormat = sim::pcmFormat(8000, 8);
  wave->fillOutWaveHeader(8000, 0, 1);  // 8,000 bytes a second, a ring of one second
  sim::scaledClock().reset();  // real time: a busy machine must not play the queue away
  ASSERT_TRUE(wave->startSpeaker(false));
  // The output thread keeps the device's queue short; a device can still hold more than the
  // pause plays (one slower than its format says): 1.9 s are queued here directly.
  for (int i = 0; i < 30; ++i) {
    WAVEHDR& header = wave->outHeaders[i];
    header.dwFlags &= ~WHDR_DONE;
    header.dwBufferLength = 500;
    ASSERT_EQ(WaveApi::waveOutWrite(wave->waveOut, &header, sizeof header), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  }

  wave->stopSpeaker(false);
  expectStopped();
  EXPECT_LT(devices().speakerBytes().size(), 15000u);  // the pause did not play them all
  EXPECT_TRUE(messagesOf("ERROR", "WaveLib::stopSpeaker").empty());
}

TEST_F(PlaybackPathTest, OutputThreadThatDoesNotEndTakesTheFatalErrorPath) {
  devices().setWritesBlock(true);  // the device driver hangs in the first write
  ASSERT_TRUE(wave->startSpeaker(false));
  appendToRing(pattern(1000, 4));  // the device's reserve
  ASSERT_TRUE(waitFor([&] { return (wave->outHeaders[0].dwFlags & WHDR_DONE) == 0; }));
  Sleep(20);
  wave->stopSpeaker(false);
  EXPECT_EQ(doubles::controllerCalls().fatalErrors, 1);
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::stopSpeaker"), std::vector<std::string>{"got timeout 1"});
  EXPECT_NE(wave->outputThreadHandle, nullptr);

  // Here the program would be gone; the test lets the thread go and stops again.
  devices().setWritesBlock(false);
  wave->stopSpeaker(false);
  expectStopped();
}

TEST_F(PlaybackPathTest, FailedStartIsUndone) {
  sim::SimulatedWaveDevice speakers{"Speakers", sim::everyMonoFormat()};
  speakers.failOpen = true;
  setSpeakers(speakers);
  EXPECT_FALSE(wave->startSpeaker(false));
  expectStopped();
  EXPECT_EQ(wave->speakerReady, 0);
  EXPECT_TRUE(log.has("ERROR in WaveLib::startSpeaker, error in creating wave out"));
}

namespace {

// A WAV file under "..\audio\": RIFF header, optional extra chunk, format, data.
void writeWav(const fs::path& path, const std::vector<uint8_t>& data, bool extraChunk, bool withData) {
  std::vector<uint8_t> file;
  auto text = [&](const char* t) { file.insert(file.end(), t, t + 4); };
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { file.push_back(static_cast<uint8_t>(v)); file.push_back(static_cast<uint8_t>(v >> 8)); };
  text("RIFF");
  u32(0);
  text("WAVE");
  if (extraChunk) {
    text("LIST");
    u32(5);
    file.insert(file.end(), {'I', 'N', 'F', 'O', 'x', 0});  // odd size, padded
  }
  text("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  if (withData) {
    text("data");
    u32(static_cast<uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
  } else {
    file.resize(file.size() + 64, 0);
  }
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
}

}  // namespace

TEST_F(PlaybackPathTest, SoundFileIsPlayedThroughTheSamePath) {
  const std::vector<uint8_t> sound = pattern(1234, 7);
  writeWav(log.root() / "audio" / "ding.wav", sound, true, true);
  wave->playSampleFile("ding.wav");
  EXPECT_EQ(devices().speakerBytes(), sound);
  EXPECT_EQ(devices().opens(false).back().format.nSamplesPerSec, 8000u);
  EXPECT_EQ(wave->samplePlayback, 0);
  EXPECT_EQ(wave->sampleData, nullptr);
  EXPECT_EQ(wave->speakerActive, 0);
  expectStopped();
  EXPECT_TRUE(messagesOf("WARNING", "WaveLib::playSampleFile").empty());
  EXPECT_TRUE(messagesOf("ERROR", "WaveLib::stopSpeaker").empty());

  // Without a data chunk, or without a file, nothing is played.
  writeWav(log.root() / "audio" / "broken.wav", sound, false, false);
  wave->playSampleFile("broken.wav");
  wave->playSampleFile("absent.wav");
  EXPECT_EQ(messagesOf("WARNING", "WaveLib::playSampleFile"),
            (std::vector<std::string>{"Error reading header", "Unable to open file absent.wav"}));
  EXPECT_EQ(devices().opens(false).size(), 1u);
}

TEST_F(PlaybackPathTest, SoundStaysWhileItsOutputThreadHasNotEnded) {
  const std::vector<uint8_t> sound = pattern(1234, 8);
  writeWav(log.root() / "audio" / "ding.wav", sound, false, true);
  devices().setWritesBlock(true);  // the device driver hangs in the first write
  wave->playSampleFile("ding.wav");
  EXPECT_EQ(doubles::controllerCalls().fatalErrors, 1);
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::stopSpeaker"), std::vector<std::string>{"got timeout 1"});
  ASSERT_NE(wave->outputThreadHandle, nullptr);
  // The fatal-error path came back; the thread may still read the sound.
  ASSERT_NE(wave->sampleData, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(wave->sampleData, wave->sampleData + wave->sampleSize), sound);

  // Here the program would be gone; the test lets the thread go and stops again.
  devices().setWritesBlock(false);
  wave->stopSpeaker(true);
  expectStopped();
  LocalFree(wave->sampleData);
}
