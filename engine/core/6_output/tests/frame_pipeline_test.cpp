// Frames end to end through the public entry points: the output delay, the silence gains, bypass,
// the sample formats and the DTMF hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/core/tests/main_channel_fixture.h"
#include "engine/engine.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "testsupport/channel_settings.h"
#include "testsupport/signals.h"

namespace {

// A channel without segmentation or suppression: every cycle goes through the silence handler.
ChannelParams plainParams(int32_t rate, int16_t bits, int16_t frameCycles) {
  ChannelParams p = settings::segmentation(rate);
  p.sBitsPerSample = bits;
  p.sFrameCycles = frameCycles;
  p.sLevel = 5;
  p.sSilenceStartPercent = 40;  // 51
  p.sSilenceStepPercent = 5;    // 6
  p.sSilenceFloorPercent = 10;  // 12
  p.sMinGainPercent = 20;
  p.bNoSegmentation = 1;
  return p;
}

struct Status {
  uint32_t outBytes, speech, high, dtmf, noise, amplitude, gain;
};

// Runs the device bytes through channel 0 one frame a call; the output and each call's status.
struct Frames {
  std::vector<uint8_t> output;
  std::vector<Status> status;
};

Frames process(const std::vector<uint8_t>& in, size_t frameBytes) {
  Frames run;
  std::vector<uint8_t> out(4096);
  for (size_t at = 0; at + frameBytes <= in.size(); at += frameBytes) {
    Status s{};
    EXPECT_FALSE(channelProcess(0, in.data() + at, static_cast<uint32_t>(frameBytes), out.data(),
                                &s.outBytes, &s.speech, &s.high, &s.dtmf, &s.noise, &s.amplitude,
                                &s.gain));
    EXPECT_LE(s.outBytes, frameBytes);
    run.output.insert(run.output.end(), out.begin(), out.begin() + s.outBytes);
    run.status.push_back(s);
  }
  return run;
}

// The silence gain of each cycle of a run of silence cycles from the channel's start: the start
// gain, one step down each time more than 4,003 ticks have passed since the last change.
std::vector<int32_t> silenceGains(int32_t cycles, int32_t start, int32_t step, int32_t floor) {
  std::vector<int32_t> gains;
  int32_t gain = start, stepTime = 0;
  for (int32_t i = 0; i < cycles; ++i) {
    if (i > 0 && i * 32 - stepTime > 4003) {
      gain = std::max(gain - step, floor);
      stepTime = i * 32;
    }
    gains.push_back(gain);
  }
  return gains;
}

// The 16-bit value the engine makes of device sample i.
int32_t inputSample(const std::vector<uint8_t>& bytes, size_t i, bool sixteenBit) {
  if (!sixteenBit) return signals::fromEightBit(bytes[i]);
  return static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

uint8_t toEightBit(int32_t sample) { return static_cast<uint8_t>((sample + 32768) >> 8); }

using FramePipelineTest = MainChannelTest;

}  // namespace

TEST_F(FramePipelineTest, OutputIsTheInputDelayedAtTheSteppedSilenceGain) {
  struct Case {
    int32_t rate;
    int16_t bits, frameCycles;
  };
  const Case cases[] = {{8000, 16, 1}, {8000, 16, 2}, {8000, 8, 1}, {48000, 16, 1}, {16000, 16, 3}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.rate << " Hz " << tc.bits << "-bit, frame of "
                                    << tc.frameCycles);
    ChannelParams p = plainParams(tc.rate, tc.bits, tc.frameCycles);
    ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
    const bool sixteen = tc.bits == 16;
    const int32_t f = tc.rate / 8000;
    const int32_t cycleSamples = 32 * f;
    const int32_t totalCycles = 900;  // past the cycle ring's wrap and several gain steps
    const std::vector<uint8_t> in = signals::toDeviceBytes(
        signals::noise(7, 20000, totalCycles * cycleSamples), sixteen);
    const size_t frameBytes = static_cast<size_t>(cycleSamples * tc.frameCycles * (tc.bits / 8));
    const Frames run = process(in, frameBytes);

    // A frame's output is due once its cycles lie 6 cycles back: the first frames return nothing.
    const size_t silentFrames = (6 + tc.frameCycles - 1) / tc.frameCycles;
    for (size_t k = 0; k < run.status.size(); ++k) {
      EXPECT_EQ(run.status[k].outBytes, k < silentFrames ? 0u : frameBytes) << "frame " << k;
      const uint32_t state = run.status[k].speech + run.status[k].high + run.status[k].dtmf;
      EXPECT_EQ(state, 0u) << "silence and no state before any cycle";
      EXPECT_EQ(run.status[k].gain, 100u);
    }

    const std::vector<int32_t> gains = silenceGains(totalCycles, 51, 6, 12);
    const size_t bytesPerSample = sixteen ? 2 : 1;
    const size_t outSamples = run.output.size() / bytesPerSample;
    ASSERT_GT(outSamples, static_cast<size_t>(800 * cycleSamples));
    int32_t mismatches = 0;
    for (size_t i = 0; i < outSamples && mismatches < 5; ++i) {
      const int32_t g = gains[i / cycleSamples];
      const int32_t expected = scaleQ7(inputSample(in, i, sixteen), g);
      const int32_t actual = inputSample(run.output, i, sixteen);
      const int32_t want = sixteen ? expected : signals::fromEightBit(toEightBit(expected));
      if (actual != want) {
        ADD_FAILURE() << "sample " << i << " (cycle " << i / cycleSamples << ", gain " << g
                      << "): " << actual << " instead of " << want;
        ++mismatches;
      }
    }
    EXPECT_EQ(gains[125], 51);
    EXPECT_EQ(gains[126], 45) << "one step after 126 cycles";
    EXPECT_EQ(gains[899], 12) << "the floor";
    channelTerminate(0);
  }
}

