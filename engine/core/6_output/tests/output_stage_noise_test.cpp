// The output stage's noise learning (its guards and the quiet test's margin), the near-end test
// of an echo-canceller microphone side, and the automatic gain.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/core/tests/channel_feed.h"
#include "engine/core/tests/main_channel_fixture.h"
#include "engine/echo/echo_canceller.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"
#include "testsupport/signals.h"

namespace {

ChannelParams channelParams(bool segmentation, bool agc) {
  ChannelParams p = settings::suppressionOnly(8000, true);
  p.bNoSegmentation = segmentation ? 0 : 1;
  p.bAgc = agc ? 1 : 0;
  p.iAgcTarget = 6000;
  p.iAgcMinPercent = 10;
  p.iAgcMaxPercent = 400;
  return p;
}

// Runs the samples through channel 0 one cycle a frame; the gain percentage after each frame.
std::vector<uint32_t> process(const signals::Samples& input) {
  const std::vector<uint8_t> bytes = signals::toDeviceBytes(input, true);
  std::vector<uint8_t> out(4096);
  std::vector<uint32_t> gains;
  for (size_t at = 0; at + 64 <= bytes.size(); at += 64) {
    uint32_t outBytes = 0, speech = 0, high = 0, dtmf = 0, noise = 0, amplitude = 0, gain = 0;
    EXPECT_FALSE(channelProcess(0, bytes.data() + at, 64, out.data(), &outBytes, &speech, &high,
                                &dtmf, &noise, &amplitude, &gain));
    gains.push_back(gain);
  }
  return gains;
}

// Samples alternating between +a and -a: every span has the peak-to-peak 2a.
signals::Samples square(int32_t a, int32_t count) { return signals::pulses(2, 1, a, -a, count); }

using OutputStageNoiseTest = MainChannelTest;

}  // namespace

TEST_F(OutputStageNoiseTest, WithoutASpeechReferenceTheNoiseIsNeverNegligible) {
  // With segmentation and no burst yet the speech reference is 0: the over-subtraction must
  // adapt without dividing by it, and counts the noise as not negligible.
  ChannelParams p = channelParams(true, false);
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  process(signals::noise(3, 1500, 8000 * 2));
  const OutputStage& stage = *mainChannels[0].pOutputStage;
  EXPECT_GE(stage.noiseEstimate.iLearnTime, 0);
  EXPECT_EQ(stage.noiseEstimate.iOverSubtraction, 128);
  EXPECT_EQ(stage.bNoiseNegligible, 0);
}

TEST_F(OutputStageNoiseTest, QuietSpanMustStayBelowTheNoiseFloorTimes141Over128) {
  // A span of peak-to-peak 2,000 against floors around 2,000 × 128 / 141 = 1,815.6: the margin
  // is truncated, so 1,816 gives 2,000 (not below) and 1,817 gives 2,001.
  struct Case {
    int32_t floor;
    bool learns;
  };
  for (const Case& tc : {Case{1815, false}, Case{1816, false}, Case{1817, true}}) {
    SCOPED_TRACE(tc.floor);
    ChannelParams p = channelParams(false, false);
    ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
    process(square(1000, 8000));
    ChannelContext& c = mainChannels[0];
    OutputStage& stage = *c.pOutputStage;
    const CycleRing& cycles = *c.pCycleRing;
    const int32_t cycle = (cycles.iHead + CycleRing::kCycles - 1) % CycleRing::kCycles;
    const int32_t first = cycles.absoluteTime(cycle) - 31;
    NoiseEstimate& e = stage.noiseEstimate;
    // Learnt a little while ago: the strict and the loud tests are on.
    e.iLearnTime = first - 4000;
    c.pCycleRing->iNoiseFloor = tc.floor;
    EXPECT_EQ(stage.learnNoise(cycle, e), tc.learns);
    EXPECT_EQ(e.iLearnTime >= first - 3000, tc.learns);
  }
}

TEST_F(OutputStageNoiseTest, AgcRisesBy50AndFallsBy500TowardItsTarget) {
  // Square waves without segmentation: the speech level and the range are the peak-to-peak, so
  // the target is 6,000 × 128 / peak-to-peak: 256 for ±1,500, then 64 for ±6,000.
  ChannelParams p = channelParams(false, true);
  p.bNoiseSuppression = 0;
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  signals::Samples input = square(1500, 8000);
  signals::append(input, square(6000, 8000));
  const std::vector<uint32_t> gains = process(input);
  // Percent of Q7: 128 -> 100, 178 -> 139, 228 -> 178, 256 -> 200, 64 -> 50.
  std::vector<uint32_t> rise;
  for (uint32_t g : gains) {
    if (rise.empty() || g != rise.back()) rise.push_back(g);
  }
  EXPECT_EQ(rise, (std::vector<uint32_t>{100, 139, 178, 200, 50}));
}

