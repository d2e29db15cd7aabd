// Rounding half up to an integer, floor(x + 0.5), without the library floor: truncation, and
// one step down where truncation rounded a negative value up. The same value as the floor for
// every float whose result fits 32 bits; the least i32 otherwise (what the conversion of an
// out-of-range floor gives on x86). Template warps round once per cell, so the cost counts.
#pragma once

#include <cstdint>
#include <limits>

inline int32_t nearestInteger(float x) {
  const float y = x + 0.5f;
  if (!(y > -2147483648.0f && y < 2147483648.0f)) return std::numeric_limits<int32_t>::min();
  const int32_t t = static_cast<int32_t>(y);
  return static_cast<float>(t) > y ? t - 1 : t;
}
