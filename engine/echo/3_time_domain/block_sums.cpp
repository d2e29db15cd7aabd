// A filtered block's figures, one tick at a time and four ticks in lanes. The lanes' integer sums
// and extremes are exact, so their order does not matter; the error is one subtraction per lane.
#include "engine/echo/3_time_domain/block_sums.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/echo/echo_numbers.h"

namespace echo {

namespace {

int64_t eighthSquared(int32_t v) {
  const int64_t e = v >> 3;
  return e * e;
}

#if defined(__SSE2__)
__m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// truncateToI32 in four lanes: the conversion, then the saturated ends and NaN as 0.
__m128i truncateLanes(__m128 v) {
  const __m128i truncated = _mm_cvttps_epi32(v);
  const __m128i notAbove = _mm_castps_si128(_mm_cmpngt_ps(v, _mm_set1_ps(-2147483520.0f)));
  const __m128i nan = _mm_castps_si128(_mm_cmpunord_ps(v, v));
  const __m128i atTop = _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(2147483520.0f)));
  const __m128i low = _mm_andnot_si128(nan, _mm_set1_epi32(-2147483647));
  return select(atTop, _mm_set1_epi32(2147483647), select(notAbove, low, truncated));
}

__m128i absLanes(__m128i v) {  // |v| for v > INT32_MIN
  const __m128i sign = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}

__m128i maxLanes(__m128i a, __m128i b) { return select(_mm_cmpgt_epi32(a, b), a, b); }
__m128i minLanes(__m128i a, __m128i b) { return select(_mm_cmplt_epi32(a, b), a, b); }

// Adds four lanes of values in 0 .. 2^31 - 1 to two 64-bit lanes.
void addWide(__m128i& sum, __m128i v) {
  const __m128i zero = _mm_setzero_si128();
  sum = _mm_add_epi64(sum, _mm_add_epi64(_mm_unpacklo_epi32(v, zero), _mm_unpackhi_epi32(v, zero)));
}

// Adds the squares of (v >> 3) of four lanes to two 64-bit lanes (|v >> 3| < 2^28).
void addEighthSquares(__m128i& sum, __m128i v) {
  const __m128i e = absLanes(_mm_srai_epi32(v, 3));
  const __m128i odd = _mm_srli_epi64(e, 32);
  sum = _mm_add_epi64(sum, _mm_add_epi64(_mm_mul_epu32(e, e), _mm_mul_epu32(odd, odd)));
}

int64_t wideTotal(__m128i sum) {
  int64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sum);
  return halves[0] + halves[1];
}

int32_t laneMax(__m128i v) {
  int32_t lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
  return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}
int32_t laneMin(__m128i v) {
  int32_t lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
  return std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
}
#endif

}  // namespace

void addTickSums(int32_t near, float estimate, float& error, BlockSums& sums) {
  error = static_cast<float>(near) - estimate;
  const int32_t e = truncateToI32(error);
  const int32_t y = truncateToI32(estimate);
  sums.absError += std::abs(int64_t{e});
  sums.absNear += std::abs(near);
  sums.nearMax = std::max(sums.nearMax, near);
  sums.nearMin = std::min(sums.nearMin, near);
  sums.errorMax = std::max(sums.errorMax, e);
  sums.errorMin = std::min(sums.errorMin, e);
  sums.estimateMax = std::max(sums.estimateMax, y);
  sums.estimateMin = std::min(sums.estimateMin, y);
  sums.nearEnergy += eighthSquared(near);
  sums.errorEnergy += eighthSquared(e);
  sums.estimateEnergy += eighthSquared(y);
}

void addBlockSums(const int32_t* near, const float* estimate, float* error, int32_t n,
                  BlockSums& sums) {
  int32_t i = 0;
#if defined(__SSE2__)
  // The near end as the scalar path takes it: converted to float with the same rounding, and
  // |near| and (near >> 3) squared from the integer (near above INT32_MIN, as std::abs needs).
  if (n >= 4) {
    __m128i absError = _mm_setzero_si128(), absNear = absError;
    __m128i nearEnergy = absError, errorEnergy = absError, estimateEnergy = absError;
    __m128i nearMax = _mm_set1_epi32(sums.nearMax), nearMin = _mm_set1_epi32(sums.nearMin);
    __m128i errorMax = _mm_set1_epi32(sums.errorMax), errorMin = _mm_set1_epi32(sums.errorMin);
    __m128i estimateMax = _mm_set1_epi32(sums.estimateMax);
    __m128i estimateMin = _mm_set1_epi32(sums.estimateMin);
    for (; i + 4 <= n; i += 4) {
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(near + i));
      const __m128 y = _mm_loadu_ps(estimate + i);
      const __m128 difference = _mm_sub_ps(_mm_cvtepi32_ps(d), y);
      _mm_storeu_ps(error + i, difference);
      const __m128i e = truncateLanes(difference);
      const __m128i t = truncateLanes(y);
      addWide(absError, absLanes(e));
      addWide(absNear, absLanes(d));
      nearMax = maxLanes(nearMax, d);
      nearMin = minLanes(nearMin, d);
      errorMax = maxLanes(errorMax, e);
      errorMin = minLanes(errorMin, e);
      estimateMax = maxLanes(estimateMax, t);
      estimateMin = minLanes(estimateMin, t);
      addEighthSquares(nearEnergy, d);
      addEighthSquares(errorEnergy, e);
      addEighthSquares(estimateEnergy, t);
    }
    sums.absError += wideTotal(absError);
    sums.absNear += wideTotal(absNear);
    sums.nearEnergy += wideTotal(nearEnergy);
    sums.errorEnergy += wideTotal(errorEnergy);
    sums.estimateEnergy += wideTotal(estimateEnergy);
    sums.nearMax = laneMax(nearMax);
    sums.nearMin = laneMin(nearMin);
    sums.errorMax = laneMax(errorMax);
    sums.errorMin = laneMin(errorMin);
    sums.estimateMax = laneMax(estimateMax);
    sums.estimateMin = laneMin(estimateMin);
  }
#endif
  for (; i < n; ++i) addTickSums(near[i], estimate[i], error[i], sums);
}

}  // namespace echo
