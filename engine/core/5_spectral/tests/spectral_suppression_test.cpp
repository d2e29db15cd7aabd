// Spectral noise suppression of analysis windows: floor gains, below-floor runs, smoothing across
// frequency, the spectrum's edges, the speaker model's hooks and the resynthesis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/5_spectral/noise_estimate.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/tests/channel_feed.h"
#include "engine/core/tests/main_channel_fixture.h"
#include "engine/engine.h"
#include "engine/separation/source_separation.h"
#include "testsupport/signals.h"

namespace {

class SpectralSuppressionTest : public ::testing::Test {
 protected:
  void TearDown() override { channelTerminate(0); }

  // A channel at rate with level-12 suppression, its rings filled with the given input.
  ChannelContext& open(int32_t rate, const signals::Samples& input) {
    ChannelParams p = feed::params(rate);
    p.bNoiseSuppression = 1;
    p.sLevel = 12;
    ChannelContext& c = feed::openChannel(p);
    feed::samples(c, input);
    return c;
  }

  // The packed spectrum of the window of the context's set-up starting at tick t.
  static std::vector<float> plainSpectrum(ChannelContext& c, int32_t t) {
    SpectralAnalyser& a = *c.pSpectralAnalyser;
    a.fftFromRing(c.fftSetup, c.pSampleRing->asSamples, t * c.rateFactor(), c.iRingSamples);
    return std::vector<float>(a.afWork, a.afWork + c.fftSetup.iFftSize);
  }

  static float magnitude(const std::vector<float>& s, int32_t k) {
    return std::sqrt(s[2 * k] * s[2 * k] + s[2 * k + 1] * s[2 * k + 1]);
  }

  // Runs the suppression over the window of the context's set-up starting at tick t.
  static void suppress(ChannelContext& c, NoiseEstimate& e, int32_t t) {
    const int32_t ticks = c.fftSetup.iFrameLength / c.rateFactor();
    c.pSpectralAnalyser->suppressNoise(c.fftSetup, c.pSampleRing->asSamples, t * c.rateFactor(),
                                       c.iRingSamples, e, t, t + ticks - 1);
  }
};

int32_t smoothingWidth(const ChannelContext& c) { return c.rateFactor() < 4 ? 7 : 15; }

}  // namespace

TEST_F(SpectralSuppressionTest, BelowTwoTheWindowPassesWithOnlyTheAnalysisWindow) {
  for (int32_t alpha : {0, 1}) {
    SCOPED_TRACE(alpha);
    ChannelContext& c = open(16000, signals::noise(7, 3000, 16000));
    const std::vector<float> plain = plainSpectrum(c, 800);
    NoiseEstimate e;
    e.iOverSubtraction = alpha;
    for (float& f : e.afNoiseFloor) f = 1e6f;
    suppress(c, e, 800);
    const int32_t n = c.fftSetup.iFftSize;
    EXPECT_EQ(std::vector<float>(c.pSpectralAnalyser->afWork, c.pSpectralAnalyser->afWork + n),
              plain);
    EXPECT_EQ(e.afGain[20], 0.5f);
    EXPECT_EQ(e.aiBelowFloorCount[10], 0);
  }
}

TEST_F(SpectralSuppressionTest, GainComesFromTheFloorAgainstTheMagnitude) {
  // Floors a fixed share of each bin's magnitude; the raw gain is the mean of the old smoothed
  // gain (0.5) and 1 - α·floor / (128·m), and each interior bin takes the mean of W raw gains.
  ChannelContext& c = open(8000, signals::noise(11, 4000, 8000));
  const std::vector<float> plain = plainSpectrum(c, 1000);
  const int32_t n = c.fftSetup.iFftSize;
  const int32_t w = smoothingWidth(c);
  NoiseEstimate e;
  e.iOverSubtraction = 96;
  std::vector<double> raw(n / 2, 0.0);
  for (int32_t k = 1; k < n / 2; ++k) {
    const float m = magnitude(plain, k);
    e.afNoiseFloor[k] = m * static_cast<float>(k % 3) / 3.0f;
    raw[k] = (0.5 + 1.0 - 96.0 * e.afNoiseFloor[k] / (128.0 * m)) / 2.0;
  }
  suppress(c, e, 1000);
  const float* work = c.pSpectralAnalyser->afWork;
  for (int32_t j = w + 1; j < n - w; j += 2) {
    double mean = 0.0;
    for (int32_t i = j - (w - 1); i <= j + (w - 1); i += 2) mean += raw[i / 2];
    mean /= w;
    ASSERT_NEAR(e.afGain[j], mean, 1e-5) << j;
    EXPECT_FLOAT_EQ(work[j], plain[j] * e.afGain[j]);
    // The last bin's second element is scaled again at the edge (see below).
    if (j + 1 < n - w) {
      EXPECT_FLOAT_EQ(work[j + 1], plain[j + 1] * e.afGain[j]);
    }
  }
}

