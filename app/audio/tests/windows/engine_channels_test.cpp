// The engine channels with the real engine: frame assembly, the processing choice, the tray
// indication, the echo-cancellation warning, the speaker's profile and failing channels.
#include "audio_fixture.h"

#include <filesystem>
#include <fstream>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/engine.h"
#include "engine/separation/6_profile/speaker_profile.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "testsupport/signals.h"

namespace fs = std::filesystem;
using namespace signals;

namespace {

class EngineChannelsTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    ASSERT_TRUE(wave->init());
    wave->waveInFormat = sim::pcmFormat(8000, 16);
    wave->waveOutFormat = sim::pcmFormat(8000, 16);
    wave->driverCaptureFormat = sim::pcmFormat(8000, 16);
    wave->filtering = 1;
    driver().clearRequests();
  }

  void TearDown() override {
    wave->closeChannel(0);
    wave->closeChannel(1);
    AudioTest::TearDown();
  }

  void feed(const Samples& samples) {
    const std::vector<uint8_t> bytes = toDeviceBytes(samples, true);
    for (size_t at = 0; at < bytes.size(); at += 500) {
      const size_t length = std::min<size_t>(500, bytes.size() - at);
      wave->addDataToChannel(0, bytes.data() + at, static_cast<int32_t>(length));
    }
  }

  // A profile file for speaker 1 named "Anne" under "..\audio\".
  void writeProfileFile(const std::vector<uint8_t>& profile, uint32_t declared) {
    fs::create_directories(log.root() / "audio");
    std::ofstream file(log.root() / "audio" / "Anne", std::ios::binary);
    const uint8_t size[4] = {static_cast<uint8_t>(declared), static_cast<uint8_t>(declared >> 8),
                             static_cast<uint8_t>(declared >> 16),
                             static_cast<uint8_t>(declared >> 24)};
    file.write(reinterpret_cast<const char*>(size), 4);
    file.write(reinterpret_cast<const char*>(profile.data()),
               static_cast<std::streamsize>(profile.size()));
    std::strcpy(guiInterface.configuration.speakerNames[1], "Anne");
    guiInterface.currentSpeaker = 1;
  }
};

// Ticks written so far into the reference side of a channel's echo-canceller pair.
int32_t referenceTicks(int channel) {
  return aecChannels[channel + 2].pSampleRing->writePosition();
}

// Ticks of channel 0's reference handed to the engine or waiting for the microphone side.
int32_t referredTicks(const WaveLib& wave) {
  return referenceTicks(0) + wave.referenceBacklogCount * 32;
}

// Ticks written so far into the microphone side of a channel's echo-canceller pair.
int32_t microphoneSideTicks(int channel) {
  return aecChannels[channel].pSampleRing->writePosition();
}

// The smallest profile the engine accepts: the fixed part with no entries.
std::vector<uint8_t> emptyProfile() {
  std::vector<uint8_t> profile(static_cast<size_t>(speakerProfileBytes(0, 0, 0)), 0);
  writeLe16(&profile[kProfileVersionOffset], kProfileVersion);
  writeLe32(&profile[kProfilePitchCentreOffset], 50);
  writeLe32(&profile[kProfilePitchSpreadOffset], kMinProfilePitchSpread);
  writeLe32(&profile[kModelOffset + 12], static_cast<int32_t>(kProfileFormatWord));
  writeLe32(&profile[kProfilePitchCentreOffset], kMinProfilePitchCentre);
  writeLe32(&profile[kProfilePitchSpreadOffset], kMinProfilePitchSpread);
  return profile;
}

}  // namespace

