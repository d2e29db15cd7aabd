// The post-filter's whole-exponent pow against the engine's exactPow, bit for bit, over awkward
// bases: zeros of both signs, subnormals, 1, values whose powers overflow, infinity, negatives
// and NaN, and a sweep of ordinary gains.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/exact_math.h"
#include "engine/echo/5_output/whole_power.h"

namespace {

uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace

TEST(WholePowerTest, MatchesExactPowForTheWholeExponents) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> bases = {0.0f,   -0.0f,  1e-45f, 1e-40f, 1.17549435e-38f, 1.0f,
                              0.5f,   1e13f,  3.4e38f, inf,   -inf,           -0.25f,
                              -1e-40f, std::numeric_limits<float>::quiet_NaN(),
                              1.0f + 1.0f / 8388608.0f, 1.0f - 1.0f / 16777216.0f};
  // Gains from 0 to just above 1 in uneven steps, and one-bit neighbours.
  for (float x = 1e-6f; x < 1.1f; x = x * 1.0137f + 1e-7f) {
    bases.push_back(x);
    bases.push_back(std::nextafter(x, 2.0f));
  }
  for (const float y : {2.0f, 3.0f, 4.0f}) {
    const int32_t n = echo::wholeExponent(y);
    ASSERT_NE(n, 0);
    for (const float x : bases) {
      SCOPED_TRACE(testing::Message() << x << " ^ " << y);
      EXPECT_EQ(bits(echo::wholePower(x, n, y)), bits(exactPow(x, y)));
    }
  }
  for (const float y : {1.0f, 2.5f, 5.0f, -2.0f, 0.0f, 2.0000002f}) EXPECT_EQ(echo::wholeExponent(y), 0);
}
