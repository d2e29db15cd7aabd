// Number formats, sentinels and time arithmetic of the echo canceller.
#pragma once

#include <cstdint>

#include "engine/core/number_formats.h"

namespace echo {

using ::kQ7One;   // gains
using ::kQ10One;  // ratios
constexpr float kQ14OneF = static_cast<float>(::kQ14One);  // filter taps: 16,384 = unity gain
constexpr int32_t kPermilleOne = 1000;    // quality figures: 1,000 = 1.0

constexpr int32_t kCycleTicks = 32;       // one cycle of 8 kHz ticks (4 ms)
constexpr int32_t kMaxTaps = 512;         // taps of one filter slot
constexpr int32_t kSlots = 8;
constexpr int32_t kDelayCycles = 725;     // longest delay window, in cycles
constexpr int32_t kGainRingCycles = 58;
constexpr int32_t kLineSamples = 14848;   // output line: 58 cycles at the highest rate factor

// Sentinels of the time-domain share.
constexpr int32_t kNoTime = -2147483647;        // 0x80000001: no tick time or delay
constexpr int32_t kNotMeasured = 0xFFFFFF;      // a delay, position or jitter not yet measured
constexpr int32_t kUnsetMinimum = 0x7FFFFFFF;   // an unset minimum or an excluded score
constexpr int32_t kLongAgo = -0xFFFFFF;         // a tick time far enough back to count as never
constexpr int32_t kNoOverload = -90000000;      // overload time after a reset
// Sentinels of the frequency-domain share.
constexpr int32_t kNoFdDelay = -2147483647;     // no frequency-domain delay estimate
constexpr int32_t kNoStableTick = -80000;       // filter never judged stable

// Ticks from `since` to `now`, in 64 bits: a sentinel time such as kNoTime counts as long ago
// instead of wrapping into a small or negative difference.
inline int64_t ticksSince(int32_t now, int32_t since) {
  return int64_t{now} - int64_t{since};
}

// Absolute difference of two tick values in 64 bits, for comparisons where either side may hold
// a "none" marker.
inline int64_t tickDistance(int32_t a, int32_t b) {
  const int64_t d = int64_t{a} - int64_t{b};
  return d < 0 ? -d : d;
}

// Division rounding towards minus infinity.
inline int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A sum that stops at the largest i32 instead of wrapping.
inline int32_t saturatingAdd(int32_t sum, int64_t add) {
  const int64_t v = int64_t{sum} + add;
  return v > 2147483647 ? 2147483647 : (v < -2147483647 ? -2147483647 : static_cast<int32_t>(v));
}

// A float truncated toward zero, held inside the i32 range (a diverged estimate saturates).
inline int32_t truncateToI32(float v) {
  if (!(v > -2147483520.0f)) return v != v ? 0 : -2147483647;
  if (v >= 2147483520.0f) return 2147483647;
  return static_cast<int32_t>(v);
}

// Number of significant bits of v (0 for 0).
inline int32_t bitLength(uint32_t v) {
  int32_t n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// The slow power average: weights 995 and 5 per mille, with both values shifted down far enough
// that the products fit 32 bits, and the result shifted back.
inline uint32_t slowPowerAverage(uint32_t average, uint32_t power) {
  const int32_t s = bitLength(average >> 19) > bitLength(power >> 27) ? bitLength(average >> 19)
                                                                      : bitLength(power >> 27);
  return (((average >> s) * 995u + (power >> s) * 5u) / 1000u) << s;
}

}  // namespace echo
