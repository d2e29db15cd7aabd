// The engine's number formats, named: fixed-point gains and ratios, and the sample limits.
//
// Q7 gains: 128 = 1.0 (percentages become Q7 by v x 128 / 100). Q10 ratios: 1,024 = 1.0. Q14
// filter taps: 16,384 = 1.0. Samples are 16-bit; processed output samples are limited to
// +-32,512 (the sample limit), not +-32,767.
#pragma once

#include <algorithm>
#include <cstdint>

constexpr int32_t kQ7Shift = 7;
constexpr int32_t kQ7One = 1 << kQ7Shift;  // 128
constexpr float kQ7OneF = 128.0f;
constexpr int32_t kQ10One = 1024;
constexpr int32_t kQ14One = 16384;

constexpr int32_t kSampleLimit = 32512;  // largest magnitude of a processed sample
constexpr float kSampleLimitF = 32512.0f;
constexpr int32_t kFullScaleSpan = 2 * kSampleLimit;  // 65,024: peak-to-peak of a full-scale signal

constexpr int32_t kEightBitZero = 128;  // the silent value of an unsigned 8-bit sample

constexpr int32_t kI16Max = 32767;
constexpr int32_t kI16Min = -32768;
constexpr float kI16MaxF = 32767.0f;

// A percentage as a Q7 gain, scaled in 64 bits and saturated at the i32 limits.
inline int32_t percentToQ7(int64_t percent) {
  return static_cast<int32_t>(std::clamp<int64_t>(percent * kQ7One / 100, INT32_MIN, INT32_MAX));
}

// Q7 scaling of a sample: a copy at unity; otherwise the product divided by 128 toward zero,
// limited to the sample limit only when the gain is above unity.
inline int32_t scaleQ7(int32_t sample, int64_t gain) {
  if (gain == kQ7One) return sample;
  const int64_t p = int64_t{sample} * gain;
  int64_t scaled = p > 0 ? p >> kQ7Shift : -((-p) >> kQ7Shift);
  if (gain > kQ7One) scaled = std::clamp<int64_t>(scaled, -kSampleLimit, kSampleLimit);
  return static_cast<int32_t>(scaled);
}
