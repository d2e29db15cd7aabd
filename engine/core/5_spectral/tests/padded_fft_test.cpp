// The second transform: zero padding to a power of two up to 4,096, agreement with a
// double-precision DFT, and spectra that the radix-4 transform inverts (and the reverse).
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/5_spectral/tests/reference_dft.h"

namespace {

using namespace reference_dft;

constexpr float kCanary = 12345.0f;

// The padded forward transform of m random values, in a buffer with room to spare, against the
// reference spectrum of the values padded with zeros to `padded`.
void expectPaddedForward(int32_t m, int32_t padded) {
  SCOPED_TRACE(testing::Message() << "m = " << m);
  std::vector<double> x = randomSignal(m, 4000 + m);
  std::vector<float> a(4100, kCanary);
  for (int32_t i = 0; i < m; ++i) a[i] = static_cast<float>(x[i]);
  x.resize(padded, 0.0);
  SpectralAnalyser::paddedRealFft(m, a.data());
  EXPECT_LE(relativeError(a.data(), packedSpectrum(x)), tolerance(padded));
  EXPECT_EQ(a[padded], kCanary) << "nothing written beyond the padded size";
}

}  // namespace

TEST(PaddedFftTest, ForwardPadsToThePowerOfTwoAndMatchesDoubleDft) {
  struct Case {
    int32_t m;
    int32_t padded;
  };
  const Case cases[] = {{2, 2},       {3, 4},       {4, 4},       {5, 8},      {16, 16},
                        {200, 256},   {256, 256},   {1000, 1024}, {2048, 2048}, {2049, 4096},
                        {3000, 4096}, {4096, 4096}};
  for (const Case& c : cases) expectPaddedForward(c.m, c.padded);
}

TEST(PaddedFftTest, CountsBelowTwoStillGiveATwoPointTransform) {
  // A count of 0 would never end the search for the padded size; 1 would give size 0.
  for (int32_t m : {0, 1}) {
    SCOPED_TRACE(m);
    float a[4] = {0.5f, 7.0f, kCanary, kCanary};
    SpectralAnalyser::paddedRealFft(m, a);
    const float first = m == 1 ? 0.5f : 0.0f;
    EXPECT_EQ(a[0], first);
    EXPECT_EQ(a[1], first);
    EXPECT_EQ(a[2], kCanary);
  }
}

TEST(PaddedFftTest, InverseMatchesDoubleInverseAtEverySize) {
  for (int32_t n = 2; n <= 4096; n *= 2) {
    SCOPED_TRACE(n);
    const std::vector<double> spectrum = randomSignal(n, 5000 + n);
    std::vector<float> a = toFloats(spectrum);
    SpectralAnalyser::paddedInverseRealFft(n, a.data());
    EXPECT_LE(relativeError(a.data(), halfScaledSignal(spectrum)), tolerance(n));
  }
}

TEST(PaddedFftTest, InverseZeroFillsFromTheCount) {
  // 6 values padded to 8: the two missing spectrum values count as zeros.
  std::vector<double> spectrum = randomSignal(8, 77);
  std::vector<float> a = toFloats(spectrum);
  a[6] = a[7] = kCanary;
  spectrum[6] = spectrum[7] = 0.0;
  SpectralAnalyser::paddedInverseRealFft(6, a.data());
  EXPECT_LE(relativeError(a.data(), halfScaledSignal(spectrum)), tolerance(8));
}

TEST(PaddedFftTest, EitherTransformInvertsTheOther) {
  for (int32_t n : {4, 64, 1024, 2048}) {
    SCOPED_TRACE(n);
    int32_t work[35] = {};
    float tables[1024] = {};
    SpectralAnalyser::makeTwiddleTable(n / 4, work, tables);
    SpectralAnalyser::makeCosTable(n / 4, work, tables + n / 4);
    const std::vector<double> x = randomSignal(n, 6000 + n);
    std::vector<double> scaled(x);
    for (double& v : scaled) v *= n / 2;

    std::vector<float> a = toFloats(x);
    SpectralAnalyser::realFft(n, +1, a.data(), work, tables);
    SpectralAnalyser::paddedInverseRealFft(n, a.data());
    EXPECT_LE(relativeError(a.data(), scaled), 2 * tolerance(n));

    std::vector<float> b = toFloats(x);
    SpectralAnalyser::paddedRealFft(n, b.data());
    SpectralAnalyser::realFft(n, -1, b.data(), work, tables);
    EXPECT_LE(relativeError(b.data(), scaled), 2 * tolerance(n));
  }
}

TEST(PaddedFftTest, ComplexStageUsesThePositiveExponentForward) {
  for (int32_t points : {1, 2, 8, 2048}) {
    for (int32_t sign : {+1, -1}) {
      SCOPED_TRACE(testing::Message() << points << " points, sign " << sign);
      const std::vector<double> z = randomSignal(2 * points, 7000 + points);
      std::vector<float> a = toFloats(z);
      SpectralAnalyser::complexFftOneBased(a.data(), points, sign);
      EXPECT_LE(relativeError(a.data(), complexTransform(z, sign)), tolerance(2 * points));
    }
  }
}