TEST_F(EngineChannelsTest, FramesAreAssembledAndPassUnchangedWithoutProcessing) {
  wave->initChannel(0, false);
  EXPECT_EQ(wave->frameBytes[0], 64);
  const Samples speech = voiced(57, 9000, 256);
  const std::vector<uint8_t> bytes = toDeviceBytes(speech, true);
  // 500 bytes make seven frames and leave 52 gathered; 12 more complete the eighth.
  wave->addDataToChannel(0, bytes.data(), 500);
  EXPECT_EQ(wave->frameFill[0], 52);
  EXPECT_EQ(driver().captureBytes().size(), 448u);
  wave->addDataToChannel(0, bytes.data() + 500, 0);
  EXPECT_EQ(wave->frameFill[0], 52);
  wave->addDataToChannel(0, bytes.data() + 500, 12);
  EXPECT_EQ(wave->frameFill[0], 0);
  const std::vector<uint8_t> delivered = driver().captureBytes();
  EXPECT_EQ(delivered, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 512));
  EXPECT_EQ(doubles::controllerCalls().idleTrayIcon, 0);
}

TEST_F(EngineChannelsTest, NoiseReductionRunsTheEngineWhichDelaysItsFirstFrames) {
  guiInterface.configuration.noiseReduction = 1;
  wave->initChannel(0, false);
  feed(silence(64));  // two frames: still inside the engine's output delay
  EXPECT_TRUE(driver().captureBytes().empty());
  feed(silence(32 * 10));
  const size_t delivered = driver().captureBytes().size();
  EXPECT_GT(delivered, 0u);
  EXPECT_EQ(delivered % 64, 0u);  // whole frames only
  EXPECT_LT(delivered, 12u * 64);
}

TEST_F(EngineChannelsTest, TrayFollowsTonesAndIsReappliedEvery251Frames) {
  guiInterface.configuration.noiseReduction = 1;
  wave->initChannel(0, false);
  EXPECT_EQ(wave->trayState, 1u);
  feed(silence(32 * 250));  // 250 frames: the idle state is not re-applied yet
  EXPECT_EQ(doubles::controllerCalls().idleTrayIcon, 0);
  feed(silence(32));
  EXPECT_EQ(doubles::controllerCalls().idleTrayIcon, 1);
  feed(dtmf(8000, '5', 6000, 6000, 1600));  // a key: the high-confidence state
  EXPECT_EQ(doubles::controllerCalls().highConfidenceTrayIcon, 1);
  EXPECT_EQ(wave->trayState, 3u);

  // Without noise reduction, or without filtering, frames leave the tray alone.
  for (int variant = 0; variant < 2; ++variant) {
    guiInterface.configuration.noiseReduction = variant == 0 ? 0 : 1;
    wave->filtering = variant == 0 ? 1 : 0;
    wave->closeChannel(0);
    wave->initChannel(0, false);
    doubles::resetController();
    guiInterface.configuration.noiseReduction = variant == 0 ? 0 : 1;
    feed(dtmf(8000, '5', 6000, 6000, 32 * 300));
    const doubles::ControllerCalls none = doubles::controllerCalls();
    EXPECT_EQ(none.highConfidenceTrayIcon + none.activeTrayIcon + none.idleTrayIcon, 0);
  }
}

TEST_F(EngineChannelsTest, WarningShownOnceWhileBothChannelsDifferAndClearedAfter) {
  wave->waveInFormat = sim::pcmFormat(16000, 16);
  wave->waveOutFormat = sim::pcmFormat(48000, 16);
  wave->driverCaptureFormat = sim::pcmFormat(16000, 16);
  wave->initChannel(0, false);
  const std::vector<uint8_t> bytes(500, 0);
  wave->addDataToChannel(0, bytes.data(), 500);  // channel 1 closed: no warning
  EXPECT_EQ(doubles::controllerCalls().aecWarning, 0);

  wave->initChannel(1, false);
  EXPECT_EQ(wave->frameBytes[0], 128);
  EXPECT_EQ(wave->frameBytes[1], 384);
  wave->addDataToChannel(0, bytes.data(), 500);
  wave->addDataToChannel(0, bytes.data(), 0);
  EXPECT_EQ(doubles::controllerCalls().aecWarning, 1);
  EXPECT_EQ(log.count("WARNING in WaveLib::addDataToChannel, Can not do AEC since the two "
                      "channels have different parameters: 128 384"),
            1);
  wave->closeChannel(1);
  wave->addDataToChannel(0, bytes.data(), 0);
  EXPECT_EQ(doubles::controllerCalls().stopAecWarning, 1);
  EXPECT_FALSE(wave->aecWarningShown);
}

