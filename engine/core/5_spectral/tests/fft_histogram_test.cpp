// Spectra of tick spans: magnitudes, six-bin histograms and their comparison, and the period
// estimate of spans above the speaker's pitch range.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/5_spectral/fft_histogram.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/tests/channel_feed.h"
#include "engine/engine.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "testsupport/signals.h"

namespace {

class FftHistogramTest : public ::testing::Test {
 protected:
  void TearDown() override { channelTerminate(0); }

  // A channel whose sample ring holds s from tick 0 on (no cycles are cut, so no flat cycle is
  // touched up).
  SpectralAnalyser& fed(const signals::Samples& s) {
    ChannelContext& c = feed::openChannel(feed::params(8000));
    const std::vector<uint8_t> bytes = signals::toDeviceBytes(s, true);
    c.pSampleRing->write(bytes.data(), static_cast<int32_t>(bytes.size()), true);
    return *c.pSpectralAnalyser;
  }
};

FftHistogram histogramOf(std::vector<int32_t> bins) {
  FftHistogram h;
  for (size_t k = 0; k < bins.size(); ++k) h.aiBins[k + 1] = bins[k];
  return h;
}

}  // namespace

TEST_F(FftHistogramTest, ASineGivesItsBin) {
  // 64 ticks of 375 Hz: three periods, bin 3 of the 64-point spectrum.
  SpectralAnalyser& s = fed(signals::sine(8000, 375.0, 8000, 64));
  ASSERT_TRUE(s.fftFilter(6, 0, 63));
  EXPECT_NEAR(s.afMagnitude[3], 8000.0f * 32.0f, 8000.0f * 32.0f * 1e-4f);
  FftHistogram h;
  s.buildFftHistogram(h, 0, 63);
  EXPECT_EQ(h.aiBins[0], 0) << "element 0 is not written";
  for (int32_t k = 1; k <= 6; ++k) EXPECT_EQ(h.aiBins[k], k == 3 ? 100 : 0) << "bin " << k;
}

TEST_F(FftHistogramTest, WeakSpansArePercentagesOfOne) {
  // The pair 1, -1 has |X[k]| = 2 sin(pi k / 64): every one of bins 1..6 is below 1.0.
  signals::Samples x(64, 0);
  x[0] = 1;
  x[1] = -1;
  SpectralAnalyser& s = fed(x);
  FftHistogram h;
  s.buildFftHistogram(h, 0, 63);
  const int32_t expected[7] = {0, 9, 19, 29, 39, 48, 58};
  for (int32_t k = 1; k <= 6; ++k) EXPECT_EQ(h.aiBins[k], expected[k]) << "bin " << k;

  // And an all-zero span gives zeros, not a division by zero.
  SpectralAnalyser& quiet = fed(signals::silence(64));
  quiet.buildFftHistogram(h, 0, 63);
  for (int32_t k = 1; k <= 6; ++k) EXPECT_EQ(h.aiBins[k], 0);
}

TEST_F(FftHistogramTest, SpansOutsideTheSupportedRangeAreRefused) {
  SpectralAnalyser& s = fed(signals::noise(3, 1000, 5000));
  s.afMagnitude[0] = -1.0f;
  EXPECT_FALSE(s.fftFilter(6, 10, 9)) << "empty span";
  EXPECT_FALSE(s.fftFilter(6, 0, 4096)) << "4,097 ticks";
  EXPECT_FALSE(s.fftFilter(8, 0, 15)) << "bin 8 of a 16-point spectrum";
  EXPECT_EQ(s.afMagnitude[0], -1.0f) << "nothing computed";
  EXPECT_TRUE(s.fftFilter(2047, 0, 4095));
  EXPECT_TRUE(s.fftFilter(7, 0, 15));
}

TEST_F(FftHistogramTest, ASpanAcrossTheRingEndEqualsAnUnwrappedCopy) {
  const signals::Samples x = signals::noise(11, 3000, 24300);
  SpectralAnalyser& wrapped = fed(x);
  ASSERT_TRUE(wrapped.fftFilter(150, 23900, 24199));
  const std::vector<float> across(wrapped.afMagnitude, wrapped.afMagnitude + 151);
  channelTerminate(0);

  SpectralAnalyser& plain = fed(signals::Samples(x.begin() + 23800, x.end()));
  ASSERT_TRUE(plain.fftFilter(150, 100, 399));
  for (int32_t k = 0; k <= 150; ++k) EXPECT_EQ(across[k], plain.afMagnitude[k]) << "bin " << k;
}

