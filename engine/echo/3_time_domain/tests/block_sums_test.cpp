// A block's figures four ticks at a time against one tick at a time: errors bit for bit, sums and
// extremes equal, over estimates at and past the integer range's ends, NaN, infinities, signed
// zeros and subnormals, every block length up to a cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/echo/3_time_domain/block_sums.h"
#include "engine/echo/echo_numbers.h"

namespace {

using echo::BlockSums;

// Compares each accumulated sum and extreme with ==; the per-tick errors are compared separately,
// bit for bit, by memcmp in the test.
void expectSame(const BlockSums& a, const BlockSums& b) {
  EXPECT_EQ(a.absError, b.absError);
  EXPECT_EQ(a.absNear, b.absNear);
  EXPECT_EQ(a.nearEnergy, b.nearEnergy);
  EXPECT_EQ(a.errorEnergy, b.errorEnergy);
  EXPECT_EQ(a.estimateEnergy, b.estimateEnergy);
  EXPECT_EQ(a.nearMax, b.nearMax);
  EXPECT_EQ(a.nearMin, b.nearMin);
  EXPECT_EQ(a.errorMax, b.errorMax);
  EXPECT_EQ(a.errorMin, b.errorMin);
  EXPECT_EQ(a.estimateMax, b.estimateMax);
  EXPECT_EQ(a.estimateMin, b.estimateMin);
}

TEST(BlockSums, LanesEqualTicks) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Includes signed zeros, subnormals (±1e-41), 2147483520 and 2147483392 (the two largest floats
  // below 2^31), exactly -2^31, values past the int32 range (±3e9), infinities and NaN.
  const std::vector<float> hard = {0.0f, -0.0f, 1e-41f, -1e-41f, 0.5f, -0.5f, -7.9f, 7.9f,
                                   123456.7f, -98765.4f, 2147483520.0f, 2147483392.0f,
                                   -2147483520.0f, -2147483392.0f, -2147483648.0f, 3e9f, -3e9f,
                                   inf, -inf, nan, 32767.0f, -32768.0f, 40000.25f, -1.0f};
  const std::vector<int32_t> nears = {0, -1, 1, -7, 7, -8, 8, 32767, -32768, 12345, -23456, 3};
  const struct {
    const char* name;
    int32_t max;
    int32_t min;
  } starts[] = {{"unset extremes", -0x7FFFFFFF, 0x7FFFFFFF}, {"extremes met before", 100, -100}};
  for (const auto& start : starts) {
    for (int32_t n = 1; n <= echo::kCycleTicks; ++n) {
      // The shift moves which entries of near and hard open the block, so short blocks also meet
      // the other values.
      for (int32_t shift = 0; shift < 3; ++shift) {
        SCOPED_TRACE(testing::Message() << start.name << ", " << n << " ticks, shift " << shift);
        std::vector<int32_t> near(n);
        std::vector<float> estimate(n);
        for (int32_t i = 0; i < n; ++i) {
          // Strides 5 and 7 are coprime to the table sizes 12 and 24, so a 24-tick block with
          // shift 0 visits every hard estimate once.
          near[i] = nears[(i * 5 + shift) % nears.size()];
          estimate[i] = hard[(i * 7 + shift * 3) % hard.size()];
        }
        BlockSums lanes, ticks;
        lanes.nearMax = lanes.errorMax = lanes.estimateMax = start.max;
        lanes.nearMin = lanes.errorMin = lanes.estimateMin = start.min;
        // Both paths start from the same preset extremes.
        ticks = lanes;
        std::vector<float> laneError(n), tickError(n);
        echo::addBlockSums(near.data(), estimate.data(), laneError.data(), n, lanes);
        for (int32_t i = 0; i < n; ++i) echo::addTickSums(near[i], estimate[i], tickError[i], ticks);
        expectSame(lanes, ticks);
        // memcmp checks bit patterns, so NaN errors and the sign of zero must match exactly, which
        // == on floats could not show.
        EXPECT_EQ(0, std::memcmp(laneError.data(), tickError.data(), n * sizeof(float)));
      }
    }
  }
}

}  // namespace
