// The overlap-add of two synthesised windows into one cycle's samples.
#pragma once

#include <algorithm>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/number_formats.h"

// out[i] = a[i] + b[i] limited to ±kSampleLimit, one sample at a time.
inline void plainOverlapSum(const int16_t* a, const int16_t* b, int16_t* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t sum = a[i] + b[i];
    out[i] = static_cast<int16_t>(std::clamp(sum, -kSampleLimit, kSampleLimit));
  }
}

// The same, eight samples at a time: the 16-bit saturating sum differs from the exact sum only
// beyond ±32,767, where both are limited to ±kSampleLimit alike.
inline void overlapSum(const int16_t* a, const int16_t* b, int16_t* out, int32_t count) {
  int32_t i = 0;
#if defined(__SSE2__)
  static_assert(kSampleLimit < 32767, "the saturated sum must lie beyond the limit");
  const __m128i high = _mm_set1_epi16(static_cast<int16_t>(kSampleLimit));
  const __m128i low = _mm_set1_epi16(static_cast<int16_t>(-kSampleLimit));
  for (; i + 8 <= count; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i sum = _mm_min_epi16(high, _mm_max_epi16(low, _mm_adds_epi16(x, y)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sum);
  }
#endif
  plainOverlapSum(a + i, b + i, out + i, count - i);
}
