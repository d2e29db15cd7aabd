// The registration loop on its own thread with the real capture and playback paths against the
// simulated devices, in scaled time: three parts with their progress and the ding after each, a
// stop in the middle of a part, a microphone that cannot record at 48,000 Hz 16-bit; and the
// profile of a joined recording, which must equal the profile builder's.
#include "app/audio/tests/windows/audio_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "testsupport/audio/simulated_mixer.h"
#include "testsupport/sample_voice.h"
#include "tools/profile_builder/register_from_wav.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr double kClockScale = 40;
constexpr int32_t kPartBytesPerSecond = 48000 * 2;
// A thread on a busy machine may wake up to about 200 real ms late; in test time that is
// kClockScale times as long, and the microphone records on meanwhile.
constexpr size_t kLateWakeBytes = static_cast<size_t>(0.2 * kClockScale * kPartBytesPerSecond);

Bytes readBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(file), {}};
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t u32At(const Bytes& bytes, size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// Polls until the condition holds, for at most the given real time.
bool eventually(const std::function<bool()>& condition, DWORD milliseconds = 60000) {
  const DWORD begin = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - begin > milliseconds) return false;
    Sleep(5);
  }
  return true;
}

class RegistrationCaptureTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    sim::simulatedMixer().reset();
    setMicrophone({"Mic", sim::everyMonoFormat()});
    devices().setOutputDevices({{"Talvenor Virtual Speaker", sim::everyMonoFormat()},
                                {"Speakers", sim::everyMonoFormat()}});
    sim::NearEndSource source;
    source.rate = 48000;
    source.loop = true;
    for (int i = 0; i < 4800; ++i) source.speech.push_back(static_cast<int16_t>(i * 13 - 31000));
    devices().setNearEndSource(source);
    startAfresh();

    fs::create_directories(audioFolder());
    ding = readBytes(programPath(ORU_DING_SOUND));
    ASSERT_GT(ding.size(), 44u) << ORU_DING_SOUND;
    writeBytes(audioFolder() / "Talvenor_Oru_Ding.wav", ding);
    dingSound.assign(ding.begin() + 44, ding.end());
  }

  void TearDown() override {
    wave->stopRegistrationLoop();
    devices().reset();
    AudioTest::TearDown();
  }

  // A new registration of "Anna" from its first part: the controller's double reset, the
  // devices configured, test time restarted.
  void startAfresh() {
    doubles::resetController();
    homeDirectorySource = homeSource;
    configureDevices("Mic", "Speakers");
    std::strcpy(guiInterface.registrationName, "Anna");
    guiInterface.registrationStep = 0;
    sim::scaledClock().reset(kClockScale);
  }

  void setMicrophone(const sim::SimulatedWaveDevice& microphone) {
    devices().setInputDevices({{"Talvenor Virtual Microphone", sim::everyMonoFormat()}, microphone});
  }

  fs::path audioFolder() const { return log.root() / "audio"; }
  fs::path partFile(int part) const { return audioFolder() / ("Anna-" + std::to_string(part)); }

  // The ding played whole `times` times, and nothing else.
  bool dingsPlayed(size_t times) const {
    const Bytes played = sim::simulatedWaveDevices().speakerBytes();
    if (played.size() != times * dingSound.size()) return false;
    for (size_t i = 0; i < times; ++i) {
      if (!std::equal(dingSound.begin(), dingSound.end(), played.begin() + i * dingSound.size())) return false;
    }
    return true;
  }

  // Nothing of a capture is left.
  void expectCaptureStopped() const {
    EXPECT_EQ(wave->captureActive, 0);
    EXPECT_EQ(wave->inputThreadHandle, nullptr);
    EXPECT_EQ(wave->waveIn, nullptr);
    EXPECT_EQ(wave->partFile, nullptr);
    EXPECT_EQ(sim::simulatedWaveDevices().openDevices(true), 0);
  }

  static std::vector<int32_t> progressOfParts(int parts) {
    std::vector<int32_t> expected;
    for (int part = 0; part < parts; ++part) {
      for (int32_t second = 1; second <= 60; ++second) expected.push_back(second);
    }
    return expected;
  }

  Bytes ding;       // the whole file as the build made it
  Bytes dingSound;  // its samples
};

}  // namespace