TEST_F(FftHistogramTest, HistogramsAreSimilarWithinTheModesTolerance) {
  struct Case {
    int32_t mode;
    int32_t a, b;
    bool similar;
  };
  const Case cases[] = {
      {0, 0, 20, true},   {0, 0, 21, false},  {0, 100, 80, true},  {0, 100, 79, false},
      {0, 40, 60, true},  {1, 0, 5, true},    {1, 0, 6, false},    {1, 100, 95, true},
      {1, 100, 94, false}, {1, 60, 55, true},
  };
  for (const Case& c : cases) {
    for (int32_t k = 1; k <= 6; ++k) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.a << " against " << c.b
                                      << " in bin " << k);
      FftHistogram a = histogramOf({50, 50, 50, 50, 50, 50});
      FftHistogram b = a;
      a.aiBins[k] = c.a;
      b.aiBins[k] = c.b;
      EXPECT_EQ(SpectralAnalyser::fftHistogramsSimilar(c.mode, a, b), c.similar);
      EXPECT_EQ(SpectralAnalyser::fftHistogramsSimilar(c.mode, b, a), c.similar);
    }
  }
  // Element 0 is never compared; extreme stored values do not overflow the difference.
  FftHistogram a = histogramOf({1, 2, 3, 4, 5, 6});
  FftHistogram b = a;
  b.aiBins[0] = 99;
  EXPECT_TRUE(SpectralAnalyser::fftHistogramsSimilar(1, a, b));
  a.aiBins[4] = INT32_MIN;
  b.aiBins[4] = INT32_MAX;
  EXPECT_FALSE(SpectralAnalyser::fftHistogramsSimilar(0, a, b));
}

TEST_F(FftHistogramTest, MatchingAgainstTheProfilesHistograms) {
  SpectralAnalyser& s = fed(signals::silence(64));
  const FftHistogram h = histogramOf({100, 50, 30, 20, 10, 5});
  EXPECT_FALSE(s.matchFftHistogram(0, h)) << "a profile without histograms";

  FftHistogram stored[2] = {histogramOf({10, 100, 50, 40, 30, 20}),
                            histogramOf({96, 52, 30, 20, 10, 5})};
  ProfileList<FftHistogram>& list = s.pContext->pSpeakerProfileState->histograms;
  list.pItems = stored;
  list.iCount = 1;
  EXPECT_FALSE(s.matchFftHistogram(0, h));
  list.iCount = 2;
  EXPECT_TRUE(s.matchFftHistogram(0, h));
  EXPECT_TRUE(s.matchFftHistogram(1, h));
  stored[1].aiBins[2] = 44;
  EXPECT_TRUE(s.matchFftHistogram(0, h));
  EXPECT_FALSE(s.matchFftHistogram(1, h));
  list.pItems = nullptr;
  list.iCount = 0;
}

TEST_F(FftHistogramTest, PeriodOfSpansAboveThePitchRange) {
  // 1 kHz at 8 kHz: period 8, over a power-of-two span and over spans that are padded.
  const signals::Samples tone = signals::sine(8000, 1000.0, 6000, 2400);
  SpectralAnalyser& s = fed(tone);
  EXPECT_EQ(s.periodFromSpectrum(0, 2047), 8);
  EXPECT_EQ(s.periodFromSpectrum(0, 999), 8);
  EXPECT_EQ(s.periodFromSpectrum(100, 1124), 8);
  channelTerminate(0);

  // 1 kHz with a weak 250 Hz component (period 32) below 4 % of it still gives 8; at 10 % the
  // long period is within the speaker's range and the result is 0.
  const signals::Samples high = signals::sine(8000, 1000.0, 10000, 2048);
  SpectralAnalyser& weak = fed(signals::mix(high, signals::sine(8000, 250.0, 300, 2048)));
  EXPECT_EQ(weak.periodFromSpectrum(0, 2047), 8);
  channelTerminate(0);
  SpectralAnalyser& strong = fed(signals::mix(high, signals::sine(8000, 250.0, 1000, 2048)));
  EXPECT_EQ(strong.periodFromSpectrum(0, 2047), 0);
  channelTerminate(0);

  // The speaker's shortest period moves the limit: with centre 100 and spread 10 it is 60
  // ticks, so 250 Hz (32 ticks) no longer counts as a long period.
  SpectralAnalyser& pitched = fed(signals::mix(high, signals::sine(8000, 250.0, 1000, 2048)));
  SpeakerProfileState& profile = *pitched.pContext->pSpeakerProfileState;
  profile.iPitchCentre = 100;
  profile.iPitchSpread = 10;
  EXPECT_EQ(pitched.periodFromSpectrum(0, 2047), 8);
  channelTerminate(0);

  // No energy at all: no bin passes any share, and the climb ends at half the span.
  SpectralAnalyser& quiet = fed(signals::silence(2048));
  EXPECT_EQ(quiet.periodFromSpectrum(0, 2047), 2);
  EXPECT_EQ(quiet.periodFromSpectrum(0, 255), 2);
}
