// The lane forms of the partition sums, the filter outputs, the hop errors with their ranges and
// the limited synthesis samples against the plain loops they replace, bit for bit, on hard inputs:
// signed zeros, subnormals, NaN, values whose squares overflow, partition counts that are and are
// not multiples of four, and run lengths with tails; and the test that lets the adaptation skip a
// zero gradient.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/5_spectral/fft_setup.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/echo/echo_numbers.h"
#include "engine/echo/4_frequency_domain/spectrum_lanes.h"

namespace {

// Mostly ordinary values, with a share of the awkward ones.
std::vector<float> hardValues(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-3000.0f, 3000.0f);
  const float awkward[] = {0.0f, -0.0f, 1e-40f, -1e-42f, 1.17549435e-38f, 3e19f, -3e19f, 1e-20f};
  std::vector<float> v(n);
  for (float& x : v) {
    const uint32_t pick = random() % 16;
    x = pick < 8 ? awkward[pick] * (pick >= 5 ? value(random) / 3000.0f : 1.0f) : value(random);
  }
  return v;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

struct Shape {
  int32_t partitions;
  int32_t bins;
};
// The three rates' bin counts, tails of every length, one to sixteen partitions.
const Shape kShapes[] = {{1, 33}, {3, 65}, {4, 257}, {5, 2}, {7, 4}, {8, 33}, {9, 257}, {13, 3},
                         {16, 65}, {16, 257}, {4, 1}};

}  // namespace

TEST(SpectrumLanesTest, PartitionSumsMatchThePlainSequentialSums) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(testing::Message() << s.partitions << " partitions of " << s.bins << " bins");
    const int32_t floats = 2 * s.bins;
    const std::vector<float> w = hardValues(static_cast<size_t>(s.partitions) * floats, 7u + s.bins);
    std::vector<float> energies(s.partitions), magnitudes(s.partitions);
    std::vector<float> plainEnergies(s.partitions), plainMagnitudes(s.partitions);
    for (int32_t p = 0; p < s.partitions; ++p) {
      const float* x = w.data() + p * floats;
      float energy = 0.0f;
      for (int32_t j = 0; j < floats; ++j) energy += x[j] * x[j];
      float sum = 0.0f;
      for (int32_t b = 0; b < s.bins; ++b) sum += std::sqrt(x[2 * b] * x[2 * b] + x[2 * b + 1] * x[2 * b + 1]);
      plainEnergies[p] = energy;
      plainMagnitudes[p] = sum;
    }
    spectrum_lanes::partitionEnergies(w.data(), s.partitions, floats, energies.data());
    spectrum_lanes::partitionMagnitudes(w.data(), s.partitions, s.bins, magnitudes.data());
    EXPECT_TRUE(sameBits(energies, plainEnergies));
    EXPECT_TRUE(sameBits(magnitudes, plainMagnitudes));
  }
}

TEST(SpectrumLanesTest, FilterOutputsMatchThePlainPartitionOrder) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(testing::Message() << s.partitions << " partitions of " << s.bins << " bins");
    const int32_t floats = 2 * s.bins;
    const size_t all = static_cast<size_t>(s.partitions) * floats;
    const std::vector<float> spectra = hardValues(all, 11u + s.bins);
    const std::vector<float> foreground = hardValues(all, 13u + s.bins);
    const std::vector<float> background = hardValues(all, 17u + s.bins);
    // The spectra in reverse ring order, as the ring index may place them.
    std::vector<const float*> xs(s.partitions);
    for (int32_t p = 0; p < s.partitions; ++p) xs[p] = spectra.data() + (s.partitions - 1 - p) * floats;

    std::vector<float> out1(floats), out2(floats), plain1(floats), plain2(floats);
    for (int32_t j = 0; j < floats; j += 2) {
      float re1 = 0.0f, im1 = 0.0f, re2 = 0.0f, im2 = 0.0f;
      for (int32_t p = 0; p < s.partitions; ++p) {
        const float* x = xs[p] + j;
        const float* f = foreground.data() + p * floats + j;
        const float* b = background.data() + p * floats + j;
        re1 += x[0] * f[0] - x[1] * f[1];
        im1 += x[1] * f[0] + x[0] * f[1];
        re2 += x[0] * b[0] - x[1] * b[1];
        im2 += x[1] * b[0] + x[0] * b[1];
      }
      plain1[j] = re1;
      plain1[j + 1] = im1;
      plain2[j] = re2;
      plain2[j + 1] = im2;
    }
    spectrum_lanes::filterOutputs(xs.data(), s.partitions, floats, foreground.data(),
                                  background.data(), out1.data(), out2.data());
    EXPECT_TRUE(sameBits(out1, plain1));
    EXPECT_TRUE(sameBits(out2, plain2));
  }
}

