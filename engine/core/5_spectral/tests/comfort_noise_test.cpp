// Comfort noise: level trackers, the noise spectrum estimate, gain shaping, activity and the
// random-phase synthesis.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/tests/channel_feed.h"
#include "engine/echo/echo_canceller.h"
#include "engine/engine.h"
#include "testsupport/signals.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

class ComfortNoiseTest : public ::testing::Test {
 protected:
  void TearDown() override { channelTerminate(0); }

  // A channel at rate with the given comfort-noise percentage and an echo canceller whose
  // two-cycle transform the comfort noise uses (synthesis window: Hann scaled by 2/n).
  ChannelContext& open(int32_t rate, int16_t comfortPercent) {
    ChannelParams p = feed::params(rate);
    p.sComfortNoisePercent = comfortPercent;
    ChannelContext& c = feed::openChannel(p);
    c.pEchoCanceller = new EchoCanceller;
    c.pEchoCanceller->pContext = &c;
    FftSetup& setup = c.pEchoCanceller->fftSetup2;
    const int32_t n = 64 * c.rateFactor();
    setupFft(setup, analysis_, n);
    for (int32_t i = 0; i < n; ++i) synthesis_[i] = analysis_[i] * 2.0f / setup.iFftSize;
    setup.pfSynthesisWindow = synthesis_;
    return c;
  }

  // Feeds the input cycle by cycle and runs the four per-cycle services on each new cycle, with
  // the echo gain given; the comfort-noise samples made for each cycle, in order.
  static std::vector<double> run(ChannelContext& c, const signals::Samples& input, int32_t gain) {
    SpectralAnalyser& a = *c.pSpectralAnalyser;
    const int32_t block = 32 * c.rateFactor();
    std::vector<double> made;
    for (size_t at = 0; at + block <= input.size(); at += block) {
      feed::samples(c, signals::Samples(input.begin() + at, input.begin() + at + block));
      const CycleRing& ring = *c.pCycleRing;
      const int32_t cycle = (ring.iHead + CycleRing::kCycles - 1) % CycleRing::kCycles;
      const int32_t first = ring.iLastTime - 31;
      a.trackCycleLevel(first, cycle);
      a.trackBlockLevel(first, input.data() + at, 0, 0);
      a.estimateNoiseSpectrum(cycle, nullptr);
      int32_t g = gain;
      a.makeComfortNoise(cycle, true, g);
      for (int32_t i = 0; i < block; ++i) made.push_back(a.bComfortActive ? a.asComfortNoise[i] : 0);
    }
    return made;
  }

  float analysis_[512] = {};
  float synthesis_[512] = {};
};

// Power of the four quarter bands of x, from Hann-windowed 64-sample blocks.
std::vector<double> quarterBands(const std::vector<double>& x, size_t from) {
  const size_t n = 64;
  std::vector<double> bands(4, 0.0);
  for (size_t at = from; at + n <= x.size(); at += n) {
    for (size_t k = 1; k < n / 2; ++k) {
      double re = 0.0;
      double im = 0.0;
      for (size_t j = 0; j < n; ++j) {
        const double angle = kTwoPi * static_cast<double>((j * k) % n) / n;
        const double w = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(j) / n);
        re += w * x[at + j] * std::cos(angle);
        im += w * x[at + j] * std::sin(angle);
      }
      bands[k * 4 / (n / 2)] += re * re + im * im;
    }
  }
  return bands;
}

signals::Samples square(int32_t a, int32_t count) { return signals::pulses(2, 1, a, -a, count); }

// Noise through a short low-pass filter (sum of 4).
signals::Samples coloured(int32_t count) {
  const signals::Samples white = signals::noise(17, 600, count + 4);
  signals::Samples out(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t v = (white[i] + white[i + 1] + white[i + 2] + white[i + 3]) / 2;
    out[i] = static_cast<int16_t>(v);
  }
  return out;
}

}  // namespace

TEST_F(ComfortNoiseTest, FirstRandomPhaseComesFromSeedOne) {
  ChannelContext& c = open(8000, 100);
  SpectralAnalyser& a = *c.pSpectralAnalyser;
  for (float& p : a.afNoisePower) p = 4.0f;
  a.iComfortEnergy = 0;
  a.cycleTracker.uLevel = 1u << 30;  // far above the noise: no gain shaping
  int32_t gain = 128;
  a.makeComfortNoise(0, false, gain);
  ASSERT_EQ(a.bComfortActive, 1);
  EXPECT_EQ(a.pfComfortSpectrum, a.afComfortSpectrum);
  // 1 * 1,103,515,245 + 12,345 = 1,103,527,590; its bits 16..30 are 16,838.
  const double phase = static_cast<float>(16838 / 32767.0f * 6.2831854820251465f);
  EXPECT_FLOAT_EQ(a.afComfortSpectrum[2], static_cast<float>(2.0 * std::cos(phase)));
  EXPECT_FLOAT_EQ(a.afComfortSpectrum[3], static_cast<float>(2.0 * std::sin(phase)));
  EXPECT_EQ(a.afComfortSpectrum[0], 0.0f);
  EXPECT_EQ(a.afComfortSpectrum[1], 0.0f);
  uint32_t seed = 1;
  for (int32_t k = 0; k < 32; ++k) seed = seed * 1103515245u + 12345u;
  EXPECT_EQ(a.uSeed, seed);
}