TEST_F(OutputStageNoiseTest, AgcWithoutASpeechLevelKeepsItsGain) {
  ChannelParams p = channelParams(true, true);
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  for (uint32_t g : process(square(1500, 8000))) ASSERT_EQ(g, 100u);
}

namespace {

// An echo-canceller pair built by hand: aecChannels[0] the microphone side, [2] its reference.
class NearEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
    ChannelContext& mic = aecChannels[0];
    ChannelContext& ref = aecChannels[2];
    mic.bAecContext = 1;
    mic.pAecPartner = &ref;
    ref.bAecContext = 1;
    ref.pAecPartner = nullptr;
    ChannelParams p = feed::params(8000);
    ASSERT_EQ(initChannelContext(&ref, &p), ENGINE_OK);
    ASSERT_EQ(initChannelContext(&mic, &p), ENGINE_OK);
    mic.sAecRatioHigh = 3072;
    mic.sAecRatioLow = 10;
    mic.sMaxDelayCode = 0;
    mic.iAecParamF = 96;
    mic.pOutputStage->iNearEndRatio = 1024;
  }
  void TearDown() override {
    aecChannels[0].release();
    aecChannels[2].release();
    aecChannels[0].bAecContext = 0;
    aecChannels[0].pAecPartner = nullptr;
    aecChannels[2].bAecContext = 0;
  }

  // Feeds both sides with square waves of the given half spans; the newest microphone cycle.
  static int32_t feedBoth(int32_t nearHalf, int32_t farHalf, int32_t count) {
    feed::samples(aecChannels[0], square(nearHalf, count));
    feed::samples(aecChannels[2], square(farHalf, count));
    const CycleRing& ring = *aecChannels[0].pCycleRing;
    return (ring.iHead + CycleRing::kCycles - 1) % CycleRing::kCycles;
  }
};

}  // namespace

TEST_F(NearEndTest, NearLevelAgainstFarLevelWithThresholdByPreviousResult) {
  // Threshold 1,024 × 160 / 128 = 1,280 without, × 140 / 128 = 1,120 after a near-end result.
  struct Case {
    int32_t nearHalf;
    uint8_t previous;
    bool nearEnd;
  };
  const Case cases[] = {
      {5000, 0, true},  {4995, 0, false}, {4375, 1, true},
      {4370, 1, false}, {40, 0, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.nearHalf << " " << int{tc.previous});
    const int32_t cycle = feedBoth(tc.nearHalf, 4000, 32 * 200);
    OutputStage& stage = *aecChannels[0].pOutputStage;
    stage.bNearEnd = tc.previous;
    EXPECT_EQ(stage.isNearEnd(cycle), tc.nearEnd);
    EXPECT_EQ(stage.bNearEnd, tc.nearEnd ? 1 : 0);
  }
}

TEST_F(NearEndTest, LoudNearEndHoldsForTheHoldTimeAtMostEveryTenSeconds) {
  // Near and far equally loud (ratio 1,024, below 1,120): after a near-end result a loud near
  // end (coarse span at least 10,000) starts a hold of iAecParamF = 96 ticks.
  const int32_t cycle = feedBoth(6000, 6000, 32 * 400);
  OutputStage& stage = *aecChannels[0].pOutputStage;
  stage.bNearEnd = 1;
  std::vector<bool> results;
  for (int32_t i = 0; i < 5; ++i) results.push_back(stage.isNearEnd(cycle));
  EXPECT_EQ(results, (std::vector<bool>{true, true, true, false, false}));
  // Within 80,000 ticks of that hold no new one starts.
  stage.bNearEnd = 1;
  EXPECT_FALSE(stage.isNearEnd(cycle));
}

TEST_F(NearEndTest, EchoLineFloorsStopAtTheLineTransformsBins) {
  // A window of 4 cycles (128 ticks) but a line transform of 2 cycles (64 points): only its
  // 32 bins take the line's magnitudes; the floors above keep their values.
  ChannelContext& mic = aecChannels[0];
  feedBoth(3000, 3000, 32 * 20);
  EchoCanceller& canceller = *mic.pEchoCanceller;
  for (int32_t i = 0; i < EchoCanceller::kLineSamples; ++i) {
    canceller.asOutputLine[i] = static_cast<int16_t>(i % 7 * 300);
  }
  canceller.iLineIndex = 640;
  canceller.iLineCount = 640;
  OutputStage& stage = *mic.pOutputStage;
  ASSERT_EQ(stage.iWindowTicks, 128);
  NoiseEstimate e;
  for (float& f : e.afNoiseFloor) f = 777.0f;
  OverlapBuffer buffer;
  stage.suppressWindow(buffer, 0, 320, stage.iWindowTicks, e);
  for (int32_t k = 0; k < 32; ++k) EXPECT_NE(e.afNoiseFloor[k], 777.0f) << k;
  for (int32_t k = 32; k < 64; ++k) EXPECT_EQ(e.afNoiseFloor[k], 777.0f) << k;
}
