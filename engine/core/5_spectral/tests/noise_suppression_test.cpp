// Noise suppression end to end through the public entry points: learning, the noise level
// reported, the level of noise and of a tone in the output, the rate switch, and the AGC.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/tests/main_channel_fixture.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"
#include "testsupport/signals.h"

namespace {

ChannelParams suppressionParams(int32_t rate) { return settings::suppressionOnly(rate, true); }

struct Processed {
  std::vector<double> output;
  std::vector<uint32_t> noiseLevel;
  std::vector<uint32_t> gainPercent;
};

// Runs the samples through channel 0, one cycle a frame.
Processed process(const signals::Samples& input, int32_t rate) {
  const std::vector<uint8_t> bytes = signals::toDeviceBytes(input, true);
  const size_t frame = static_cast<size_t>(rate / 8000) * 32 * 2;
  Processed run;
  std::vector<uint8_t> out(4096);
  for (size_t at = 0; at + frame <= bytes.size(); at += frame) {
    uint32_t outBytes = 0, speech = 0, high = 0, dtmf = 0, noise = 0, amplitude = 0, gain = 0;
    EXPECT_FALSE(channelProcess(0, bytes.data() + at, static_cast<uint32_t>(frame), out.data(),
                                &outBytes, &speech, &high, &dtmf, &noise, &amplitude, &gain));
    for (uint32_t i = 0; i + 1 < outBytes; i += 2) {
      run.output.push_back(static_cast<int16_t>(out[i] | (out[i + 1] << 8)));
    }
    run.noiseLevel.push_back(noise);
    run.gainPercent.push_back(gain);
  }
  return run;
}


double levelDb(const signals::Samples& x, size_t from, size_t to) {
  return ::levelDb(std::vector<double>(x.begin(), x.end()), from, to);
}

using NoiseSuppressionTest = MainChannelTest;

}  // namespace

// Fixed-seed noise. At 48 kHz the floors are learnt only for the bins below half the analysis
// frame (768 samples of a 1,024-point transform: up to 18 kHz), so the noise there is kept
// below 16 kHz by a 6-sample moving sum.
signals::Samples testNoise(int32_t rate, int32_t count) {
  const signals::Samples white = signals::noise(31, 2000, count + 6);
  if (rate < 48000) return signals::Samples(white.begin(), white.begin() + count);
  signals::Samples out(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    int32_t sum = 0;
    for (int32_t j = 0; j < 6; ++j) sum += white[i + j];
    out[i] = static_cast<int16_t>(sum / 3);
  }
  return out;
}

// The level of the output against the input over a stretch, in dB. The output of a run holds
// the input's samples in order; the channel's delay holds back only the last few cycles.
double reductionDb(const signals::Samples& input, const Processed& run, int32_t rate,
                   double fromSeconds, double toSeconds) {
  const size_t from = static_cast<size_t>(fromSeconds * rate);
  const size_t to = static_cast<size_t>(toSeconds * rate);
  return levelDb(input, from, to) - levelDb(run.output, from, to);
}

TEST_F(NoiseSuppressionTest, NoiseIsLearntReportedAndRemoved) {
  for (int32_t rate : {8000, 16000, 48000}) {
    SCOPED_TRACE(rate);
    const signals::Samples input = testNoise(rate, rate * 2);
    ChannelParams p = suppressionParams(rate);
    ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
    const Processed run = process(input, rate);
    EXPECT_EQ(run.noiseLevel.front(), 0u);
    EXPECT_GT(run.noiseLevel.back(), 0u);
    EXPECT_GT(reductionDb(input, run, rate, 1.0, 1.9), 10.0);
  }
}

// A tone well above the noise comes through when it starts, losing some level: each bin's gain is
// the mean over 7 (from 32 kHz on, 15) neighbouring bins, most of which hold only noise. Without
// segmentation nothing tells a steady tone from noise, so once it has lasted it is learnt as the
// noise: the reported noise level becomes its peak-to-peak.
TEST_F(NoiseSuppressionTest, ToneComesThroughAtItsStartAndIsLearntOnceSteady) {
  for (int32_t rate : {8000, 16000, 48000}) {
    SCOPED_TRACE(rate);
    const int32_t count = rate * 3;
    signals::Samples tone = signals::sine(rate, 1000.0, 12000, count);
    std::fill(tone.begin(), tone.begin() + rate * 2, 0);
    const signals::Samples input = signals::mix(testNoise(rate, count), tone);
    ChannelParams p = suppressionParams(rate);
    ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
    const Processed run = process(input, rate);
    const double atStart = reductionDb(input, run, rate, 2.0, 2.05);
    EXPECT_GT(atStart, 0.0);
    EXPECT_LT(atStart, 9.0);
    EXPECT_LT(run.noiseLevel[run.noiseLevel.size() * 5 / 8], 6000u);
    EXPECT_GT(run.noiseLevel.back(), 20000u);
  }
}

TEST_F(NoiseSuppressionTest, RateNotAMultipleOf8000SwitchesTheSuppressionOff) {
  const int32_t rate = 12000;  // rate factor 1, one tick a sample
  const signals::Samples input = signals::noise(5, 2000, 8000 * 2);
  ChannelParams p = suppressionParams(rate);
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  const std::vector<uint8_t> bytes = signals::toDeviceBytes(input, true);
  std::vector<double> output;
  std::vector<uint8_t> out(4096);
  uint32_t lastNoise = 99;
  for (size_t at = 0; at + 64 <= bytes.size(); at += 64) {
    uint32_t outBytes = 0, speech = 0, high = 0, dtmf = 0, amplitude = 0, gain = 0;
    ASSERT_FALSE(channelProcess(0, bytes.data() + at, 64, out.data(), &outBytes, &speech, &high,
                                &dtmf, &lastNoise, &amplitude, &gain));
    for (uint32_t i = 0; i + 1 < outBytes; i += 2) {
      output.push_back(static_cast<int16_t>(out[i] | (out[i + 1] << 8)));
    }
  }
  EXPECT_EQ(lastNoise, 0u);
  ASSERT_GT(output.size(), input.size() * 9 / 10);
  for (size_t i = 0; i < output.size(); ++i) ASSERT_EQ(output[i], input[i]) << i;
}