TEST_F(ComfortNoiseTest, ActivitySwitchesOnBelowAndOffAboveWithHysteresis) {
  struct Case {
    int32_t energy;
    int32_t gain;
    uint8_t before;
    uint8_t after;
  };
  const Case cases[] = {
      {99999999, 128, 0, 1},  {100000000, 128, 0, 0}, {150000000, 99, 0, 1},
      {150000000, 110, 1, 1}, {150000000, 110, 0, 0}, {225000000, 110, 1, 1},
      {225000001, 50, 1, 1},  {225000001, 110, 1, 0}, {150000000, 128, 1, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.energy << " " << tc.gain);
    ChannelContext& c = open(8000, 50);
    SpectralAnalyser& a = *c.pSpectralAnalyser;
    a.cycleTracker.uLevel = 1u << 30;
    a.iGain = a.iPrevGain = a.iLastInputGain = tc.gain;
    a.iComfortEnergy = tc.energy;
    a.bComfortActive = tc.before;
    int32_t gain = tc.gain;
    a.makeComfortNoise(0, true, gain);
    EXPECT_EQ(gain, tc.gain);
    EXPECT_EQ(a.bComfortActive, tc.after);
  }
}

TEST_F(ComfortNoiseTest, NeverActiveAtLevelZero) {
  ChannelContext& c = open(8000, 0);
  SpectralAnalyser& a = *c.pSpectralAnalyser;
  const std::vector<double> made = run(c, signals::noise(5, 3000, 8000 * 3), 0);
  EXPECT_EQ(a.iComfortLevel, 0);
  EXPECT_EQ(a.bComfortActive, 0);
  for (double x : made) ASSERT_EQ(x, 0.0);
}

TEST_F(ComfortNoiseTest, GainNearTheNoiseFallsByTwoTowardSixtyFour) {
  ChannelContext& c = open(8000, 100);
  SpectralAnalyser& a = *c.pSpectralAnalyser;
  a.cycleTracker.uLevel = 7999;  // below 8 × the noise energy 1,000
  std::vector<int32_t> out;
  for (int32_t i = 0; i < 40; ++i) {
    int32_t gain = 128;
    a.makeComfortNoise(0, false, gain);
    out.push_back(gain);
  }
  EXPECT_EQ(out[0], 126);
  EXPECT_EQ(out[1], 124);
  EXPECT_EQ(out[31], 64);
  EXPECT_EQ(out[39], 64);
}

TEST_F(ComfortNoiseTest, RiseAfterShapingIsLimitedByTheBlockLevel) {
  for (bool loudBlocks : {false, true}) {
    SCOPED_TRACE(loudBlocks);
    ChannelContext& c = open(8000, 100);
    SpectralAnalyser& a = *c.pSpectralAnalyser;
    a.cycleTracker.uLevel = 1u << 30;
    a.cycleTracker.uPeak = 16000;
    a.blockTracker.uLevel = loudBlocks ? 1001 : 1000;
    a.iGain = 20;
    a.iLastInputGain = 0;  // the last gain was shaped
    std::vector<int32_t> out;
    for (int32_t i = 0; i < 3; ++i) {
      int32_t gain = 100;
      a.makeComfortNoise(0, false, gain);
      out.push_back(gain);
    }
    EXPECT_EQ(out, loudBlocks ? (std::vector<int32_t>{50, 80, 100})
                              : (std::vector<int32_t>{22, 24, 26}));
  }
}

TEST_F(ComfortNoiseTest, NoiseEstimateWaitsForTheEndOfSpeechAndUsesItsRate) {
  struct Case {
    uint8_t speech;
    uint32_t blockLevel;
    float keep;
    int32_t energy;
  };
  // Digital silence (e7 = 0) gives the rate 0.05, a tenth of it when the blocks are quiet.
  // The rate is single precision (0.05f is a little above 0.05), so the truncated energies
  // end just below 950 and 995.
  const Case cases[] = {{1, 1000, 1.0f, 1000}, {0, 1000, 0.95f, 949}, {0, 1, 0.995f, 994}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << int{tc.speech} << " " << tc.blockLevel);
    ChannelContext& c = open(8000, 100);
    feed::samples(c, signals::silence(320));
    SpectralAnalyser& a = *c.pSpectralAnalyser;
    a.cycleTracker.bSpeech = tc.speech;
    a.cycleTracker.uLevel = 1000;
    a.blockTracker.uLevel = tc.blockLevel;
    a.estimateNoiseSpectrum(5, nullptr);
    EXPECT_EQ(a.pfNoiseSpectrum, tc.speech ? nullptr : a.afComfortSpectrum);
    EXPECT_FLOAT_EQ(a.fKeep, tc.keep);
    EXPECT_EQ(a.iNoiseEnergy, tc.energy);
    EXPECT_EQ(a.iEstimateCount, tc.speech ? 0 : 1);
  }
}

