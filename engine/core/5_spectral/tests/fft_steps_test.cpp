// The bit-reversed reordering puts pair k at the reversal of k over the given bits, from the
// compile-time table up to its width and from the half-width tables beyond it.
#include "engine/core/5_spectral/fft_steps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(FftStepsTest, ReversePairsMovesEveryPairToItsBitReversedPlace) {
  for (int32_t bits = 0; bits <= fft_steps::kReversedBits + 2; ++bits) {
    const int32_t count = int32_t{1} << bits;
    std::vector<float> a(2 * static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
      a[2 * k] = static_cast<float>(k);
      a[2 * k + 1] = static_cast<float>(-k);
    }
    std::vector<int32_t> rev(static_cast<size_t>(fft_steps::reversalTableSize(bits)));
    fft_steps::fillReversalTable(bits, rev.data());
    fft_steps::reversePairs(a.data(), bits, rev.data());
    for (int32_t k = 0; k < count; ++k) {
      int32_t r = 0;
      for (int32_t b = 0; b < bits; ++b) {
        if (k & (int32_t{1} << b)) r |= int32_t{1} << (bits - 1 - b);
      }
      ASSERT_EQ(a[2 * r], static_cast<float>(k)) << "bits " << bits << " pair " << k;
      ASSERT_EQ(a[2 * r + 1], static_cast<float>(-k)) << "bits " << bits << " pair " << k;
    }
  }
}

}  // namespace
