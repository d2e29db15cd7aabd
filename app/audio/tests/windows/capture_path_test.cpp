// The capture path against the simulated microphone, mixer and driver: buffers through channel 0
// to the driver (bit-exact without processing), registration parts written raw, the call
// recording, the mixer opened and closed, the priority class, and starts that fail and are
// undone.
#include "audio_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "testsupport/audio/simulated_mixer.h"

namespace fs = std::filesystem;

namespace {

constexpr double kClockScale = 8;

class CapturePathTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    sim::simulatedMixer().reset();
    setMicrophone(sim::SimulatedWaveDevice{"Mic", sim::everyMonoFormat()});
    configureDevices("Mic", "Speakers");
    sim::NearEndSource source;
    source.rate = 16000;
    source.loop = true;
    for (int i = 0; i < 16000; ++i) source.speech.push_back(static_cast<int16_t>(i * 37 - 30000));
    devices().setNearEndSource(source);
    sim::scaledClock().reset(kClockScale);
    ASSERT_TRUE(wave->init());
    wave->waveInFormat = sim::pcmFormat(16000, 16);
    wave->driverCaptureFormat = sim::pcmFormat(16000, 16);
  }

  void TearDown() override {
    devices().reset();
    AudioTest::TearDown();
  }

  void setMicrophone(const sim::SimulatedWaveDevice& microphone) {
    devices().setInputDevices({{"Talvenor Virtual Microphone", sim::everyMonoFormat()}, microphone});
  }

  // Waits (at most ten real seconds) until `ready` holds.
  static bool waitFor(const std::function<bool()>& ready) {
    for (int i = 0; i < 1000 && !ready(); ++i) Sleep(10);
    return ready();
  }

  static DWORD priorityClass() { return GetPriorityClass(GetCurrentProcess()); }

  static bool isPrefix(const std::vector<uint8_t>& prefix, const std::vector<uint8_t>& whole) {
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
  }

  // Nothing of a capture is left: thread, device, mixer, part file, channel 0, priority.
  void expectStopped() const {
    EXPECT_EQ(wave->inputThreadHandle, nullptr);
    EXPECT_EQ(wave->waveIn, nullptr);
    EXPECT_EQ(wave->mixerHandle, nullptr);
    EXPECT_EQ(wave->partFile, nullptr);
    EXPECT_EQ(wave->channelInitialised[0], 0);
    EXPECT_EQ(sim::simulatedWaveDevices().openDevices(true), 0);
    EXPECT_EQ(priorityClass(), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(doubles::controllerCalls().fatalErrors, 0);
  }
};

}  // namespace

TEST_F(CapturePathTest, MicrophoneBuffersReachTheDriverThroughChannelZero) {
  guiInterface.recordingEnabled = 1;
  ASSERT_TRUE(wave->startCapture(false, nullptr));
  // The input thread had its message queue before the device was opened: the device's
  // messages reach it from the first one on.
  EXPECT_EQ(devices().failedPosts(), 0);
  EXPECT_EQ(priorityClass(), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
  EXPECT_EQ(wave->channelInitialised[0], 1);
  EXPECT_EQ(wave->recordingActive, 1);
  EXPECT_EQ(sim::simulatedMixer().writtenMux(), (std::vector<LONG>{0, 1, 0}));
  EXPECT_EQ(devices().opens(true).back().deviceId, 1u);  // the virtual device's entry skipped
  ASSERT_TRUE(waitFor([&] { return driver().captureBytes().size() >= 16000; }));
  EXPECT_EQ(wave->micCaptured, 1);
  EXPECT_EQ(wave->micDelivered, 1);

  wave->stopCapture(false);
  expectStopped();
  EXPECT_EQ(sim::simulatedMixer().closeCount(), 1);
  EXPECT_EQ(wave->recordingActive, 0);
  EXPECT_EQ(doubles::recordingCalls().starts, 1);
  EXPECT_EQ(doubles::recordingCalls().stops, 1);
  // With filtering off the virtual microphone hears the microphone's bytes exactly. The call
  // recording starts after the device, so on a busy machine the first buffers can reach the
  // driver before it; from its start to the stop it got the same audio, without a gap.
  const std::vector<uint8_t> heard = driver().captureBytes();
  EXPECT_GE(heard.size(), 16000u);
  EXPECT_TRUE(isPrefix(heard, devices().capturedBytes()));
  std::vector<uint8_t> recorded;
  for (const auto& block : doubles::recordedMicBlocks()) recorded.insert(recorded.end(), block.begin(), block.end());
  ASSERT_FALSE(recorded.empty());
  ASSERT_LE(recorded.size(), heard.size());
  EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), heard.end() - static_cast<std::ptrdiff_t>(recorded.size())));
  EXPECT_TRUE(messagesOf("ERROR", "WaveLib::startCapture").empty());
  EXPECT_TRUE(messagesOf("WARNING", "WaveLib::startCapture").empty());
  EXPECT_TRUE(messagesOf("ERROR", "inputThread").empty());
}

