// The gain mask: the gain limit, relaxing without a decision, the floor that follows the match,
// the decision's gains, harmonics that moved by one bin, and the interference step.
#include <gtest/gtest.h>

#include "engine/separation/tests/separation_fixture.h"

namespace {

using GainMaskTest = SeparationTest;

TEST_F(GainMaskTest, LimitKeepsGainsBetweenFloorAndMaximumUnlessTheAllowanceLetsThemRise) {
  s->gainFloor = 0.2f;
  s->maxGain = 1.3f;
  struct Case {
    float gain, magnitude, allowance, limited;
    const char* why;
  };
  const Case cases[] = {
      {0.05f, 1.0f, 0.0f, 0.2f, "raised to the floor"},
      {0.7f, 1.0f, 0.0f, 0.7f, "inside"},
      {5.0f, 1.0f, 0.0f, 1.3f, "no allowance: the maximum"},
      {5.0f, 1.0f, 2.0f, 2.0f, "allowance 2 over magnitude 1"},
      {5.0f, 1.0f, 9.0f, 5.0f, "allowance above the gain"},
      {5.0f, 0.0f, 0.0001f, 1.3f, "a silent bin's magnitude counts as 0.001"},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(s->limitGain(c.gain, c.magnitude, c.allowance), c.limited) << c.why;
}

TEST_F(GainMaskTest, AnEntryWithoutADecisionRelaxesTheMaskTowardsTheFloor) {
  entry(20, {300, 1024, 600});
  for (float& g : s->gainMask) g = 1.0f;
  s->gainFloor = 0.5f;
  s->updateGainMask(false, 20);
  for (int32_t b : {0, 4, 8, 63}) {
    EXPECT_FLOAT_EQ(s->gainMask[b], 0.995f) << b;
    EXPECT_FLOAT_EQ(s->analysisRing[20].maskSnapshot[b], 0.995f) << b;
  }
}

TEST_F(GainMaskTest, TheFloorFollowsTheMatchOfTheLastFiveEntriesByAHundredthAnEntry) {
  s->baseFloor = 0.1f;
  for (int32_t match : {100, 0}) {
    s->gainFloor = 0.25f;
    for (int32_t j = 16; j <= 20; ++j) {
      AnalysisEntry& e = entry(j, {300, 1024, 600});
      e.matchPercent = match;
      e.decision.decisionValue = kNoTemplate;
    }
    float expected = 0.25f;
    for (int32_t step = 0; step < 40; ++step) {
      s->updateGainMask(true, 20);
      expected = match == 100 ? std::max(expected - 0.01f, 0.1f) : std::min(expected + 0.01f, 0.4f);
      ASSERT_NEAR(s->gainFloor, expected, 1e-5) << match << " % at step " << step;
    }
  }
  // With fewer than five analysed entries the match counts as 0.
  s->analysisRing[17].valid = 0;
  s->gainFloor = 0.3f;
  s->updateGainMask(true, 20);
  EXPECT_NEAR(s->gainFloor, 0.31f, 1e-6);
}

TEST_F(GainMaskTest, AChosenTemplateBringsEachHarmonicToItsLevel) {
  AnalysisEntry& e = entry(20, {300, 1024, 600});
  DecisionRecord& d = e.decision;
  d.decisionValue = kDecisionOwnPitch;
  d.harmonicCount[kSlot] = 3;
  d.amplitude[0] = 0;
  d.amplitude[1] = 150;
  d.amplitude[2] = 1024;
  d.amplitude[3] = 540;
  d.scale = 1.0f / 1024.0f;
  s->gainFloor = 0.1f;
  float g[kMainBins] = {};
  s->computeDecisionGains(g, 20, d);
  EXPECT_FLOAT_EQ(g[4], 0.5f) << "harmonic 1: 150 over 300";
  EXPECT_FLOAT_EQ(g[8], 1.0f);
  EXPECT_FLOAT_EQ(g[12], 0.9f);
  // Between two harmonics over a flat stretch the valley is its first bin, which follows the
  // lower harmonic; the rest follow the upper one.
  EXPECT_FLOAT_EQ(g[5], 0.5f);
  EXPECT_FLOAT_EQ(g[6], 1.0f);
  EXPECT_FLOAT_EQ(g[9], 1.0f);
  EXPECT_FLOAT_EQ(g[10], 0.9f);
  EXPECT_FLOAT_EQ(g[2], 0.5f) << "bin 0 is no valley: bins 1..3 follow harmonic 1";
  EXPECT_FLOAT_EQ(g[20], 0.9f) << "above the last harmonic the last gain carries on";
  EXPECT_FLOAT_EQ(d.targetMagnitude[4], 0.5f * 300.0f / 1024.0f);

  // Without a template the gains bring each bin to the target magnitude.
  d.decisionValue = kNoTemplate;
  for (float& t : d.targetMagnitude) t = 0.025f;
  s->computeDecisionGains(g, 20, d);
  EXPECT_FLOAT_EQ(g[5], 0.5f);
  EXPECT_FLOAT_EQ(g[4], 0.1f) << "0.025 / 0.29 is below the floor";
}

TEST_F(GainMaskTest, HarmonicsAboveTheThresholdMoveFasterTowardsAChosenTemplate) {
  AnalysisEntry& e = entry(20, {204, 1024, 205});
  DecisionRecord& d = e.decision;
  d.decisionValue = kDecisionOwnPitch;
  d.harmonicCount[kSlot] = 3;
  d.amplitude[1] = 150;
  d.amplitude[2] = 1024;
  d.amplitude[3] = 540;
  d.scale = 1.0f / 1024.0f;
  s->maskNewWeight = 0.5f;
  s->maskOldWeight = 0.5f;
  s->analysisRing[19].valid = 0;  // no noise floor: bins between harmonics are smoothed
  for (float& g : s->gainMask) g = 1.0f;
  s->updateGainMask(true, 20);
  const float* g = d.gains;
  ASSERT_FLOAT_EQ(g[12], 1.3f) << "540 over 205 is limited to the maximum";
  EXPECT_FLOAT_EQ(s->gainMask[12], 0.3f * g[12] + 0.7f) << "the mask is below the gain: 30 %";
  EXPECT_FLOAT_EQ(s->gainMask[8], 0.2f * g[8] + 0.8f) << "otherwise 20 %";
  EXPECT_FLOAT_EQ(s->gainMask[4], 0.5f * g[4] + 0.5f) << "amplitude 204 is no harmonic of its own";
  EXPECT_FLOAT_EQ(s->analysisRing[20].maskSnapshot[12], s->gainMask[12]);
}

TEST_F(GainMaskTest, AHarmonicThatMovedDownOneBinKeepsItsGain) {
  AnalysisEntry& e = entry(20, {300, 1024, 600});
  for (int32_t b = 0; b < 64; ++b) s->gainMask[b] = 0.5f + 0.01f * b;
  e.shiftMarksPresent = 1;
  for (int16_t& m : e.shiftMarks) m = 0;
  e.shiftMarks[8] = e.shiftMarks[9] = e.shiftMarks[10] = -1;
  e.shiftMarks[30] = e.shiftMarks[31] = e.shiftMarks[32] = 1;
  s->gainFloor = 0.1f;
  s->updateGainMask(false, 20);
  // Read back through the relaxation: 0.99 x g + 0.001.
  auto before = [](float g) { return (g - 0.001f) / 0.99f; };
  EXPECT_NEAR(before(s->gainMask[8]), 0.59f, 1e-5);
  EXPECT_NEAR(before(s->gainMask[9]), 0.60f, 1e-5);
  EXPECT_NEAR(before(s->gainMask[10]), 0.61f, 1e-5);
  EXPECT_NEAR(before(s->gainMask[11]), 0.61f, 1e-5);
  EXPECT_NEAR(before(s->gainMask[32]), 0.81f, 1e-5) << "moved up: each takes the gain below";
  EXPECT_NEAR(before(s->gainMask[30]), 0.79f, 1e-5);
  EXPECT_NEAR(before(s->gainMask[29]), 0.79f, 1e-5);
}

TEST_F(GainMaskTest, ASuppressedPeakLendsItsLevelToAPeakThatMovesWithIt) {
  // Five entries; peak 10 is suppressed and rises and falls with peak 20.
  const float levels[5] = {1.0f, 0.6f, 0.9f, 0.5f, 0.8f};
  for (int32_t i = 0; i < 5; ++i) {
    AnalysisEntry& e = entry(20 - i, {});
    e.cycleTemplate.peakToPeak = 1000;
    float* m = e.spectrum.magnitude;
    m[10] = levels[i];
    m[20] = 0.5f * levels[i];
    m[30] = 1.0f;  // the peak, steady
    e.spectrum.peakBin = 30;
    for (int32_t b : {10, 20, 30}) e.spectrum.binAmplitude[b] = static_cast<int16_t>(m[b] * 1024.0f);
    PeakLists& p = e.spectrum.mainPeaks;
    p.count[1] = 3;
    p.position[1][0] = 20;
    p.position[1][1] = 40;
    p.position[1][2] = 60;
  }
  for (float& g : s->gainMask) g = 1.0f;
  s->gainMask[10] = 0.2f;
  s->gainFloor = 0.1f;
  s->interferenceStep = 0;
  s->suppressInterference(20);
  EXPECT_FLOAT_EQ(s->interferenceMask[20], 0.0f) << "step off: nothing estimated";
  EXPECT_FLOAT_EQ(s->gainMask[20], 1.0f);

  s->interferenceStep = 1;
  s->suppressInterference(20);
  // Fully correlated (r = 1): 0.8 x 1 x deviation_20 x 1.0 / deviation_10 = 0.4, capped by
  // peak 20's level 0.5 and a fifth of the peak (0.2).
  EXPECT_FLOAT_EQ(s->interferenceMask[20], 0.2f);
  EXPECT_FLOAT_EQ(s->interferenceMask[30], 0.0f) << "the steady peak correlates with nothing";
  // Bin 20: gain (0.5 - 0.2) / 1.0 (the divisor is at least 1) = 0.3, moved 30 % of the way.
  EXPECT_FLOAT_EQ(s->gainMask[20], 0.3f * 0.3f + 0.7f);
}

}  // namespace
