// One analysis window of the speaker model: its spectra and peak lists, and its pitch, on
// harmonic complexes fed through a channel.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/5_spectral/noise_estimate.h"
#include "engine/engine.h"
#include "engine/separation/1_pitch/pitch_table.h"
#include "engine/separation/source_separation.h"
#include "testsupport/channel_settings.h"
#include "testsupport/signals.h"

namespace {

// Harmonics of f0 below 3,500 Hz, harmonic k at amplitude / k.
signals::Samples harmonicComplex(int32_t rate, double f0, int32_t amplitude, int32_t count) {
  signals::Samples sum(static_cast<size_t>(count), 0);
  for (int32_t k = 1; k * f0 < 3500.0; ++k) {
    sum = signals::mix(sum, signals::sine(rate, k * f0, amplitude / k, count, 0.1 * k));
  }
  return sum;
}

class WindowAnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
  }
  void TearDown() override { channelTerminate(0); }

  // Feeds the samples through channel 0 (no profile, so the model itself does nothing) and
  // analyses the window of the newest four cycles into entry 5.
  AnalysisEntry& analyse(int32_t rate, const signals::Samples& input) {
    ChannelParams p = settings::segmentation(rate);
    EXPECT_EQ(channelInit(0, &p), ENGINE_OK);
    ChannelContext& c = mainChannels[0];
    const std::vector<uint8_t> bytes = signals::toDeviceBytes(input, true);
    const size_t frame = static_cast<size_t>(c.iFrameSamples) * 2;
    std::vector<uint8_t> out(4096);
    uint32_t n, s, h, d, noise, a, g;
    for (size_t at = 0; at + frame <= bytes.size(); at += frame) {
      EXPECT_FALSE(channelProcess(0, &bytes[at], static_cast<uint32_t>(frame), out.data(), &n, &s,
                                  &h, &d, &noise, &a, &g));
    }
    const CycleRing& cycles = *c.pCycleRing;
    const int32_t newest = previousCycle(cycles.iHead);
    const int32_t end = cycles.absoluteTime(newest);
    SourceSeparation& model = *c.pSourceSeparation;
    model.analysisRing[5].valid = 1;
    model.analysisRing[5].cycleTemplate.position = end;
    model.analyseWindow(5, end - 127, end, quiet_);
    return model.analysisRing[5];
  }

  NoiseEstimate quiet_;  // no over-subtraction: nothing is taken off the magnitudes
};

TEST_F(WindowAnalysisTest, HarmonicComplexPeaksLieOnTheHarmonics) {
  const AnalysisEntry& e = analyse(8000, harmonicComplex(8000, 125.0, 8000, 4000));
  ASSERT_EQ(e.stageDone[0], 1);
  const PeakLists& peaks = e.spectrum.mainPeaks;
  // 125 Hz is two main bins: harmonic k lies at half-bin position 4k.
  ASSERT_GE(peaks.count[0], 10);
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(peaks.position[0][i], 4 * (i + 1)) << i;
  EXPECT_EQ(e.spectrum.peakBin, 2);
  EXPECT_EQ(e.spectrum.binAmplitude[2], 1024);
  // Coarser levels keep only stronger peaks, still on the harmonics.
  EXPECT_LT(peaks.count[8], peaks.count[0]);
  for (int32_t i = 0; i < peaks.count[8]; ++i) EXPECT_EQ(peaks.position[8][i] % 4, 0);
  EXPECT_TRUE(e.spectrum.longSpectrum[0].valid);
  EXPECT_TRUE(e.spectrum.longSpectrum[1].valid);
}

TEST_F(WindowAnalysisTest, WindowWithoutPeakIsSkipped) {
  // A noise floor above every magnitude leaves only the 1.0 of bin 0: no peak, no stages.
  for (float& f : quiet_.afNoiseFloor) f = 1.0e9f;
  quiet_.iOverSubtraction = 64;
  const AnalysisEntry& e = analyse(8000, harmonicComplex(8000, 125.0, 8000, 4000));
  EXPECT_EQ(e.spectrum.peakBin, 0);
  EXPECT_EQ(e.stageDone[0], 0);
  EXPECT_EQ(e.stageDone[1], 0);
  EXPECT_FALSE(e.spectrum.longSpectrum[0].valid);
}

TEST_F(WindowAnalysisTest, PitchOfVoicedSignals) {
  const struct {
    double hz;
    float bins;
  } cases[] = {{125.0, 2.0f}, {187.5, 3.0f}, {250.0, 4.0f}};
  for (int32_t rate : {8000, 16000}) {
    for (const auto& c : cases) {
      const AnalysisEntry& e = analyse(rate, harmonicComplex(rate, c.hz, 6000, rate / 2));
      EXPECT_EQ(e.stageDone[1], 1);
      EXPECT_FLOAT_EQ(e.cycleTemplate.pitch, c.bins) << c.hz << " Hz at " << rate;
      EXPECT_FLOAT_EQ(e.cycleTemplate.altPitch, c.bins) << c.hz << " Hz at " << rate;
      channelTerminate(0);
    }
  }
}

TEST(SpectrumNormalisation, MiddleValueStandsInForSilenceAndRoundingReachesTheTop) {
  float zeros[8] = {};
  int16_t a[8];
  EXPECT_EQ(SourceSeparation::normaliseToQ10(zeros, 8, a), 4);
  EXPECT_EQ(a[4], 1024);
  EXPECT_EQ(a[3], 0);
  // 1 - 0.5/1024 of the largest rounds up to 1024; the first such index is the peak.
  float x[4] = {1.0f, 1023.5f, 1024.0f, 1023.4f};
  EXPECT_EQ(SourceSeparation::normaliseToQ10(x, 4, a), 1);
  EXPECT_EQ(a[1], 1024);
  EXPECT_EQ(a[2], 1024);
  EXPECT_EQ(a[3], 1023);
}

TEST(PitchTable, RowsFollowTheHarmonicRule) {
  const PitchVerifiedTable& t = ppbPitchVerifiedTable;
  for (int32_t b = 0; b < 40; ++b) {
    EXPECT_EQ(t.on(1, b), b >= 2) << "row 1, column " << b;
    EXPECT_EQ(t.on(2, b), b >= 1) << "row 2, column " << b;
    EXPECT_EQ(t.on(3, b), b > 0 && b % 3 == 0) << "row 3, column " << b;
  }
  EXPECT_FALSE(t.on(0, 8));
  EXPECT_FALSE(t.on(16, 0));
  // Pitch 4 half bins (row 16): its harmonics, within a quarter of the pitch.
  EXPECT_TRUE(t.on(16, 4));
  EXPECT_TRUE(t.on(16, 8));
  EXPECT_TRUE(t.on(16, 13));
  EXPECT_FALSE(t.on(16, 6));
}

}  // namespace