TEST_F(CapturePathTest, RegistrationPartReceivesTheRawBuffers) {
  guiInterface.recordingEnabled = 1;
  const fs::path part = log.root() / "part-0";
  ASSERT_TRUE(wave->startCapture(true, part.string().c_str()));
  EXPECT_EQ(wave->channelInitialised[0], 0);
  ASSERT_TRUE(waitFor([&] {
    std::error_code error;
    return fs::file_size(part, error) >= 8000 && !error;
  }));
  wave->stopCapture(true);
  expectStopped();

  std::ifstream file(part, std::ios::binary);
  const std::vector<uint8_t> written{std::istreambuf_iterator<char>(file), {}};
  EXPECT_GE(written.size(), 8000u);
  EXPECT_TRUE(isPrefix(written, devices().capturedBytes()));
  EXPECT_TRUE(driver().captureBytes().empty());
  EXPECT_EQ(doubles::recordingCalls().starts, 0);
}

TEST_F(CapturePathTest, FailedStartsAreUndone) {
  const struct {
    const char* what;
    std::function<void()> arrange;
    const char* partFile;  // relative to the test folder; registration when set
    std::vector<std::string> errors;
    int mixerCloses;
  } cases[] = {
      {"device open fails",
       [&] {
         sim::SimulatedWaveDevice microphone{"Mic", sim::everyMonoFormat()};
         microphone.failOpen = true;
         setMicrophone(microphone);
       },
       nullptr,
       {"ERROR in WaveLib::openWaveForInput, error in creating wave in",
        "ERROR in WaveLib::startCapture, error in creating wave in"},
       0},
      {"no mixer",
       [] {
         sim::MixerTopology topology = sim::standardMixer();
         topology.openFails = true;
         sim::simulatedMixer().reset(topology);
       },
       nullptr,
       {"ERROR in WaveLib::startCapture, Device does not have mixer support"},
       0},
      {"device does not start",
       [&] {
         sim::SimulatedWaveDevice microphone{"Mic", sim::everyMonoFormat()};
         microphone.failStart = true;
         setMicrophone(microphone);
       },
       nullptr,
       {"ERROR in WaveLib::startCapture, error in during start"},
       1},
      {"part file cannot be created", [] {}, "missing/part-1",
       {"ERROR in WaveLib::startCapture, error in opening wave sample for writing"}, 0},
  };
  guiInterface.recordingEnabled = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::simulatedMixer().reset();
    setMicrophone(sim::SimulatedWaveDevice{"Mic", sim::everyMonoFormat()});
    log.clear();
    c.arrange();
    const std::string part = c.partFile != nullptr ? (log.root() / c.partFile).string() : "";
    EXPECT_FALSE(wave->startCapture(c.partFile != nullptr, c.partFile != nullptr ? part.c_str() : nullptr));
    expectStopped();
    EXPECT_EQ(sim::simulatedMixer().closeCount(), c.mixerCloses);
    for (const std::string& error : c.errors) EXPECT_TRUE(log.has(error)) << error;
    EXPECT_EQ(doubles::recordingCalls().starts, 0);
  }
}

TEST_F(CapturePathTest, CaptureRunsOnWhenTheRecordingOrSomeBuffersFail) {
  guiInterface.recordingEnabled = 1;
  doubles::setRecordingStartResult(false);
  sim::SimulatedWaveDevice microphone{"Mic", sim::everyMonoFormat()};
  microphone.failPrepares = 1;  // buffer 0 is not prepared, so it cannot be queued either
  microphone.failQueues = 1;    // buffer 1 is not queued
  setMicrophone(microphone);
  ASSERT_TRUE(wave->startCapture(false, nullptr));
  EXPECT_EQ(wave->recordingActive, 0);
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::setupInputAudio"),
            (std::vector<std::string>{"error in preparing header 0", "error in adding buffer 0",
                                      "error in adding buffer 1"}));
  EXPECT_TRUE(waitFor([&] { return driver().captureBytes().size() >= 4000; }));
  wave->stopCapture(false);
  expectStopped();
  EXPECT_EQ(doubles::recordingCalls().stops, 0);
}

TEST_F(CapturePathTest, InputThreadThatEndedOnItsOwnCountsAsStopped) {
  ASSERT_TRUE(wave->startCapture(false, nullptr));
  ASSERT_TRUE(PostThreadMessageA(wave->inputThreadId, WM_QUIT, 0, 0));
  ASSERT_EQ(WaitForSingleObject(wave->inputThreadHandle, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  wave->stopCapture(false);
  expectStopped();
  EXPECT_TRUE(messagesOf("WARNING", "WaveLib::stopCapture").empty());
  EXPECT_TRUE(messagesOf("ERROR", "WaveLib::stopCapture").empty());
}
