// nearestInteger against the library floor, over a sweep of every float's bit patterns and the
// edges: halves, zeros, the limits of the i32 range, infinities and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/separation/nearest_integer.h"

namespace {

int32_t byFloor(float x) {
  const float f = std::floor(x + 0.5f);
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(f);
}

}  // namespace

TEST(NearestInteger, MatchesTheFloorOfEveryFloatSampled) {
  for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 251) {
    const uint32_t pattern = static_cast<uint32_t>(bits);
    float x;
    std::memcpy(&x, &pattern, sizeof x);
    ASSERT_EQ(nearestInteger(x), byFloor(x)) << "bits 0x" << std::hex << pattern;
  }
}

TEST(NearestInteger, Edges) {
  const float inf = std::numeric_limits<float>::infinity();
  const int32_t least = std::numeric_limits<int32_t>::min();
  const struct {
    float x;
    int32_t want;
  } cases[] = {
      {0.0f, 0},
      {-0.0f, 0},
      {0.5f, 1},
      {-0.5f, 0},
      {1.5f, 2},
      {-1.5f, -1},
      {2.4999998f, 2},
      {-2.5000002f, -3},
      {-0.50000006f, -1},
      {0.49999997f, 1},  // the sum rounds to 1
      {-3.0f, -3},
      {-3.2f, -3},
      {-3.7f, -4},
      {16777215.0f, 16777216},
      {-16777216.0f, -16777216},
      {2147483520.0f, 2147483520},
      {-2147483648.0f, least},
      {2147483648.0f, least},
      {-1e20f, least},
      {inf, least},
      {-inf, least},
      {std::numeric_limits<float>::quiet_NaN(), least},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearestInteger(c.x), c.want) << c.x;
    EXPECT_EQ(nearestInteger(c.x), byFloor(c.x)) << c.x;
  }
}
