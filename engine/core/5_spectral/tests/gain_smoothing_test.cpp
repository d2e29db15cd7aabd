// The gain smoothing's lanes against the one-gain-at-a-time loop, bit for bit: smoothed gains
// (the odd entries untouched) and the scaled spectrum, for both widths, sizes that leave every
// remainder after the lanes' eight and sixteen elements, and raw gains and spectra holding signed
// zeros, subnormals, infinities, NaN and values whose sums overflow.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/core/5_spectral/gain_smoothing.h"
#include "engine/core/5_spectral/tests/same_bits.h"

TEST(GainSmoothingTest, LanesMatchThePlainLoopBitForBit) {
  const float specials[] = {0.0f, -0.0f, 1e-40f, -1e-40f, 1.0f, INFINITY, -INFINITY, NAN, 3e38f};
  std::mt19937 random(36);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int32_t> pick(0, 19);
  auto draw = [&](float size) {
    const int32_t p = pick(random);
    return p < 9 ? specials[p] : unit(random) * size;
  };
  for (int32_t w : {7, 15}) {
    std::vector<int32_t> sizes = {128, 512, 1024, 2048};
    for (int32_t n = 2 * w + 4; n <= 2 * w + 40; n += 2) sizes.push_back(n);
    for (int32_t n : sizes) {
      for (float size : {1.0f, 1e30f}) {
        SCOPED_TRACE(testing::Message()
                     << "width " << w << ", " << n << " elements, size " << size);
        std::vector<float> raw(static_cast<size_t>(n / 2));
        for (float& g : raw) g = draw(size);
        std::vector<float> spectrum(static_cast<size_t>(n));
        for (float& x : spectrum) x = draw(size);
        std::vector<float> gain(static_cast<size_t>(n));
        for (float& g : gain) g = draw(1.0f);
        std::vector<float> plainSpectrum = spectrum;
        std::vector<float> plainGain = gain;
        plainSmoothGains(raw.data(), n, w, plainGain.data(), plainSpectrum.data());
        smoothGains(raw.data(), n, w, gain.data(), spectrum.data());
        ASSERT_TRUE(sameBits(gain.data(), plainGain.data(), gain.size()));
        ASSERT_TRUE(sameBits(spectrum.data(), plainSpectrum.data(), spectrum.size()));
      }
    }
  }
}