TEST_F(EngineChannelsTest, EightBitPlaybackStillGivesChannelOne16BitFrames) {
  wave->waveOutFormat = sim::pcmFormat(48000, 8);
  wave->initChannel(1, false);
  EXPECT_EQ(wave->frameBytes[1], 384);
}

TEST_F(EngineChannelsTest, OnlyAWholeValidProfileIsUsed) {
  const std::vector<uint8_t> valid = emptyProfile();
  std::vector<uint8_t> wrongVersion = valid;
  writeLe16(&wrongVersion[kProfileVersionOffset], 4);
  std::vector<uint8_t> hugeCount = valid;
  writeLe32(&hugeCount[kHistogramListOffset + 4], 0x7FFFFFFF);  // the histogram count
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t declared;
    const char* warning;  // null: accepted
  } cases[] = {
      {"valid", valid, static_cast<uint32_t>(valid.size()), nullptr},
      {"truncated", std::vector<uint8_t>(valid.begin(), valid.begin() + 1000),
       static_cast<uint32_t>(valid.size()), "unable to read registration"},
      {"size beyond the file", valid, 0xFFFFFFF0u, "unable to read registration"},
      {"wrong version", wrongVersion, static_cast<uint32_t>(valid.size()),
       "unable to read registration"},
      {"corrupt count", hugeCount, static_cast<uint32_t>(valid.size()),
       "unable to read registration"},
      {"size only", {}, 0, "unable to read registration"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    writeProfileFile(c.bytes, c.declared);
    wave->initChannel(0, false);
    const std::vector<std::string> warnings = messagesOf("WARNING", "WaveLib::readSpeaker");
    if (c.warning == nullptr) {
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    }
    EXPECT_TRUE(messagesOf("ERROR", "WaveLib::initChannel").empty());
    EXPECT_TRUE(wave->channelInitialised[0]);
    EXPECT_EQ(wave->frameBytes[0], 64);
    wave->closeChannel(0);
  }
}

TEST_F(EngineChannelsTest, NoProfileForTheBuiltInSpeakerAndAMissingFileIsNamed) {
  guiInterface.currentSpeaker = 0;
  wave->initChannel(0, false);
  EXPECT_TRUE(log.entries().empty());
  wave->closeChannel(0);

  std::strcpy(guiInterface.configuration.speakerNames[2], "Nobody");
  guiInterface.currentSpeaker = 2;
  wave->initChannel(0, false);
  const std::string path = std::string(homeDirectory) + "..\\audio\\Nobody";
  EXPECT_EQ(messagesOf("WARNING", "WaveLib::readSpeaker"),
            std::vector<std::string>{"Unable to open registraton file " + path});
  EXPECT_TRUE(wave->channelInitialised[0]);
}

TEST_F(EngineChannelsTest, FailingEngineIsLoggedOnceAndSummedUpAtClose) {
  guiInterface.configuration.noiseReduction = 1;
  wave->initChannel(0, false);
  channelTerminate(0);  // the engine no longer knows the channel
  feed(silence(32 * 20));
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::addDataToChannel Noise 0"),
            std::vector<std::string>{"Error in process for channel 0 size=64"});
  wave->closeChannel(0);
  EXPECT_TRUE(log.has("ERROR in WaveLib::closeChannel, 20 frames of channel 0 failed in the "
                      "engine since it was opened"));
}

