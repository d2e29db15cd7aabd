// The radix-4 real transform and its tables: agreement with a double-precision DFT at every size
// in use, the spectrum's conventions at bin 0, Nyquist and the sine sign, and the table layouts
// that other components build for themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "engine/core/5_spectral/fft_setup.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/5_spectral/tests/plain_real_fft.h"
#include "engine/core/5_spectral/tests/reference_dft.h"

namespace {

using namespace reference_dft;

// Work area and tables built for a transform of size n.
struct Tables {
  explicit Tables(int32_t n) {
    SpectralAnalyser::makeTwiddleTable(n / 4, work, values);
    SpectralAnalyser::makeCosTable(n / 4, work, values + n / 4);
  }
  int32_t work[35] = {};
  float values[1024] = {};
};

std::vector<int32_t> sizesInUse() {
  std::vector<int32_t> sizes;
  for (int32_t n = 2; n <= 2048; n *= 2) sizes.push_back(n);
  return sizes;
}

// Inputs where a changed operation order or a skipped operation would show in the bits.
struct Input {
  const char* name;
  float (*value)(std::mt19937& g, int32_t i);
};
const Input kHardInputs[] = {
    {"random", [](std::mt19937& g, int32_t) {
       return std::uniform_real_distribution<float>(-1.0f, 1.0f)(g);
     }},
    {"signed zeros among values", [](std::mt19937& g, int32_t) {
       const float v = std::uniform_real_distribution<float>(-1.0f, 1.0f)(g);
       return g() % 3 == 0 ? v : (v < 0.0f ? -0.0f : 0.0f);
     }},
    {"negative zeros", [](std::mt19937&, int32_t) { return -0.0f; }},
    {"one impulse in zeros", [](std::mt19937&, int32_t i) { return i == 3 ? -2.5f : 0.0f; }},
    {"few values in zeros of either sign", [](std::mt19937& g, int32_t) {
       const uint32_t r = g();
       return r % 8 == 0 ? static_cast<float>(r % 7) - 3.0f : (r % 2 == 0 ? -0.0f : 0.0f);
     }},
    {"subnormals", [](std::mt19937& g, int32_t) {
       return std::uniform_real_distribution<float>(-1e-39f, 1e-39f)(g);
     }},
};

// Every float of got has the bits of the same float of want.
void expectSameBits(const std::vector<float>& got, const std::vector<float>& want) {
  for (size_t i = 0; i < got.size(); ++i) {
    uint32_t g = 0;
    uint32_t w = 0;
    std::memcpy(&g, &got[i], sizeof g);
    std::memcpy(&w, &want[i], sizeof w);
    ASSERT_EQ(g, w) << "element " << i << ": " << got[i] << " instead of " << want[i];
  }
}

}  // namespace

TEST(RealFftTest, ForwardMatchesDoubleDftAtEverySize) {
  for (int32_t n : sizesInUse()) {
    SCOPED_TRACE(n);
    const std::vector<double> x = randomSignal(n, 1000 + n);
    std::vector<float> a = toFloats(x);
    Tables tables(n);
    SpectralAnalyser::realFft(n, +1, a.data(), tables.work, tables.values);
    EXPECT_LE(relativeError(a.data(), packedSpectrum(x)), tolerance(n));
  }
}

TEST(RealFftTest, InverseMatchesDoubleInverseAndUndoesTheForward) {
  for (int32_t n : sizesInUse()) {
    SCOPED_TRACE(n);
    Tables tables(n);
    // Any packed spectrum, not only one the forward transform produced.
    const std::vector<double> spectrum = randomSignal(n, 2000 + n);
    std::vector<float> a = toFloats(spectrum);
    SpectralAnalyser::realFft(n, -1, a.data(), tables.work, tables.values);
    EXPECT_LE(relativeError(a.data(), halfScaledSignal(spectrum)), tolerance(n));

    const std::vector<double> x = randomSignal(n, 3000 + n);
    std::vector<float> b = toFloats(x);
    SpectralAnalyser::realFft(n, +1, b.data(), tables.work, tables.values);
    SpectralAnalyser::realFft(n, -1, b.data(), tables.work, tables.values);
    std::vector<double> scaled(x);
    for (double& v : scaled) v *= n / 2;
    EXPECT_LE(relativeError(b.data(), scaled), 2 * tolerance(n)) << "round trip gives (n/2)·x";
  }
}

