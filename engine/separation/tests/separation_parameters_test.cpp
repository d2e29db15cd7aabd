// The speaker model's parameters: chosen by the channel's level, substitution level and rate when
// a profile is loaded, adapted per frame to the noise ratio; and the recent-frames query.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/engine.h"
#include "engine/separation/source_separation.h"
#include "profile_fixture.h"
#include "testsupport/channel_settings.h"

namespace {

class SeparationParametersTest : public ::testing::Test {
 protected:
  // Runs before every test; each test then sets up channel 0 again through load or channelInit,
  // and TearDown ends it.
  void SetUp() override {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
  }
  void TearDown() override { channelTerminate(0); }

  // Re-initialises channel 0 on each call with the fixture's profile and the given rate, level and
  // substitution level, and returns that channel's separation by reference.
  SourceSeparation& load(int32_t rate, int16_t level, int32_t sbtLevel) {
    ChannelParams p = settings::segmentation(rate);
    p.sLevel = level;
    p.iSbtLevel = sbtLevel;
    p.pProfile = reinterpret_cast<const SpeakerProfile*>(profile_.data());
    EXPECT_EQ(channelInit(0, &p), ENGINE_OK);
    return *mainChannels[0].pSourceSeparation;
  }

  std::vector<uint8_t> profile_ = fixture::profile();
};

// Every level is checked at 8000 and 16000 Hz; only matchTolerance depends on the rate, staying
// 1.2 at 16000 Hz while at 8000 Hz it drops to 1.1 from level 11 on.
TEST_F(SeparationParametersTest, ByNoiseReductionLevelAndRate) {
  const struct {
    int16_t level;
    float floor;
    uint8_t interference;
    int32_t bias;
    float toleranceAt8k;
  } cases[] = {
      {5, 0.5f, 0, 204, 1.2f},  {6, 0.4f, 0, 204, 1.2f},  {7, 0.3f, 1, 163, 1.2f},
      {8, 0.2f, 1, 102, 1.2f},  {9, 0.1f, 1, 40, 1.2f},   {10, 0.1f, 1, 0, 1.2f},
      {11, 0.1f, 1, 0, 1.1f},   {12, 0.1f, 1, 0, 1.1f},
  };
  for (const auto& c : cases) {
    for (int32_t rate : {8000, 16000}) {
      const SourceSeparation& s = load(rate, c.level, 0);
      // baseFloor and gainFloor start equal: 0.5 at level 5, 0.1 lower per level down to 0.1 at
      // level 9, and 0.1 beyond.
      EXPECT_FLOAT_EQ(s.baseFloor, c.floor) << "level " << c.level;
      EXPECT_FLOAT_EQ(s.gainFloor, c.floor) << "level " << c.level;
      EXPECT_EQ(s.interferenceStep, c.interference) << "level " << c.level;
      EXPECT_EQ(s.amplitudeBias, c.bias) << "level " << c.level;
      EXPECT_FLOAT_EQ(s.matchTolerance, rate == 8000 ? c.toleranceAt8k : 1.2f)
          << "level " << c.level << " at " << rate;
      EXPECT_EQ(s.maxMatchHarmonics, 384);
      EXPECT_FLOAT_EQ(s.maxGain, 1.3f);
    }
  }
}

TEST_F(SeparationParametersTest, BySubstitutionLevel) {
  const struct {
    int32_t sbt;
    uint8_t full;
    int32_t candidates;
    uint8_t secondVoice;
    float quiet;
  } cases[] = {{0, 0, 1, 0, 0.05f}, {1, 1, 2, 0, 0.05f}, {2, 1, 5, 1, 0.03f}, {3, 1, 5, 1, 0.02f}};
  for (const auto& c : cases) {
    const SourceSeparation& s = load(8000, 10, c.sbt);
    EXPECT_EQ(s.fullDecision, c.full) << "sbt " << c.sbt;
    EXPECT_EQ(s.maxCandidates, c.candidates) << "sbt " << c.sbt;
    EXPECT_EQ(s.secondVoiceSearch, c.secondVoice) << "sbt " << c.sbt;
    EXPECT_FLOAT_EQ(s.quietFactor, c.quiet) << "sbt " << c.sbt;
  }
  // Without a profile the defaults stay, whatever the settings.
  ChannelParams p = settings::segmentation(8000);
  p.sLevel = 5;
  p.iSbtLevel = 3;
  // With a profile, level 5 and substitution level 3 would give a floor of 0.5, a bias of 204 and
  // 5 candidates, so 0.1, 0 and 1 show the settings were not applied.
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  const SourceSeparation& s = *mainChannels[0].pSourceSeparation;
  EXPECT_EQ(s.maxCandidates, 1);
  EXPECT_FLOAT_EQ(s.baseFloor, 0.1f);
  EXPECT_EQ(s.amplitudeBias, 0);
}

TEST_F(SeparationParametersTest, MarginsAndMaskWeightsFollowTheNoiseRatio) {
  SourceSeparation& s = load(8000, 10, 0);
  ChannelContext& c = mainChannels[0];
  c.pVerbSegmentation->iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence = 1280;
  c.pOutputStage->noiseEstimate.iLearnTime = 0;
  // Per aggressiveness 0 to 4 the low margin falls by a third from 2, and the high margin is
  // always two thirds above the low one before the noise adds to it.
  const float low[5] = {2.0f, 5.0f / 3.0f, 4.0f / 3.0f, 1.0f, 2.0f / 3.0f};
  const float high[5] = {8.0f / 3.0f, 7.0f / 3.0f, 2.0f, 5.0f / 3.0f, 4.0f / 3.0f};
  // Noise level n gives the ratio n / 10 against the reference 1280.
  const struct {
    int32_t noise;
    float addedMargin;
    float newWeight;
  } cases[] = {{49, 0.0f, 0.01f}, {50, 0.0f, 0.025f}, {99, 0.0f, 0.025f},
               {100, 1.0f / 6.0f, 0.05f}, {199, 1.0f / 6.0f, 0.05f}, {200, 1.0f / 3.0f, 0.05f}};
  for (int16_t a = 0; a < 5; ++a) {
    c.sAggressiveness = a;
    for (const auto& k : cases) {
      // Ratios go up and down on one object, so each call recomputes the values rather than adding
      // to the last ones.
      s.adaptParameters(k.noise);
      EXPECT_FLOAT_EQ(s.pitchMarginLow, low[a]);
      EXPECT_FLOAT_EQ(s.pitchMarginHigh, high[a] + k.addedMargin) << "noise " << k.noise;
      EXPECT_FLOAT_EQ(s.maskNewWeight, k.newWeight) << "noise " << k.noise;
      EXPECT_FLOAT_EQ(s.maskOldWeight, 1.0f - k.newWeight);
    }
  }
  // Before the noise estimate learns, the ratio is 0.
  c.pOutputStage->noiseEstimate.iLearnTime = -1;
  // Noise 200 would give 0.05 once the estimate has learned.
  s.adaptParameters(200);
  EXPECT_FLOAT_EQ(s.maskNewWeight, 0.01f);
}

TEST_F(SeparationParametersTest, RecentFramesGoodNeedsAMajorityOfEight) {
  SourceSeparation& s = load(8000, 10, 0);
  s.analysisIndex = 1;  // the eight entries looked at are 310 down to 303 (wrapping)
  auto makeGood = [&](int32_t index) {
    AnalysisEntry& e = s.analysisRing[index];
    e.valid = 1;
    e.stageDone[0] = e.stageDone[1] = e.stageDone[2] = 1;
    e.cycleTemplate.usable = 1;
    e.cycleTemplate.pitchFromSignal = 1;
    e.decision.decisionValue = -2000;
  };
  // Entries 307 to 310 are four of the eight, not a majority; with 303 there are five.
  for (int32_t i = 307; i <= 310; ++i) makeGood(i);
  makeGood(311);  // among the newest three: not counted
  EXPECT_FALSE(s.recentFramesGood(8));
  makeGood(303);
  EXPECT_TRUE(s.recentFramesGood(8));
  // A decision value of -4000, unlike -2000, no longer counts the entry as good, leaving four.
  s.analysisRing[303].decision.decisionValue = -4000;
  EXPECT_FALSE(s.recentFramesGood(8));
}

}  // namespace