// Each option pair takes its own engine road: echo and noise go through the echo canceller and
// then the channel's own context, one option alone through its context only, neither leaves the
// frame as it is; the echo option counts only while the far-end channel is open alike. Each
// road is checked byte for byte against the same engine calls made directly on reopened
// channels.
TEST_F(EngineChannelsTest, EchoAndNoiseOptionsChooseTheEngineRoad) {
  enum Road { Combo, Echo, Noise, None };
  const struct {
    const char* what;
    bool echo, noise, farEndOpen;
    Road road;
  } cases[] = {
      {"echo and noise", true, true, true, Combo},
      {"echo only", true, false, true, Echo},
      {"noise only", false, true, true, Noise},
      {"neither", false, false, true, None},
      {"echo and noise, far end closed", true, true, false, Noise},
      {"echo only, far end closed", true, false, false, None},
  };
  const std::vector<uint8_t> input = toDeviceBytes(voiced(57, 9000, 32 * 40), true);
  std::vector<std::vector<uint8_t>> outputs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    guiInterface.configuration.echoCancellation = c.echo;
    guiInterface.configuration.noiseReduction = c.noise;
    const auto open = [&] {
      wave->initChannel(0, false);
      if (c.farEndOpen) wave->initChannel(1, false);
    };
    open();
    const size_t before = driver().captureBytes().size();
    for (size_t at = 0; at < input.size(); at += 500) {
      wave->addDataToChannel(0, input.data() + at,
                             static_cast<int32_t>(std::min<size_t>(500, input.size() - at)));
    }
    const std::vector<uint8_t> all = driver().captureBytes();
    const std::vector<uint8_t> delivered(all.begin() + static_cast<std::ptrdiff_t>(before),
                                         all.end());

    wave->closeChannel(0);
    wave->closeChannel(1);
    open();
    std::vector<uint8_t> expected;
    uint8_t frame[4096];
    for (size_t at = 0; at < input.size(); at += 64) {
      uint32_t length = 64, status[6] = {}, echoLevel = 0;
      bool failed = false;
      if (c.road == Combo) {
        failed = channelProcessCombo(0, &input[at], 64, frame, &length, &status[0], &status[1],
                                     &status[2], &status[3], &status[4], &status[5],
                                     &echoLevel);
      } else if (c.road == Echo) {
        failed = micAecProcess(0, &input[at], 64, frame, &length, &echoLevel);
      } else if (c.road == Noise) {
        failed = channelProcess(0, &input[at], 64, frame, &length, &status[0], &status[1],
                                &status[2], &status[3], &status[4], &status[5]);
      } else {
        std::memcpy(frame, &input[at], 64);
      }
      ASSERT_FALSE(failed);
      expected.insert(expected.end(), frame, frame + length);
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(delivered, expected);
    EXPECT_TRUE(messagesOf("ERROR", "WaveLib::addDataToChannel").empty());
    if (c.farEndOpen) outputs.push_back(delivered);
    wave->closeChannel(0);
    wave->closeChannel(1);
  }
  // The four roads give four different results, so the comparison above tells them apart.
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = i + 1; j < outputs.size(); ++j) EXPECT_NE(outputs[i], outputs[j]);
  }
}