TEST_F(ComfortNoiseTest, LoudStartUpRateIsAtMostOne) {
  // Start-up with a cycle level of 8,000,000: (level >> 15) × 0.01 would be 2.44.
  ChannelContext& c = open(8000, 100);
  feed::samples(c, square(4000, 320));
  SpectralAnalyser& a = *c.pSpectralAnalyser;
  a.cycleTracker.bSpeech = 0;
  a.cycleTracker.iQuietCount = 81;
  a.cycleTracker.iLoudCount = 0;
  a.cycleTracker.uLevel = 8000000;
  a.cycleTracker.uFloor = 1000;
  a.blockTracker.uLevel = 8000000;
  std::vector<float> x(66, 50.0f);
  a.estimateNoiseSpectrum(5, x.data());
  EXPECT_EQ(a.fKeep, 0.0f);
  EXPECT_EQ(a.iNoiseEnergy, 2000 * 2000);  // e7 of a peak-to-peak of 8,000
  for (int32_t k = 0; k <= 32; ++k) EXPECT_GE(a.afNoisePower[k], 0.0f) << k;
}

TEST_F(ComfortNoiseTest, LevelTrackerStartsAfterFiveHundredTicks) {
  ChannelContext& c = open(8000, 100);
  SpectralAnalyser& a = *c.pSpectralAnalyser;
  LevelTracker t;
  a.updateLevelTracker(t, 100, 100, 100);  // not above 100: no start
  EXPECT_EQ(t.iStartTime, -1);
  a.updateLevelTracker(t, 200, 5000, 5000);
  EXPECT_EQ(t.iStartTime, 200);
  a.updateLevelTracker(t, 700, 5000, 5000);
  EXPECT_EQ(t.bActive, 0);
  EXPECT_EQ(t.uLevel, 1u);
  a.updateLevelTracker(t, 701, 5000, 5000);
  EXPECT_EQ(t.bActive, 1);
  EXPECT_EQ(t.uLevel, 5000u);
  EXPECT_EQ(t.uPeak, 250000u);
  EXPECT_EQ(t.uFloor, (250000u >> 3) * 7 + (5000u >> 3));
}

TEST_F(ComfortNoiseTest, ABinExceedsItsLowerNeighboursOnlyByTheTonalLimit) {
  ChannelContext& c = open(8000, 100);
  feed::samples(c, signals::silence(320));  // e7 = 0: rate 0.05
  SpectralAnalyser& a = *c.pSpectralAnalyser;
  a.cycleTracker.bSpeech = 0;
  a.cycleTracker.uLevel = a.cycleTracker.uFloor = 102400;  // limit 102,400 >> 10 = 100
  a.blockTracker.uLevel = 102400;
  std::vector<float> x(66, 0.0f);
  x[0] = 100.0f;
  for (int32_t k = 1; k <= 32; ++k) x[2 * k] = 100.0f;
  x[2 * 10] = 10000.0f;  // a tone
  a.estimateNoiseSpectrum(5, x.data());
  EXPECT_EQ(a.pfNoiseSpectrum, x.data());
  EXPECT_FLOAT_EQ(a.afNoisePower[0], 10000.0f * 0.05f);
  EXPECT_FLOAT_EQ(a.afNoisePower[9], 10000.0f * 0.05f);
  EXPECT_FLOAT_EQ(a.afNoisePower[10], 10100.0f * 0.05f);
  EXPECT_FLOAT_EQ(a.afNoisePower[11], 10000.0f * 0.05f);
  EXPECT_FLOAT_EQ(a.afNoisePower[32], 10000.0f * 0.05f);
}

// The tonal limit lets the estimate fall freely across frequency but rise only by a little per
// bin, so the comfort noise follows noise whose spectrum falls toward high frequencies.
TEST_F(ComfortNoiseTest, SpectrumFollowsFallingColouredNoise) {
  ChannelContext& c = open(8000, 100);
  const signals::Samples input = coloured(8000 * 6);
  const std::vector<double> made = run(c, input, 0);
  SpectralAnalyser& a = *c.pSpectralAnalyser;
  EXPECT_GT(a.iEstimateCount, 100);
  ASSERT_EQ(a.bComfortActive, 1);
  const std::vector<double> in =
      quarterBands(std::vector<double>(input.begin(), input.end()), input.size() / 2);
  const std::vector<double> out = quarterBands(made, made.size() / 2);
  EXPECT_GT(in[0] / in[1], 2.0);
  EXPECT_GT(out[0] / out[1], in[0] / in[1] / 2.0);
  EXPECT_GT(in[0] / in[3], 10.0);
  EXPECT_GT(out[0] / out[3], in[0] / in[3] / 2.0);
  // The white noise that comes out has the comfort level of a real background, not silence.
  EXPECT_GT(out[0], in[0] / 100.0);
}