TEST_F(SpectralSuppressionTest, EdgesTakeTheFirstAndLastSmoothedGain) {
  for (int32_t rate : {8000, 48000}) {
    SCOPED_TRACE(rate);
    ChannelContext& c = open(rate, signals::noise(3, 5000, rate));
    const std::vector<float> plain = plainSpectrum(c, 1200);
    const int32_t n = c.fftSetup.iFftSize;
    const int32_t w = smoothingWidth(c);
    NoiseEstimate e;
    e.iOverSubtraction = 128;
    for (int32_t k = 1; k < n / 2; ++k) {
      e.afNoiseFloor[k] = magnitude(plain, k) * static_cast<float>(k) / static_cast<float>(n);
    }
    suppress(c, e, 1200);
    const float* work = c.pSpectralAnalyser->afWork;
    const float low = e.afGain[w + 1];
    const float high = e.afGain[n - w - 1];
    EXPECT_NE(low, high);
    for (int32_t i = 0; i <= w; ++i) EXPECT_FLOAT_EQ(work[i], plain[i] * low) << i;
    // Element n - W belongs to the last smoothed bin and is scaled by its gain twice.
    EXPECT_FLOAT_EQ(work[n - w], plain[n - w] * high * high);
    for (int32_t i = n - w + 1; i < n; ++i) EXPECT_FLOAT_EQ(work[i], plain[i] * high) << i;
    for (int32_t j = 2; j <= w - 1; j += 2) EXPECT_EQ(e.afGain[j], low) << j;
    for (int32_t j = n - w + 1; j <= n - 2; j += 2) EXPECT_EQ(e.afGain[j], high) << j;
  }
}

TEST_F(SpectralSuppressionTest, MagnitudeBelowOneCountsAsOneAndFloorEqualToItGivesZero) {
  // Digital silence: every bin's magnitude is below 1. A floor of 1 with α = 128 gives a raw gain
  // of 0, a floor of 0.5 one of 0.5; the smoothed gain is the mean with the old gain 0.5.
  struct Case {
    float floor;
    float smoothed;
  };
  for (const Case& tc : {Case{1.0f, 0.25f}, Case{0.5f, 0.5f}}) {
    SCOPED_TRACE(tc.floor);
    ChannelContext& c = open(8000, signals::silence(4000));
    NoiseEstimate e;
    e.iOverSubtraction = 128;
    for (float& f : e.afNoiseFloor) f = tc.floor;
    suppress(c, e, 1000);
    EXPECT_FLOAT_EQ(e.afGain[30], tc.smoothed);
  }
}