// The microphone channel's whole processed frames feed the far-end channel's echo reference,
// only while its echo option is on and the frame sizes agree; the empty frames of a filling
// output delay feed nothing. The far end's processed frames feed nothing: the microphone side's
// reference is what the speaker device is handed (the test below).
TEST_F(EngineChannelsTest, ProcessedFramesFeedTheOtherChannelsReference) {
  const struct {
    const char* what;
    int from;               // channel whose frames are fed
    bool echo, incomingEcho, incomingNoise;
    int32_t playbackRate;
    int expectedFrames;     // frames fed to the other side's reference; -1: some, not all
  } cases[] = {
      {"far end, not yet played", 1, true, false, false, 8000, 0},
      {"microphone into the far end's canceller", 0, false, true, false, 8000, 10},
      {"far end's echo option off", 0, true, false, false, 8000, 0},
      {"frame sizes differ", 0, false, true, false, 16000, 0},
      {"microphone through its output delay", 0, true, true, false, 8000, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    guiInterface.configuration.echoCancellation = c.echo;
    guiInterface.configuration.incomingEchoCancellation = c.incomingEcho;
    guiInterface.configuration.incomingNoiseReduction = c.incomingNoise;
    wave->waveOutFormat = sim::pcmFormat(c.playbackRate, 16);
    wave->initChannel(0, false);
    wave->initChannel(1, false);
    const int other = 1 - c.from;
    const int32_t before = referenceTicks(other);
    const std::vector<uint8_t> frames =
        toDeviceBytes(voiced(57, 9000, 10 * wave->frameBytes[c.from] / 2), true);
    wave->addDataToChannel(c.from, frames.data(), static_cast<int32_t>(frames.size()));
    const int32_t fed = referenceTicks(other) - before;
    if (c.expectedFrames >= 0) {
      EXPECT_EQ(fed, c.expectedFrames * 32);
    } else {
      EXPECT_GT(fed, 0);
      EXPECT_LT(fed, 10 * 32);
      EXPECT_EQ(fed % 32, 0);
    }
    EXPECT_TRUE(messagesOf("ERROR", "WaveLib::addDataToChannel Spk AEC " +
                                        std::to_string(c.from)).empty());
    wave->closeChannel(0);
    wave->closeChannel(1);
  }
}

// What the speaker device is handed feeds the microphone side's echo reference in whole frames of
// channel 0, a block's rest waiting for the next block; 8-bit blocks are widened. Nothing is fed
// with the echo option off or while the frame sizes differ.
TEST_F(EngineChannelsTest, BlocksHandedToTheSpeakerFeedTheMicrophonesReference) {
  const struct {
    const char* what;
    bool echo;
    int32_t playbackRate;
    WORD playbackBits;
    int32_t blockBytes;
    int expectedFrames;  // after two blocks (frames of 32 samples)
  } cases[] = {
      {"16-bit blocks", true, 8000, 16, 500, 15},  // 2 x 250 samples, 20 left
      {"8-bit blocks", true, 8000, 8, 500, 31},    // 2 x 500 samples, 8 left
      {"echo option off", false, 8000, 16, 500, 0},
      {"frame sizes differ", true, 16000, 16, 500, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    guiInterface.configuration.echoCancellation = c.echo;
    wave->waveOutFormat = sim::pcmFormat(c.playbackRate, c.playbackBits);
    wave->initChannel(0, false);
    wave->initChannel(1, false);
    wave->speakerReferenceFill = 0;
    wave->speakerToReferenceStream = {};
    const int32_t before = referenceTicks(0);
    const std::vector<uint8_t> block =
        toDeviceBytes(voiced(57, 9000, c.blockBytes / (c.playbackBits / 8)), c.playbackBits == 16);
    wave->feedSpeakerEchoReference(block.data(), c.blockBytes);
    wave->feedSpeakerEchoReference(block.data(), c.blockBytes);
    EXPECT_EQ(referredTicks(*wave) - before, c.expectedFrames * 32);
    EXPECT_TRUE(messagesOf("ERROR", "WaveLib::feedSpeakerEchoReference").empty());
    wave->closeChannel(0);
    wave->closeChannel(1);
  }
}

// Where the speaker device ran dry it played silence, and the reference holds that silence too:
// after a block, a device left empty until 131 ms and a second block, the reference side holds
// the device's whole timeline (250 + 798 + 250 samples at 8 kHz, 40 whole frames), also where
// the engine's own catch-up already fed it part of the silence while the microphone ran ahead.
// A block handed to a device that still plays, or a look while it plays, adds no silence.
TEST_F(EngineChannelsTest, TheSpeakersSilenceWhereItRanDryIsPartOfTheReference) {
  const struct {
    const char* what;
    bool dry;
    int microphoneFrames;  // fed after the first block
    int expectedFrames;
  } cases[] = {
      {"ran dry", true, 0, 40},
      {"ran dry while the microphone ran ahead", true, 30, 40},
      {"still playing", false, 0, 15},
  };
  guiInterface.configuration.echoCancellation = 1;
  guiInterface.configuration.noiseReduction = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wave->initChannel(0, false);
    wave->initChannel(1, false);
    wave->speakerReferenceFill = 0;
    wave->speakerToReferenceStream = {};
    wave->speakerTimelineSamples = -1;
    const int32_t before = referenceTicks(0);
    const std::vector<uint8_t> block = toDeviceBytes(voiced(57, 9000, 250), true);
    wave->referSpeakerBlock(block.data(), 500, 1000, true);
    feed(silence(32 * c.microphoneFrames));
    wave->referSpeakerSilence(1020, true);  // the first block still plays until 1031.25 ms
    wave->referSpeakerSilence(1131, c.dry);
    wave->referSpeakerBlock(block.data(), 500, 1131, c.dry);
    EXPECT_EQ(referredTicks(*wave) - before, c.expectedFrames * 32);
    wave->closeChannel(0);
    wave->closeChannel(1);
  }
}

// Until the far end first reaches the speaker, the microphone side runs up to its lag ahead of
// the reference side; the speaker's first block finds the reference side brought level with it
// first, so that the lag adds nothing to the echo's delay. The block itself adds its 7 whole
// frames (250 samples at 8 kHz).
TEST_F(EngineChannelsTest, TheSpeakersFirstBlockFindsTheReferenceLevelWithTheMicrophone) {
  guiInterface.configuration.echoCancellation = 1;
  guiInterface.configuration.noiseReduction = 0;
  for (const int microphoneFrames : {0, 5, 40}) {  // fed before the first block
    SCOPED_TRACE(microphoneFrames);
    wave->initChannel(0, false);
    wave->initChannel(1, false);
    wave->speakerReferenceFill = 0;
    wave->speakerToReferenceStream = {};
    wave->speakerTimelineSamples = -1;
    feed(silence(32 * microphoneFrames));
    const std::vector<uint8_t> block = toDeviceBytes(voiced(57, 9000, 250), true);
    wave->referSpeakerBlock(block.data(), 500, 1000, true);
    EXPECT_EQ(referenceTicks(0) - microphoneSideTicks(0), 7 * 32);
    wave->closeChannel(0);
    wave->closeChannel(1);
  }
}

// A reference that runs more than the engine's lag ahead of the microphone side waits for it:
// the engine would otherwise catch the microphone side up with silence and throw away a frame of
// the user's voice. Three blocks (750 samples at 8 kHz, 23 whole frames) before any microphone
// frame: 15 go in, the rest follow the microphone frame by frame, and the microphone side holds
// only what the microphone gave.
TEST_F(EngineChannelsTest, AReferenceAheadOfTheMicrophoneWaitsForIt) {
  guiInterface.configuration.echoCancellation = 1;
  guiInterface.configuration.noiseReduction = 0;
  wave->initChannel(0, false);
  wave->initChannel(1, false);
  wave->speakerReferenceFill = 0;
  wave->speakerToReferenceStream = {};
  const std::vector<uint8_t> block = toDeviceBytes(voiced(57, 9000, 250), true);
  for (int i = 0; i < 3; ++i) wave->feedSpeakerEchoReference(block.data(), 500);
  EXPECT_EQ(microphoneSideTicks(0), 0);
  EXPECT_EQ(referenceTicks(0), 15 * 32);
  feed(silence(4 * 32));
  EXPECT_EQ(microphoneSideTicks(0), 4 * 32);
  EXPECT_EQ(referenceTicks(0), 19 * 32);
  feed(silence(20 * 32));
  EXPECT_EQ(microphoneSideTicks(0), 24 * 32);
  EXPECT_EQ(referenceTicks(0), 23 * 32);
  EXPECT_TRUE(messagesOf("ERROR", "WaveLib::feedSpeakerEchoReference").empty());
}
