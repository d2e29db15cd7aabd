// The band forms of the value tests agree with |x - v| >= T, |x - v| <= E, x <= v - T and
// x >= v + T for every 16-bit x, at the ends of the 16-bit range and at the threshold's edges, down to the
// degenerate ones.
#include "engine/core/2_rings/value_band.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

TEST(ValueBandTest, AgreesWithTheDistanceForEverySixteenBitValue) {
  const int32_t centres[] = {-32768, -32767, -1000, -1, 0, 1, 999, 32766, 32767};
  const int32_t widths[] = {INT32_MIN, -5, -1, 0, 1, 2, 3, 100, 32767, 32768, 65535, 65536, 65537,
                            1 << 30, 2147450879, 2147450880, 2147483646, 2147483647};
  for (int32_t v : centres) {
    for (int32_t w : widths) {
      const TickBand far = TickBand::farFrom(v, w);
      const TickBand close = TickBand::closeTo(v, w);
      const TickBand below = TickBand::below(v, w);
      const TickBand above = TickBand::above(v, w);
      for (int32_t x = -32768; x <= 32767; ++x) {
        const int64_t d = std::llabs(int64_t{x} - v);
        ASSERT_EQ(far(x), d >= w) << "x " << x << " v " << v << " T " << w;
        ASSERT_EQ(close(x), d <= w) << "x " << x << " v " << v << " E " << w;
        ASSERT_EQ(below(x), v - x >= int64_t{w}) << "x " << x << " v " << v << " T " << w;
        ASSERT_EQ(above(x), x - v >= int64_t{w}) << "x " << x << " v " << v << " T " << w;
      }
    }
  }
}

}  // namespace