// The transform in use gives the plain one-point-at-a-time transform's bits exactly, in both
// directions, for every size and for inputs full of signed zeros and subnormals (where a changed
// operation order or a skipped multiplication would show).
TEST(RealFftTest, EveryResultBitIsThePlainTransforms) {
  for (int32_t n : sizesInUse()) {
    Tables tables(n);
    for (const Input& input : kHardInputs) {
      for (int32_t trial = 0; trial < 4; ++trial) {
      for (int32_t sign : {+1, -1}) {
        SCOPED_TRACE(testing::Message() << input.name << ", n = " << n << ", sign " << sign
                                        << ", trial " << trial);
        std::mt19937 generator(static_cast<uint32_t>(n + 4096 * trial));
        std::vector<float> got(n);
        for (int32_t i = 0; i < n; ++i) got[i] = input.value(generator, i);
        std::vector<float> want(got);
        SpectralAnalyser::realFft(n, sign, got.data(), tables.work, tables.values);
        plain_real_fft::realFft(n, sign, want.data(), tables.work, tables.values);
        expectSameBits(got, want);
      }
      }
    }
  }
}

// The frame transforms' forms, whose reorderings are folded into the split and into the
// multiplication by the window, give realFft's bits; the inverse's factors are hard values too.
TEST(RealFftTest, OutOfPlaceFormsGiveTheInPlaceBits) {
  for (int32_t n : sizesInUse()) {
    Tables tables(n);
    for (const Input& input : kHardInputs) {
      SCOPED_TRACE(testing::Message() << input.name << ", n = " << n);
      std::mt19937 generator(static_cast<uint32_t>(n));
      std::vector<float> x(n);
      std::vector<float> factor(n);
      for (int32_t i = 0; i < n; ++i) x[i] = input.value(generator, i);
      for (int32_t i = 0; i < n; ++i) factor[i] = kHardInputs[i % std::size(kHardInputs)].value(generator, i);

      std::vector<float> want(x);
      SpectralAnalyser::realFft(n, +1, want.data(), tables.work, tables.values);
      std::vector<float> from(x);
      std::vector<float> got(n);
      SpectralAnalyser::realFftInto(n, from.data(), got.data(), tables.work, tables.values);
      expectSameBits(got, want);

      want = x;
      SpectralAnalyser::realFft(n, -1, want.data(), tables.work, tables.values);
      for (int32_t i = 0; i < n; ++i) want[i] *= factor[i];
      for (int32_t count : {n, n - 1, 3 * n / 4}) {
        std::vector<float> data(x);
        got.assign(n, 7.0f);
        SpectralAnalyser::inverseRealFftTimes(n, data.data(), factor.data(), got.data(), count,
                                              tables.work, tables.values);
        expectSameBits(std::vector<float>(got.begin(), got.begin() + count),
                       std::vector<float>(want.begin(), want.begin() + count));
        EXPECT_EQ(got[n - 1], count == n ? want[n - 1] : 7.0f) << "nothing beyond count";
      }
    }
  }
}

// The constraint's shortcut (the reorderings folded into its gather and split, the forward's
// known zeros left unread) gives the bits of the inverse, the scaling and zeroing in place and
// the forward, for every size, kept length and input; scales of either zero sign and a tiny
// one put signed zeros and subnormals into the forward transform.
TEST(RealFftTest, ConstraintGivesTheBitsOfItsThreeSteps) {
  const float scales[] = {0.03125f, -1.5f, 0.0f, -0.0f, 1e-38f};
  for (int32_t n = 8; n <= 2048; n *= 2) {
    Tables tables(n);
    std::vector<float> scratch(n);
    for (int32_t keep : {0, 2, n / 4, 3 * n / 16 * 2, n / 2 - 2, n / 2}) {
      for (const Input& input : kHardInputs) {
        for (float scale : scales) {
          SCOPED_TRACE(testing::Message() << input.name << ", n = " << n << ", keep " << keep
                                          << ", scale " << scale);
          std::mt19937 generator(static_cast<uint32_t>(n + keep));
          std::vector<float> got(n);
          for (int32_t i = 0; i < n; ++i) got[i] = input.value(generator, i);
          std::vector<float> want(got);
          SpectralAnalyser::realFft(n, -1, want.data(), tables.work, tables.values);
          for (int32_t i = 0; i < keep; ++i) want[i] *= scale;
          for (int32_t i = keep; i < n; ++i) want[i] = 0.0f;
          SpectralAnalyser::realFft(n, +1, want.data(), tables.work, tables.values);
          // Whatever the scratch holds must not be read: NaNs would spread.
          std::fill(scratch.begin(), scratch.end(), std::nanf(""));
          SpectralAnalyser::constrainSpectrum(n, got.data(), scale, keep, scratch.data(),
                                              tables.work, tables.values);
          expectSameBits(got, want);
        }
      }
    }
  }
}

