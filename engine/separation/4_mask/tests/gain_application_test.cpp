// Applying the gain mask: which spectra are touched, the band limit, and the widening of peak
// lobes under one gain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/separation/tests/separation_fixture.h"

namespace {

using GainApplicationTest = SeparationTest;

constexpr int32_t kEnd = 5000;  // last tick time of the window

// Entry 20 analysed as quiet (no stage done) for the window ending at kEnd, entry 20 being the
// newest one looked up.
AnalysisEntry& quietEntry(SourceSeparation& s) {
  s.analysisIndex = 23;
  AnalysisEntry& e = s.analysisRing[20];
  e.valid = 1;
  e.stageDone[0] = e.stageDone[1] = e.stageDone[2] = 0;
  e.cycleTemplate.position = kEnd;
  return e;
}

std::vector<float> ramp(int32_t n) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) x[static_cast<size_t>(i)] = 1.0f + static_cast<float>(i);
  return x;
}

TEST_F(GainApplicationTest, AQuietEntryTakesTheLimitedMaskAndTheBandAboveIsRemoved) {
  quietEntry(*s);
  s->gainFloor = 0.2f;
  for (int32_t b = 0; b < 64; ++b) s->gainMask[b] = b % 2 == 0 ? 0.05f : 3.0f;
  s->gainMask[1] = 0.5f;
  std::vector<float> x = ramp(200);  // longer than the band's 128 floats
  s->applyGains(x.data(), 200, kEnd);
  EXPECT_FLOAT_EQ(x[0], 1.0f * 0.5f) << "bin 0 takes bin 1's gain";
  EXPECT_FLOAT_EQ(x[1], 2.0f) << "the Nyquist term of the packed layout is left alone";
  EXPECT_FLOAT_EQ(x[2], 3.0f * 0.5f);
  EXPECT_FLOAT_EQ(x[4], 5.0f * 0.2f) << "raised to the floor";
  EXPECT_FLOAT_EQ(x[7], 8.0f * 1.3f) << "limited to the maximum";
  EXPECT_FLOAT_EQ(x[127], 128.0f * 1.3f);
  for (int32_t i = 128; i < 200; ++i) ASSERT_EQ(x[static_cast<size_t>(i)], 0.0f) << i;
}

TEST_F(GainApplicationTest, ASpectrumShorterThanTheBandIsGainedOnlyAsFarAsItReaches) {
  AnalysisEntry& e = quietEntry(*s);
  e.stageDone[0] = 1;  // widened as well: the bins beyond the spectrum count as silent
  for (int16_t& c : e.spectrum.mainPeaks.count) c = 0;
  for (float& g : s->gainMask) g = 0.5f;
  std::vector<float> x = ramp(80);
  s->applyGains(x.data(), 64, kEnd);  // 32 bins of the band's 64
  EXPECT_FLOAT_EQ(x[62], 63.0f * 0.5f);
  EXPECT_FLOAT_EQ(x[63], 64.0f * 0.5f);
  for (int32_t i = 64; i < 80; ++i) EXPECT_EQ(x[static_cast<size_t>(i)], 1.0f + static_cast<float>(i)) << i;
}

TEST_F(GainApplicationTest, SpectraWithoutTheirEntryOrModelPassUnchanged) {
  AnalysisEntry& e = quietEntry(*s);
  for (float& g : s->gainMask) g = 0.5f;
  const std::vector<float> original = ramp(128);
  std::vector<float> x = original;
  s->applyGains(x.data(), 128, kEnd + 1);
  EXPECT_EQ(x, original) << "no entry ends at this time";

  mainChannels[0].bRegistering = 1;
  s->applyGains(x.data(), 128, kEnd);
  EXPECT_EQ(x, original) << "registering";
  mainChannels[0].bRegistering = 0;

  s->pModel->bReady = 0;
  s->applyGains(x.data(), 128, kEnd);
  EXPECT_EQ(x, original) << "no model";
  s->pModel->bReady = 1;

  // The search stops at an entry older than the window.
  s->analysisIndex = 24;
  s->analysisRing[21].valid = 1;
  s->analysisRing[21].cycleTemplate.position = kEnd - 1;
  s->applyGains(x.data(), 128, kEnd);
  EXPECT_EQ(x, original) << "entry 21 ends before the window";
  EXPECT_EQ(e.valid, 1);
}

class PeakWideningTest : public SeparationTest {
 protected:
  // Entry 20 with level-1 peaks at the given bins, each at full scale.
  const AnalysisEntry& peaksAt(std::initializer_list<int32_t> bins) {
    AnalysisEntry& e = s->analysisRing[20];
    for (int16_t& a : e.spectrum.binAmplitude) a = 0;
    PeakLists& p = e.spectrum.mainPeaks;
    p.count[1] = 0;
    for (int32_t b : bins) {
      e.spectrum.binAmplitude[b] = 1024;
      p.position[1][p.count[1]++] = static_cast<int16_t>(2 * b);
    }
    return e;
  }
  // Distinct gains: 0.3 + bin / 100.
  static void distinctGains(float* g) {
    for (int32_t b = 0; b < kMainBins; ++b) g[b] = 0.3f + 0.01f * static_cast<float>(b);
  }
};

TEST_F(PeakWideningTest, CloseFlanksOfSimilarPeaksMergeUnderTheLouderPeaksGain) {
  for (float valley : {6.0f, 3.0f}) {
    float mag[kMainBins];
    for (float& m : mag) m = 1.0f;
    const float shape[9] = {2, 5, 10, valley + 1, valley, valley + 1, 8, 5, 2};
    for (int32_t i = 0; i < 9; ++i) mag[8 + i] = shape[i];  // peaks 10 and 14
    float g[kMainBins];
    distinctGains(g);
    s->widenPeakGains(peaksAt({10, 14}), mag, g);
    if (valley == 6.0f) {
      // One region 7..17 under the gain of bin 10.
      for (int32_t b = 8; b <= 16; ++b) EXPECT_FLOAT_EQ(g[b], 0.4f) << "valley 6, bin " << b;
    } else {
      EXPECT_FLOAT_EQ(g[11], 0.4f) << "valley 3";
      EXPECT_FLOAT_EQ(g[12], 0.4f) << "the shared edge takes the lower gain";
      EXPECT_FLOAT_EQ(g[13], 0.44f) << "valley 3";
      EXPECT_FLOAT_EQ(g[16], 0.44f) << "valley 3";
      EXPECT_FLOAT_EQ(g[17], 0.44f) << "the edge is never raised: min(0.47, 0.44)";
    }
  }
}

TEST_F(PeakWideningTest, AFallingLobeWidensLeftFirstUpToTwentyBins) {
  float mag[kMainBins];
  for (int32_t b = 0; b < kMainBins; ++b) mag[b] = 100.0f - 2.0f * static_cast<float>(std::abs(b - 30));
  float g[kMainBins];
  distinctGains(g);
  s->widenPeakGains(peaksAt({30}), mag, g);
  // Region 11..31: the left flank took every step.
  EXPECT_FLOAT_EQ(g[10], 0.40f);
  EXPECT_FLOAT_EQ(g[11], 0.41f) << "an edge keeps a lower gain";
  for (int32_t b = 12; b <= 30; ++b) EXPECT_FLOAT_EQ(g[b], 0.6f) << b;
  EXPECT_FLOAT_EQ(g[31], 0.6f) << "min(0.61, 0.6)";
  EXPECT_FLOAT_EQ(g[32], 0.62f);
}

}  // namespace
