// Short integer copies inline: entries i..i + 7 of an array as 16-byte blocks, for the level
// arrays whose few entries would otherwise cost a library call each.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace block_copy {

template <typename T>
inline void copyEight(const T* from, T* to, int32_t i) {
  static_assert(8 * sizeof(T) % 16 == 0);
  const char* source = reinterpret_cast<const char*>(from + i);
  char* target = reinterpret_cast<char*>(to + i);
  for (size_t b = 0; b < 8 * sizeof(T); b += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + b), block);
  }
}

}  // namespace block_copy
#endif