TEST(RealFftTest, BinZeroNyquistAndSineSign) {
  struct Case {
    const char* name;
    double (*sample)(int32_t j, int32_t n);
    int32_t element;  // the one packed element that carries the energy
    double value;     // its value, as a multiple of n
  };
  const Case cases[] = {
      {"constant", [](int32_t, int32_t) { return 0.75; }, 0, 0.75},
      {"alternating", [](int32_t j, int32_t) { return j % 2 == 0 ? 1.0 : -1.0; }, 1, 1.0},
      {"sine of bin 3",
       [](int32_t j, int32_t n) { return std::sin(2.0 * kPi * 3.0 * j / n); }, 7, 0.5},
      {"cosine of bin 3",
       [](int32_t j, int32_t n) { return std::cos(2.0 * kPi * 3.0 * j / n); }, 6, 0.5},
  };
  for (int32_t n : {8, 256, 2048}) {
    Tables tables(n);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", n = " << n);
      std::vector<float> a(n);
      for (int32_t j = 0; j < n; ++j) a[j] = static_cast<float>(c.sample(j, n));
      SpectralAnalyser::realFft(n, +1, a.data(), tables.work, tables.values);
      for (int32_t i = 0; i < n; ++i) {
        const double want = i == c.element ? c.value * n : 0.0;
        EXPECT_NEAR(a[i], want, 1e-5 * n) << "element " << i;
      }
    }
  }
}

TEST(RealFftTest, TwiddleTableHoldsTheRootsInBitReversedPairOrder) {
  for (int32_t count : {4, 8, 16, 512}) {
    SCOPED_TRACE(count);
    int32_t work[35] = {};
    std::vector<float> table(count, -7.0f);
    SpectralAnalyser::makeTwiddleTable(count, work, table.data());
    EXPECT_EQ(work[0], count);
    EXPECT_EQ(work[1], 1);

    // The table in natural pair order, built from its defining formulas.
    const int32_t half = count / 2;
    const double delta = std::atan(1.0) / half;
    std::vector<float> natural(count);
    natural[0] = 1.0f;
    natural[1] = 0.0f;
    natural[half] = natural[half + 1] = static_cast<float>(std::cos(delta * half));
    for (int32_t j = 2; j < half; j += 2) {
      natural[j] = natural[count - j + 1] = static_cast<float>(std::cos(delta * j));
      natural[j + 1] = natural[count - j] = static_cast<float>(std::sin(delta * j));
    }
    const int32_t pairs = count / 2;
    int32_t bits = 0;
    while ((1 << bits) < pairs) ++bits;
    for (int32_t p = 0; p < pairs; ++p) {
      int32_t reversed = 0;
      for (int32_t b = 0; b < bits; ++b) {
        if (p & (1 << b)) reversed |= 1 << (bits - 1 - b);
      }
      EXPECT_EQ(table[2 * reversed], natural[2 * p]) << "pair " << p;
      EXPECT_EQ(table[2 * reversed + 1], natural[2 * p + 1]) << "pair " << p;
    }
  }

  // Sizes below 16 need no twiddles: the table is left alone.
  int32_t work[35] = {};
  float table[2] = {-7.0f, -7.0f};
  SpectralAnalyser::makeTwiddleTable(2, work, table);
  EXPECT_EQ(work[0], 2);
  EXPECT_EQ(table[0], -7.0f);
}

TEST(RealFftTest, CosineTableHoldsHalvedCosinesAndSines) {
  for (int32_t count : {2, 8, 512}) {
    SCOPED_TRACE(count);
    int32_t work[35] = {};
    std::vector<float> table(count, -7.0f);
    SpectralAnalyser::makeCosTable(count, work, table.data());
    EXPECT_EQ(work[1], count);
    const int32_t half = count / 2;
    const double delta = std::atan(1.0) / half;
    EXPECT_EQ(table[0], static_cast<float>(std::cos(delta * half)));
    EXPECT_EQ(table[half], table[0] / 2);
    for (int32_t j = 1; j < half; ++j) {
      EXPECT_EQ(table[j], static_cast<float>(0.5 * std::cos(delta * j))) << j;
      EXPECT_EQ(table[count - j], static_cast<float>(0.5 * std::sin(delta * j))) << j;
    }
  }
}

TEST(RealFftTest, SetupSizesPaddingAndTables) {
  struct Case {
    int32_t frame;
    int32_t size;
  };
  const Case cases[] = {{2, 2}, {128, 128}, {200, 256}, {256, 256}, {257, 512}, {2048, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    FftSetup setup;
    std::vector<float> window(c.frame);
    setupFft(setup, window.data(), c.frame);
    EXPECT_EQ(setup.iFftSize, c.size);
    EXPECT_EQ(setup.iPadding, c.size - c.frame);
    EXPECT_EQ(setup.pfAnalysisWindow, window.data());
    EXPECT_EQ(setup.pfSynthesisWindow, nullptr);
    EXPECT_FLOAT_EQ(window[0], 0.0f);
    EXPECT_NEAR(window[c.frame - 1], 0.0f, 1e-6);
    EXPECT_NEAR(window[1], window[c.frame - 2], 1e-6) << "symmetric";

    const Tables expected(c.size);
    for (int32_t i = 0; i < c.size / 2; ++i) {
      ASSERT_EQ(setup.afFftTables[i], expected.values[i]) << i;
    }
    EXPECT_EQ(setup.aiFftWork[0], c.size / 4);
    EXPECT_EQ(setup.aiFftWork[1], c.size / 4);
  }
}
