// Bit-for-bit comparison of float rows for the lane forms' tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>

// Equal bit patterns, except that any NaN matches any NaN: C++ leaves a NaN's sign and payload
// open (the compiler may swap the operands of a sum, the library's sqrt may make its own NaN),
// and nothing downstream tells NaNs apart.
inline bool sameBits(const float* a, const float* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::memcmp(a + i, b + i, sizeof(float)) != 0) return false;
  }
  return true;
}
