// The second transform: zero padding to a power of two up to 4,096, agreement with a
// double-precision DFT, and spectra that the radix-4 transform inverts (and the reverse).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/5_spectral/fft_steps.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/exact_math.h"
#include "engine/core/5_spectral/tests/reference_dft.h"
#include "engine/core/5_spectral/tests/same_bits.h"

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

// The complex stage one butterfly at a time, pass after pass: the operations whose bits the
// faster forms must give.
void plainComplexFft(float* data, int32_t points, int32_t sign) {
  const double pi = std::acos(-1.0);
  const int32_t bits = fft_steps::bitsOf(points);
  for (int32_t k = 0; k < points; ++k) {
    int32_t r = 0;
    for (int32_t b = 0; b < bits; ++b) {
      if (k & (1 << b)) r |= 1 << (bits - 1 - b);
    }
    if (k < r) {
      std::swap(data[2 * k], data[2 * r]);
      std::swap(data[2 * k + 1], data[2 * r + 1]);
    }
  }
  for (int32_t half = 1; half < points; half *= 2) {
    for (int32_t j = 0; j < half; ++j) {
      const float wr = static_cast<float>(exactCos(2.0 * pi * j / (2 * half)));
      const float root = static_cast<float>(exactSin(2.0 * pi * j / (2 * half)));
      const float wi = sign >= 0 ? root : -root;
      for (int32_t start = 0; start < points; start += 2 * half) {
        float* p0 = data + 2 * (start + j);
        float* p1 = p0 + 2 * half;
        const float tr = wr * p1[0] - wi * p1[1];
        const float ti = wr * p1[1] + wi * p1[0];
        p1[0] = p0[0] - tr;
        p1[1] = p0[1] - ti;
        p0[0] += tr;
        p0[1] += ti;
      }
    }
  }
}

// The real stage one bin pair at a time, its roots by the rotation recurrence as they are
// advanced pair after pair: the split after the forward complex stage, or the merge before the
// inverse one.
void plainRealStage(float* data, int32_t n, int32_t sign) {
  const double pi = std::acos(-1.0);
  const float stepSin = static_cast<float>(exactSin(pi / (n / 2)));
  const float halfStepSin = static_cast<float>(exactSin(pi / n));
  const float stepCosMinusOne = -2.0f * halfStepSin * halfStepSin;
  float wr = 1.0f + stepCosMinusOne;
  float wi = stepSin;
  if (sign < 0) fft_steps::mergeEnds(data);
  for (int32_t p = 1; p < n / 4; ++p) {
    if (sign >= 0) {
      fft_steps::splitPair(data, 2 * p, n - 2 * p, 0.5f * wr, 0.5f * wi);
    } else {
      fft_steps::mergePair(data, 2 * p, n - 2 * p, 0.5f * wr, 0.5f * wi);
    }
    const float previousWr = wr;
    wr = wr * stepCosMinusOne - wi * stepSin + wr;
    wi = wi * stepCosMinusOne + previousWr * stepSin + wi;
  }
  if (sign >= 0) fft_steps::splitEnds(data);
}

}  // namespace

// Passes done two at a time and butterflies side by side give every bit of the plain stage, in
// both directions, on inputs of signed zeros, sparse values and subnormals.
TEST(PaddedFftTest, ComplexStageGivesThePlainBits) {
  using Value = float (*)(std::mt19937& g);
  const Value inputs[] = {
      [](std::mt19937& g) { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(g); },
      [](std::mt19937& g) {
        const uint32_t r = g();
        return r % 8 == 0 ? static_cast<float>(r % 7) - 3.0f : (r % 2 == 0 ? -0.0f : 0.0f);
      },
      [](std::mt19937& g) { return std::uniform_real_distribution<float>(-1e-39f, 1e-39f)(g); },
  };
  for (int32_t points = 1; points <= 4096; points *= 2) {
    for (const Value input : inputs) {
      for (int32_t sign : {+1, -1}) {
        SCOPED_TRACE(testing::Message() << points << " points, sign " << sign);
        std::mt19937 generator(static_cast<uint32_t>(points));
        std::vector<float> got(2 * points);
        for (float& v : got) v = input(generator);
        std::vector<float> want(got);
        SpectralAnalyser::complexFftOneBased(got.data(), points, sign);
        plainComplexFft(want.data(), points, sign);
        ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0);
      }
    }
  }
}

// The bin pairs of the real stage, four at a time with their roots from a table, give every bit
// of the plain stage at every size, in both directions: on random values, on values sprinkled
// with signed zeros and subnormals, and with infinities and NaN as well.
TEST(PaddedFftTest, RealStageGivesThePlainBits) {
  const float specials[] = {0.0f, -0.0f, 1e-40f, -1e-40f, 1.0f, -2.5f, INFINITY, -INFINITY, NAN};
  for (int32_t n = 2; n <= 4096; n *= 2) {
    for (int32_t sign : {+1, -1}) {
      for (uint32_t specialCount : {0u, 6u, 9u}) {
        SCOPED_TRACE(testing::Message()
                     << n << " values, sign " << sign << ", specials " << specialCount);
        std::mt19937 generator(static_cast<uint32_t>(n) + specialCount);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        std::vector<float> got(static_cast<size_t>(n));
        for (float& v : got) {
          const uint32_t r = generator();
          v = r % 64 < 3 * specialCount ? specials[r % specialCount] : unit(generator);
        }
        std::vector<float> want(got);
        SpectralAnalyser::realFftOneBased(got.data(), n, sign);
        if (sign >= 0) SpectralAnalyser::complexFftOneBased(want.data(), n / 2, +1);
        plainRealStage(want.data(), n, sign);
        if (sign < 0) SpectralAnalyser::complexFftOneBased(want.data(), n / 2, -1);
        ASSERT_TRUE(sameBits(got.data(), want.data(), got.size()));
      }
    }
  }
}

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