namespace {

// The plain walk the hop ranges replace.
void walkRanges(const int16_t* near, const float* echo, int32_t n, float* error,
                spectrum_lanes::HopRange& nearRange, spectrum_lanes::HopRange& echoRange,
                spectrum_lanes::HopRange& errorRange) {
  for (int32_t i = 0; i < n; ++i) {
    const float d = static_cast<float>(near[i]);
    error[i] = d - echo[i];
    nearRange.fMax = std::max(nearRange.fMax, d);
    nearRange.fMin = std::min(nearRange.fMin, d);
    echoRange.fMax = std::max(echoRange.fMax, echo[i]);
    echoRange.fMin = std::min(echoRange.fMin, echo[i]);
    errorRange.fMax = std::max(errorRange.fMax, error[i]);
    errorRange.fMin = std::min(errorRange.fMin, error[i]);
  }
}

std::vector<float> rangeBits(const spectrum_lanes::HopRange& a) { return {a.fMax, a.fMin}; }

}  // namespace

TEST(SpectrumLanesTest, HopErrorsAndRangesMatchTheWalkInOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<int16_t> near;
    std::vector<float> echo;
  };
  const std::vector<Case> cases = {
      // A zero bound reached with both signs: the walk keeps the first one it met.
      {"zeros of both signs as bounds", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0.0f, -0.0f, -0.0f, 0.0f, -0.0f, 0.0f, 0.0f, -0.0f, 0.0f}},
      {"negative zero first", {5, 5, 5, 5, 5}, {-0.0f, 1.0f, 0.0f, 2.0f, -0.0f}},
      // The first zero met lies in a later lane than a zero of the other sign.
      {"zero bounds out of lane order", {0, 0, 0, 0, 0, 0, 0, 0}, {-1.0f, -0.0f, -2.0f, -3.0f, 0.0f, -5.0f, -6.0f, -7.0f}},
      {"negative zero in the tail", {0, 0, 0, 0, 0}, {-1.0f, 0.0f, -2.0f, -3.0f, -0.0f}},
      {"NaN echo", {-32768, 32767, 3, -4, 7, 8, 9, 10}, {nan, 1.5f, nan, -2.0f, 1e30f, -1e30f, 0.5f, nan}},
      {"all NaN", {1, 2, 3, 4}, {nan, nan, nan, nan}},
      {"tail of three", {-7, 300, -32768, 32767, 12, -1, 2}, {1e-40f, -3.0f, 0.25f, -0.0f, 7.0f, 8.0f, -1e-42f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t n = static_cast<int32_t>(c.near.size());
    std::vector<float> error(n), plainError(n);
    spectrum_lanes::HopRange a, b, e, pa, pb, pe;
    spectrum_lanes::hopErrors(c.near.data(), c.echo.data(), n, error.data(), &a, b, e);
    walkRanges(c.near.data(), c.echo.data(), n, plainError.data(), pa, pb, pe);
    EXPECT_TRUE(sameBits(error, plainError));
    EXPECT_TRUE(sameBits(rangeBits(a), rangeBits(pa)));
    EXPECT_TRUE(sameBits(rangeBits(b), rangeBits(pb)));
    EXPECT_TRUE(sameBits(rangeBits(e), rangeBits(pe)));
  }
  // A long hop of ordinary values (the 48 kHz hop) with the near range left out.
  const std::vector<float> echo = hardValues(195, 5);
  std::vector<int16_t> near(195);
  for (size_t i = 0; i < near.size(); ++i) near[i] = static_cast<int16_t>(i * 337 % 65536 - 32768);
  std::vector<float> error(195), plainError(195);
  spectrum_lanes::HopRange b, e, pa, pb, pe;
  spectrum_lanes::hopErrors(near.data(), echo.data(), 195, error.data(), nullptr, b, e);
  walkRanges(near.data(), echo.data(), 195, plainError.data(), pa, pb, pe);
  EXPECT_TRUE(sameBits(error, plainError));
  EXPECT_TRUE(sameBits(rangeBits(b), rangeBits(pb)));
  EXPECT_TRUE(sameBits(rangeBits(e), rangeBits(pe)));
}

