// The engine's pow for an exponent that stays 2, 3 or 4 across a run of bins, without the call.
#pragma once

#include <cstdint>

#include "engine/core/exact_math.h"

namespace echo {

// 2, 3 or 4 when y is that whole number, else 0.
inline int32_t wholeExponent(float y) {
  return y == 2.0f ? 2 : y == 3.0f ? 3 : y == 4.0f ? 4 : 0;
}

// exactPow(x, y) with n = wholeExponent(y) != 0. For x > 0 (subnormals and infinity included)
// exactPow takes these powers by the same products in double, rounded once to float; every
// other x (zeros, negatives, NaN) goes to exactPow itself.
inline float wholePower(float x, int32_t n, float y) {
  if (!(x > 0.0f)) return exactPow(x, y);
  const double xd = x;
  if (n == 2) return static_cast<float>(xd * xd);
  if (n == 3) return static_cast<float>(xd * xd * xd);
  return static_cast<float>((xd * xd) * (xd * xd));
}

}  // namespace echo
