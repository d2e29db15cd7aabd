// The lane forms of the partition sums and the filter outputs against the plain loops they
// replace, bit for bit, on hard inputs: signed zeros, subnormals, values whose squares overflow,
// partition counts that are and are not multiples of four, and run lengths with tails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/echo/spectrum_lanes.h"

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