TEST(SpectrumLanesTest, LimitedSamplesMatchTheScalarClampAndTruncation) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> v = {std::numeric_limits<float>::quiet_NaN(), -inf, inf, -32767.5f, 32767.9f,
                                -0.0f, -0.99f, 0.99f, 1e-40f, -32766.5f, 32766.5f, 40000.0f, -1e20f,
                                123.75f, -123.75f};
  std::vector<int32_t> previous(v.size());
  for (size_t i = 0; i < v.size(); ++i) previous[i] = static_cast<int32_t>(i * 4099) - 30000;
  for (const bool add : {false, true}) {
    std::vector<int32_t> out(v.size()), plain(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      plain[i] = echo::truncateToI32(std::clamp(v[i], -32767.0f, 32767.0f)) + (add ? previous[i] : 0);
    }
    spectrum_lanes::limitSamples(v.data(), add ? previous.data() : nullptr, static_cast<int32_t>(v.size()),
                                 out.data());
    EXPECT_EQ(out, plain) << (add ? "with" : "without") << " the previous samples";
  }
}

TEST(SpectrumLanesTest, AddsNothingOnlyWhenTheSumLeavesEveryFloat) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> work;
    std::vector<float> w;
    bool skips;
  };
  const std::vector<Case> cases = {
      {"zeros of both signs onto ordinary values", {0.0f, -0.0f, 0.0f, -0.0f, -0.0f, 0.0f},
       {1.5f, -2.0f, 0.0f, inf, nan, 1e-40f}, true},
      {"all zeros", std::vector<float>(514, -0.0f), std::vector<float>(514, 0.0f), true},
      // -0 + +0 is +0; -0 + -0 would keep it, but a -0 in the filter is not worth the finer test.
      {"a -0 in the filter, in the tail", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 3.0f, 4.0f, -0.0f}, false},
      {"a -0 in the filter, in a lane", {-0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, -0.0f, 4.0f, 5.0f}, false},
      {"a subnormal gradient", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1e-45f}, {1, 1, 1, 1, 1, 1, 1e30f}, false},
      {"a NaN gradient", {0.0f, nan, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t n = static_cast<int32_t>(c.work.size());
    std::vector<float> sum(c.w);
    for (int32_t j = 0; j < n; ++j) sum[j] += c.work[j];
    const bool skip = spectrum_lanes::addsNothing(c.work.data(), c.w.data(), n);
    EXPECT_EQ(skip, c.skips);
    if (c.skips) {
      EXPECT_TRUE(sameBits(sum, c.w)) << "the sum would have changed a float";
    }
  }
}

// The skip also passes over the time-domain constraint: a gradient of zeros, whatever their signs,
// comes out of it as zeros at every transform size in use (8, 16 and 48 kHz).
TEST(SpectrumLanesTest, TheConstraintKeepsAZeroGradientZero) {
  for (const int32_t frame : {64, 128, 384}) {
    SCOPED_TRACE(frame);
    FftSetup setup;
    std::vector<float> window(frame);
    setupFft(setup, window.data(), frame);
    const int32_t n = setup.iFftSize;
    auto analyser = std::make_unique<SpectralAnalyser>();
    std::vector<float> spectrum(n + 2);
    for (int32_t j = 0; j < n + 2; ++j) spectrum[j] = (j * 7 % 3 == 0) ? -0.0f : 0.0f;
    analyser->rescaleSpectrum(setup, spectrum.data(), 2.0f / static_cast<float>(n), n - frame / 2);
    EXPECT_TRUE(std::all_of(spectrum.begin(), spectrum.end(), [](float v) { return v == 0.0f; }));
  }
}