TEST_F(RegistrationCaptureTest, TheShippedDingIsAShortMonoSixteenBitSound) {
  const char* const header = reinterpret_cast<const char*>(ding.data());
  EXPECT_EQ(std::string(header, 4), "RIFF");
  EXPECT_EQ(u32At(ding, 4), ding.size() - 8);
  EXPECT_EQ(std::string(header + 8, 8), "WAVEfmt ");
  EXPECT_EQ(u32At(ding, 16), 16u);
  EXPECT_EQ(ding[20] | (ding[21] << 8), 1);  // PCM
  EXPECT_EQ(ding[22] | (ding[23] << 8), 1);  // mono
  const uint32_t rate = u32At(ding, 24);
  EXPECT_EQ(rate % 8000, 0u) << "a rate the playback path negotiates unchanged";
  EXPECT_EQ(u32At(ding, 28), rate * 2);
  EXPECT_EQ(ding[32] | (ding[33] << 8), 2);
  EXPECT_EQ(ding[34] | (ding[35] << 8), 16);
  EXPECT_EQ(std::string(header + 36, 4), "data");
  EXPECT_EQ(u32At(ding, 40), ding.size() - 44);
  EXPECT_LE(dingSound.size(), rate * 2u) << "at most a second";
}

TEST_F(RegistrationCaptureTest, ThreePartsWithTheirProgressAndTheDingAfterEach) {
  // At each part's end the part's capture is over and the earlier parts' dings have played.
  std::vector<std::string> atTimeouts;
  doubles::setRegistrationObserver([&](int32_t position) {
    if (position != 0) return;
    atTimeouts.push_back(
        std::to_string(doubles::controllerCalls().progress.size()) + " seconds, capture " +
        std::to_string(wave->captureActive + sim::simulatedWaveDevices().openDevices(true)) +
        ", dings " + std::to_string(sim::simulatedWaveDevices().speakerBytes().size() / dingSound.size()));
  });
  wave->startRegistrationLoopInNewThread();
  ASSERT_NE(wave->registrationThreadHandle, nullptr);
  ASSERT_TRUE(eventually([&] { return doubles::controllerCalls().registrationTimeouts == 3 && dingsPlayed(3); }));
  // After the third part the loop only waits to be stopped.
  Sleep(100);
  EXPECT_EQ(WaitForSingleObject(wave->registrationThreadHandle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  wave->stopRegistrationLoop();
  EXPECT_EQ(wave->registrationThreadHandle, nullptr);

  EXPECT_EQ(atTimeouts, (std::vector<std::string>{"60 seconds, capture 0, dings 0",
                                                  "120 seconds, capture 0, dings 1",
                                                  "180 seconds, capture 0, dings 2"}));
  EXPECT_EQ(doubles::controllerCalls().progress, progressOfParts(3));
  EXPECT_TRUE(dingsPlayed(3));
  expectCaptureStopped();
  EXPECT_EQ(wave->speakerActive, 0);
  EXPECT_EQ(wave->samplePlayback, 0);

  // Each part was recorded raw at 48,000 Hz 16-bit mono into its own file.
  const std::vector<sim::WaveOpenRecord> opens = devices().opens(true);
  ASSERT_EQ(opens.size(), 3u);
  for (const sim::WaveOpenRecord& open : opens) {
    EXPECT_EQ(open.format.nSamplesPerSec, 48000u);
    EXPECT_EQ(open.format.wBitsPerSample, 16);
    EXPECT_EQ(open.format.nChannels, 1);
  }
  for (int part = 0; part < 3; ++part) {
    const Bytes recorded = readBytes(partFile(part));
    EXPECT_GT(recorded.size(), 0u) << part;
    EXPECT_LE(recorded.size(), 61u * kPartBytesPerSecond) << part;
    EXPECT_EQ(recorded.size() % 2, 0u) << part;
  }
  EXPECT_TRUE(messagesOf("ERROR", "WaveLib::registrationLoop").empty());
  EXPECT_TRUE(messagesOf("WARNING", "WaveLib::playSampleFile").empty());
  EXPECT_EQ(doubles::controllerCalls().fatalErrors, 0);
}

// The stop flag set (as stopRegistrationLoop sets it) right after a progress report: in the 37th
// second of the second part, and after the third part's last second, just before its processing.
// The loop sees it after its next second's pause; the stopped part holds that much, and a late
// wake's worth more at most.
TEST_F(RegistrationCaptureTest, StopEndsTheLoopAndItsCaptureBeforeTheNextStep) {
  struct Case {
    int32_t part;
    int32_t second;
    size_t partBytesAtMost;
  };
  const Case cases[] = {{1, 37, 38 * kPartBytesPerSecond + kLateWakeBytes},
                        {2, 60, 61 * kPartBytesPerSecond + kLateWakeBytes}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    startAfresh();
    devices().reset();  // the opens of the case before forgotten; silence from the microphone
    setMicrophone({"Mic", sim::everyMonoFormat()});
    devices().setOutputDevices({{"Speakers", sim::everyMonoFormat()}});
    guiInterface.registrationStep = c.part;
    doubles::setRegistrationObserver([&](int32_t position) {
      if (position == c.second) wave->stopRegistration = 1;
    });

    wave->startRegistrationLoopInNewThread();
    ASSERT_EQ(WaitForSingleObject(wave->registrationThreadHandle, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    wave->stopRegistrationLoop();
    EXPECT_EQ(wave->registrationThreadHandle, nullptr);

    const std::vector<int32_t> progress = doubles::controllerCalls().progress;
    EXPECT_EQ(progress.size(), static_cast<size_t>(c.second)) << "seen within a second";
    EXPECT_EQ(doubles::controllerCalls().registrationTimeouts, 0);
    EXPECT_TRUE(dingsPlayed(0));
    expectCaptureStopped();
    // The stopped part's file holds what was recorded up to the stop; no further part began.
    const Bytes stopped = readBytes(partFile(c.part));
    EXPECT_GT(stopped.size(), 0u);
    EXPECT_LE(stopped.size(), c.partBytesAtMost);
    EXPECT_EQ(devices().opens(true).size(), 1u);
    EXPECT_FALSE(fs::exists(partFile(c.part + 1)));
  }
}

TEST_F(RegistrationCaptureTest, MicrophoneWithoutSixteenBitsAt48000HzRefusesTheRegistration) {
  struct Case {
    const char* what;
    std::vector<sim::AcceptedFormat> formats;
  };
  const Case cases[] = {
      {"44,100 Hz only", {{44100, 16}, {44100, 8}}},
      {"8 bits at 48,000 Hz", {{48000, 8}, {16000, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    startAfresh();
    setMicrophone({"Mic", c.formats});

    wave->startRegistrationLoopInNewThread();
    ASSERT_TRUE(eventually([&] {
      return log.has("ERROR in WaveLib::registrationLoop, can't do registration with low quality format");
    }));
    Sleep(100);  // four seconds of test time: still waiting, in steps of 250 ms
    EXPECT_EQ(WaitForSingleObject(wave->registrationThreadHandle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    wave->stopRegistrationLoop();

    const std::vector<DWORD> sleeps = sim::scaledClock().sleeps();
    ASSERT_GE(sleeps.size(), 8u);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 250u), static_cast<long>(sleeps.size()));
    EXPECT_TRUE(doubles::controllerCalls().progress.empty());
    EXPECT_EQ(doubles::controllerCalls().registrationTimeouts, 0);
    EXPECT_TRUE(devices().opens(true).empty()) << "nothing recorded";
    EXPECT_FALSE(fs::exists(partFile(0)));
    EXPECT_TRUE(dingsPlayed(0));
  }
}

namespace {

Bytes sampleBytes(const std::vector<int16_t>& samples) {
  Bytes bytes;
  for (int16_t sample : samples) {
    bytes.push_back(static_cast<uint8_t>(sample));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
  }
  return bytes;
}

// A 48,000 Hz mono 16-bit WAV file of the samples, as the controller writes the speaker's one.
Bytes waveFile(const Bytes& samples) {
  Bytes file;
  auto text = [&](const char* t) { file.insert(file.end(), t, t + 4); };
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { file.push_back(static_cast<uint8_t>(v)); file.push_back(static_cast<uint8_t>(v >> 8)); };
  text("RIFF");
  u32(36 + static_cast<uint32_t>(samples.size()));
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(48000);
  u32(96000);
  u16(2);
  u16(16);
  text("data");
  u32(static_cast<uint32_t>(samples.size()));
  file.insert(file.end(), samples.begin(), samples.end());
  return file;
}

}  // namespace

TEST_F(RegistrationCaptureTest, JoinedRecordingGivesTheProfileBuilderProfile) {
  std::vector<int16_t> voice;
  int32_t rate = 0;
  ASSERT_TRUE(readWavSamples(sampleVoicePath('a'), voice, rate)) << sampleVoicePath('a');
  ASSERT_EQ(rate, 48000);
  ASSERT_GE(voice.size(), 30u * 48000);
  // Thirty seconds and an odd byte: the incomplete last frame is dropped by both.
  Bytes recording = sampleBytes({voice.begin(), voice.begin() + 30 * 48000 + 100});
  recording.push_back(0x55);
  writeBytes(audioFolder() / "Anna.raw", recording);
  writeBytes(audioFolder() / "Anna.wav", waveFile(recording));

  // The tray's own filter settings must not shape a registration.
  guiInterface.configuration.noiseReductionAggressiveness = 2;
  wave->filtering = 0;
  ASSERT_TRUE(wave->init());
  wave->fillInWaveHeader(48000, 1);  // as the registration loop leaves it
  uint8_t* profile = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(wave->buildProfileFromRecording((audioFolder() / "Anna.raw").string().c_str(), &profile, &size));
  const Bytes tray(profile, profile + size);
  std::free(profile);
  EXPECT_EQ(wave->channelInitialised[0], 0);
  EXPECT_EQ(wave->frameBytes[0], 0);

  const fs::path built = audioFolder() / "Anna";
  ASSERT_EQ(registerFromWavFile((audioFolder() / "Anna.wav").string().c_str(), built.string().c_str()), 0);
  const Bytes file = readBytes(built);
  ASSERT_EQ(file.size(), 4 + size);
  EXPECT_EQ(u32At(file, 0), size);
  EXPECT_TRUE(Bytes(file.begin() + 4, file.end()) == tray) << "the two programs' profiles differ";
}

TEST_F(RegistrationCaptureTest, RecordingThatGivesNoProfile) {
  ASSERT_TRUE(wave->init());
  wave->fillInWaveHeader(48000, 1);
  writeBytes(audioFolder() / "short.raw", Bytes(1000, 0x10));
  struct Case {
    const char* file;
    const char* error;
  };
  const Case cases[] = {{"short.raw", nullptr}, {"missing.raw", "error opening registration file "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (audioFolder() / c.file).string();
    uint8_t* profile = nullptr;
    uint32_t size = 0;
    EXPECT_FALSE(wave->buildProfileFromRecording(path.c_str(), &profile, &size));
    EXPECT_EQ(profile, nullptr);
    EXPECT_EQ(wave->channelInitialised[0], 0);
    if (c.error != nullptr) {
      EXPECT_EQ(messagesOf("ERROR", "WaveLib::processRegistrationFile"),
                std::vector<std::string>{c.error + path});
    }
  }
}