TEST_F(SpectralSuppressionTest, ABinLongBelowItsFloorTakesTheLargestMagnitudeOfTheRun) {
  ChannelContext& c = open(8000, signals::noise(5, 4000, 12000));
  c.pSpectralAnalyser->iFloorResetCount = 5;
  NoiseEstimate e;
  e.iOverSubtraction = 64;
  for (float& f : e.afNoiseFloor) f = 1e7f;
  const int32_t starts[] = {1000, 1064, 1128, 1192, 1256, 1320};
  std::vector<float> largest(512, 0.0f);
  for (int32_t run = 0; run < 6; ++run) {
    const std::vector<float> plain = plainSpectrum(c, starts[run]);
    for (int32_t k = 1; k < c.fftSetup.iFftSize / 2; ++k) {
      largest[k] = std::max(largest[k], std::max(magnitude(plain, k), 1.0f));
    }
    suppress(c, e, starts[run]);
    if (run < 5) {
      EXPECT_EQ(e.afNoiseFloor[9], 1e7f);
      EXPECT_EQ(e.aiBelowFloorCount[9], run + 1);
    }
  }
  for (int32_t k = 1; k < c.fftSetup.iFftSize / 2; ++k) {
    ASSERT_NEAR(e.afNoiseFloor[k], largest[k], largest[k] * 1e-5f) << k;
    ASSERT_EQ(e.aiBelowFloorCount[k], 0);
  }
}

TEST_F(SpectralSuppressionTest, FlatWindowOrEchoAttenuationRestartsTheBelowFloorRun) {
  for (bool flat : {true, false}) {
    SCOPED_TRACE(flat);
    ChannelContext& c =
        open(8000, flat ? signals::silence(8000) : signals::noise(5, 4000, 8000));
    if (!flat) c.iLastAttenuatedTime = 1000;
    NoiseEstimate e;
    e.iOverSubtraction = 64;
    for (float& f : e.afNoiseFloor) f = 1e7f;
    for (int32_t run = 0; run < 8; ++run) suppress(c, e, 1000);
    EXPECT_EQ(e.afNoiseFloor[12], 1e7f);
    EXPECT_EQ(e.aiBelowFloorCount[12], 0);
  }
}

TEST_F(SpectralSuppressionTest, SeparationStepRunsWhileRegisteringAndUsesTheCachedTransform) {
  // A registering channel takes the speaker model's cached transform of the window and runs the
  // floor gains even at α = 0; the model's hooks leave the spectrum as the suppression made it.
  for (bool registering : {true, false}) {
    SCOPED_TRACE(registering);
    ChannelContext& c = open(8000, signals::noise(9, 2000, 8000));
    c.bRegistering = registering ? 1 : 0;
    const int32_t n = c.fftSetup.iFftSize;
    const std::vector<float> plain = plainSpectrum(c, 640);
    FftCacheEntry& entry = c.pSourceSeparation->fftCache[3];
    entry.startTime = 640;
    for (int32_t i = 0; i < n; ++i) entry.transform[i] = static_cast<float>(i % 17) - 8.0f;
    // The model's own step refills the cache while it runs.
    const std::vector<float> cached(entry.transform, entry.transform + n);
    NoiseEstimate e;
    suppress(c, e, 640);
    const float* work = c.pSpectralAnalyser->afWork;
    if (registering) {
      // All floors 0: raw gain (0.5 + 1) / 2 everywhere.
      for (int32_t j = 10; j < n - 10; ++j) EXPECT_FLOAT_EQ(work[j], cached[j] * 0.75f);
    } else {
      EXPECT_EQ(std::vector<float>(work, work + n), plain);
    }
  }
}

TEST_F(SpectralSuppressionTest, ResynthesisScalesTruncatesAndLimits) {
  ChannelContext& c = open(8000, signals::silence(64));
  SpectralAnalyser& a = *c.pSpectralAnalyser;
  struct Case {
    float level;
    int16_t expected;
  };
  for (const Case& tc : {Case{-2.7f, -2}, Case{2.7f, 2}, Case{40000.0f, 32512},
                         Case{-40000.0f, -32512}}) {
    SCOPED_TRACE(tc.level);
    const int32_t n = 128;
    std::fill(a.afWork, a.afWork + n, 0.0f);
    a.afWork[0] = tc.level * n;  // a constant signal of that level
    std::vector<int16_t> out(n, 99);
    a.resynthesise(n, out.data());
    for (int16_t x : out) ASSERT_EQ(x, tc.expected);
  }
}