// A silent block's stored spectrum stands for the transform: the output and, into the work
// buffer, the analyser's state are those of the transform itself; one sample off silence
// (even the last) transforms.
TEST(SpectrumLanesTest, SilentBlocksTakeTheStoredTransformOfZeros) {
  for (const int32_t frame : {64, 128, 384}) {
    for (const bool toWork : {false, true}) {
      SCOPED_TRACE(testing::Message() << frame << (toWork ? " through the work buffer" : ""));
      FftSetup setup;
      std::vector<float> window(frame);
      setupFft(setup, window.data(), frame);
      const int32_t floats = setup.iFftSize + 2;
      auto plain = std::make_unique<SpectralAnalyser>();
      auto stored = std::make_unique<SpectralAnalyser>();
      std::vector<int16_t> block(frame, 0);
      std::vector<float> silence(floats);
      plain->fftFromSamples(setup, false, block.data(), silence.data());
      for (const int32_t loud : {-1, frame - 1}) {
        if (loud >= 0) block[loud] = -3;
        std::vector<float> expected(floats, 7.0f), actual(floats, 7.0f);
        plain->fftFromSamples(setup, toWork, block.data(), expected.data());
        spectrum_lanes::transformSamples(*stored, setup, toWork, block.data(), silence.data(), actual.data());
        EXPECT_TRUE(sameBits(actual, expected));
        const std::vector<float> plainWork(plain->afWork, plain->afWork + floats);
        const std::vector<float> storedWork(stored->afWork, stored->afWork + floats);
        EXPECT_TRUE(sameBits(storedWork, plainWork));
      }
    }
  }
}

// The echo step relies on it: outputs that come to zero, through zero spectra of either sign or
// through cancelling partitions, are +0 in every float, and allZero finds them.
TEST(SpectrumLanesTest, FilterOutputsThatComeToZeroArePositiveZeros) {
  for (const int32_t partitions : {1, 3, 5}) {
    SCOPED_TRACE(partitions);
    const int32_t floats = 2 * 65;
    std::vector<float> spectra(partitions * floats), filters(partitions * floats);
    for (size_t i = 0; i < spectra.size(); ++i) {
      spectra[i] = (i % 3 == 0) ? -0.0f : 0.0f;
      filters[i] = (i % 2 == 0) ? -1.5f : 2.0f;
    }
    // With three or more partitions the first two cancel: x w and x (-w).
    if (partitions >= 3) {
      for (int32_t j = 0; j < floats; ++j) {
        spectra[j] = spectra[floats + j] = (j % 4 == 0) ? -3.0f : 5.0f;
        filters[floats + j] = -filters[j];
      }
    }
    std::vector<const float*> xs(partitions);
    for (int32_t p = 0; p < partitions; ++p) xs[p] = spectra.data() + p * floats;
    std::vector<float> out1(floats, 9.0f), out2(floats, 9.0f);
    spectrum_lanes::filterOutputs(xs.data(), partitions, floats, filters.data(), filters.data(),
                                  out1.data(), out2.data());
    EXPECT_TRUE(sameBits(out1, std::vector<float>(floats, 0.0f)));
    EXPECT_TRUE(spectrum_lanes::allZero(out1.data(), floats));
  }
  const std::vector<float> almost = {0.0f, -0.0f, 0.0f, 0.0f, 0.0f, 1e-45f};
  EXPECT_FALSE(spectrum_lanes::allZero(almost.data(), 6));
  EXPECT_TRUE(spectrum_lanes::allZero(almost.data(), 5));
  EXPECT_FALSE(spectrum_lanes::allZero(std::vector<float>{std::numeric_limits<float>::quiet_NaN()}.data(), 1));
}