TEST_F(FramePipelineTest, BypassCopiesTheInputExactly) {
  for (int16_t bits : {16, 8}) {
    for (int32_t rate : {8000, 48000}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz " << bits << "-bit");
      ChannelParams p = plainParams(rate, bits, 2);
      p.bBypass = 1;
      ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
      const int32_t cycleSamples = 32 * rate / 8000;
      std::vector<uint8_t> in = signals::toDeviceBytes(
          signals::noise(3, 32767, 300 * cycleSamples), bits == 16);
      if (bits == 8) {
        in[0] = 0;  // the extremes of the 8-bit range
        in[1] = 255;
        in[2] = 128;
      }
      const size_t frameBytes = static_cast<size_t>(2 * cycleSamples * (bits / 8));
      const Frames run = process(in, frameBytes);
      ASSERT_EQ(run.output.size(), in.size() - 3 * frameBytes) << "three frames of delay";
      EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), in.begin()));
      channelTerminate(0);
    }
  }
}

TEST_F(FramePipelineTest, DtmfPassesUnchangedForFiveSecondsAfterTheLastDetection) {
  ChannelParams p = plainParams(8000, 16, 1);
  p.bNoSegmentation = 0;  // tones are detected only while the cycles are analysed
  p.bDtmf = 1;
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  // A speaker whose pitch the noise below never takes: the noise is no speech of theirs.
  mainChannels[0].pSpeakerProfileState->iPitchCentre = 100;
  mainChannels[0].pSpeakerProfileState->iPitchSpread = 1;

  signals::Samples s = signals::silence(8000);  // 1 s
  signals::append(s, signals::dtmf(8000, '5', 8000, 8000, 1600));  // 200 ms key
  signals::append(s, signals::noise(11, 3000, 8000 * 7));          // 7 s of something else
  const std::vector<uint8_t> in = signals::toDeviceBytes(s, true);
  const Frames run = process(in, 64);

  // Cycles by what their output was: unchanged (hold) or scaled down.
  const int32_t cycles = static_cast<int32_t>(run.output.size() / 64);
  int32_t firstHeld = -1, lastHeld = -1;
  for (int32_t c = 250; c < cycles; ++c) {  // from the key on: the input is never quiet
    const bool same = std::equal(run.output.begin() + c * 64, run.output.begin() + c * 64 + 64,
                                 in.begin() + c * 64);
    if (same && firstHeld < 0) firstHeld = c;
    if (same) lastHeld = c;
  }
  for (int32_t c = firstHeld; c >= 0 && c <= lastHeld; ++c) {
    EXPECT_TRUE(std::equal(run.output.begin() + c * 64, run.output.begin() + c * 64 + 64,
                           in.begin() + c * 64))
        << "gap in the hold at cycle " << c;
  }
  ASSERT_GE(firstHeld, 250);
  EXPECT_LE(firstHeld, 250 + 30) << "the key is detected within its first 120 ms";
  // The last detected cycle lies within the key (cycles 250..299); the hold lasts 1,250 cycles.
  EXPECT_GE(lastHeld, 250 + 1250);
  EXPECT_LE(lastHeld, 300 + 1250);
  EXPECT_LT(lastHeld, cycles - 10) << "the output is scaled again after the hold";

  // The status follows the handled cycles: DTMF during the hold, silence after it.
  const size_t firstHeldFrame = static_cast<size_t>(firstHeld + 6);
  EXPECT_EQ(run.status[firstHeldFrame].dtmf, 1u);
  EXPECT_EQ(run.status[firstHeldFrame + 1000].dtmf, 1u);
  EXPECT_EQ(run.status.back().dtmf, 0u);
  EXPECT_EQ(run.status.back().speech, 0u);
}