// The resynthesis's lanes against the plain loop after the same inverse transform: sizes below,
// at and above the lanes' eight samples, spectra whose samples cross both limits and zero, and
// spectra holding an infinity or a NaN.
TEST_F(SpectralSuppressionTest, ResynthesisMatchesThePlainLoopBitForBit) {
  ChannelContext& c = open(8000, signals::silence(64));
  SpectralAnalyser& a = *c.pSpectralAnalyser;
  std::mt19937 random(36);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  const float specials[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN};
  for (int32_t n : {2, 4, 8, 16, 128, 2048}) {
    for (float special : specials) {
      for (float size : {1.0f, 1e3f, 1e6f}) {
        std::vector<float> spectrum(static_cast<size_t>(n));
        for (float& x : spectrum) x = value(random) * size * static_cast<float>(n);
        spectrum[static_cast<size_t>(n) / 2] = special;
        std::vector<float> plain = spectrum;
        SpectralAnalyser::paddedInverseRealFft(n, plain.data());
        std::vector<int16_t> expected(static_cast<size_t>(n));
        const float scale = 2.0f / static_cast<float>(n);
        for (int32_t i = 0; i < n; ++i) {
          expected[i] = static_cast<int16_t>(std::clamp(plain[i] * scale, -32512.0f, 32512.0f));
        }
        std::copy(spectrum.begin(), spectrum.end(), a.afWork);
        std::vector<int16_t> out(static_cast<size_t>(n), 99);
        a.resynthesise(n, out.data());
        ASSERT_EQ(out, expected) << n << " samples, " << size << ", " << special;
      }
    }
  }
}

// Half-overlapping windows with floors learnt from the noise: the noise falls by more than
// 10 dB. A 1 kHz tone well above the noise loses some level, since each gain is the mean over
// 7 (or 15) neighbouring bins, most of which hold only noise; it must still come through.
TEST_F(SpectralSuppressionTest, OverlapAddRemovesLearntNoiseAndKeepsATone) {
  for (int32_t rate : {8000, 16000, 48000}) {
    for (bool tone : {false, true}) {
      SCOPED_TRACE(testing::Message() << rate << (tone ? " tone" : " noise"));
      const int32_t count = rate * 2;
      signals::Samples input = signals::noise(21, 2000, count);
      if (tone) {
        signals::Samples sine = signals::sine(rate, 1000.0, 12000, count);
        std::copy(sine.begin(), sine.begin() + count / 2, sine.begin());
        for (int32_t i = 0; i < count / 2; ++i) sine[i] = 0;
        input = signals::mix(input, sine);
      }
      ChannelContext& c = open(rate, input);
      const int32_t f = c.rateFactor();
      const int32_t windowTicks = c.fftSetup.iFrameLength / f;
      const int32_t hop = windowTicks / 2;
      NoiseEstimate e;
      e.iOverSubtraction = 128;
      // Learn: the mean magnitude of three windows in the noise-only first half.
      for (int32_t w = 0; w < 3; ++w) {
        const std::vector<float> s = plainSpectrum(c, 400 + w * hop);
        for (int32_t k = 1; k < c.fftSetup.iFftSize / 2; ++k) e.afNoiseFloor[k] += magnitude(s, k) / 3;
      }
      std::vector<double> out(static_cast<size_t>(count), 0.0);
      std::vector<int16_t> window(2048);
      for (int32_t t = 0; t + windowTicks <= count / f; t += hop) {
        c.pSpectralAnalyser->suppressNoiseAndSynthesise(
            c.fftSetup, c.pSampleRing->asSamples, t * f, c.iRingSamples, e, t, t + windowTicks - 1,
            window.data());
        for (int32_t i = 0; i < c.fftSetup.iFrameLength; ++i) out[t * f + i] += window[i];
      }
      std::vector<double> in(input.begin(), input.end());
      const size_t from = static_cast<size_t>(count) * 3 / 5;
      const size_t to = static_cast<size_t>(count) * 9 / 10;
      const double reduction = levelDb(in, from, to) - levelDb(out, from, to);
      if (tone) {
        EXPECT_LT(reduction, 9.0);
      } else {
        EXPECT_GT(reduction, 10.0);
      }
    }
  }
}
