// The time-domain slots' estimates: where one tick's estimate reads the reference ring, the plain
// sum over the taps, and the same sums for a block of ticks several at a time (bit for bit equal).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace echo {

// Where one tick's estimate reads the reference: ring positions newest down to oldest (past the
// ring's start to its end when wrapped) against the taps from firstTap on; no estimate (0) when
// not measured.
struct TapWalk {
  int32_t newest = 0;
  int32_t oldest = 0;
  int32_t firstTap = 0;
  bool wrapped = false;
  bool measured = false;
};

// One tick's estimate: the reference times the taps, newest first, summed in that order, in Q14.
float tapSum(const int16_t* ring, const float* taps, const TapWalk& w);

// The estimates of n ticks (n at most a cycle), each bit for bit tapSum's.
void blockEstimates(const int16_t* ring, const float* taps, const TapWalk* walks, int32_t n,
                    float* estimate);

// n reference samples as floats, newest first: to[m] is the ring's position newest - m (past the
// ring's start to its end).
void widenNewestFirst(const int16_t* ring, int32_t newest, int32_t n, float* to);

#if defined(__SSE2__)
namespace lanes {

// One term of four (or eight) lanes: sum += reference * weight, the reference read at r.
inline void addTerm(__m128& sum, const float* r, __m128 weight) {
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(r), weight));
}
inline void addTerm(__m128& low, __m128& high, const float* r, __m128 weight) {
  addTerm(low, r, weight);
  addTerm(high, r + 4, weight);
}

// Adds the sliding terms j = from .. count - 1 to the lanes (see slidingSums).
template <int32_t kLanes>
void addSlidingTerms(const float* r, const float* weights, int32_t from, int32_t count,
                     __m128& low, __m128& high) {
  const auto term = [&](int32_t j, __m128 weight) {
    if constexpr (kLanes == 8) {
      addTerm(low, high, r - j, weight);
    } else {
      addTerm(low, r - j, weight);
    }
  };
  int32_t j = from;
  for (; j + 4 <= count; j += 4) {
    const __m128 four = _mm_loadu_ps(weights + j);
    term(j, _mm_shuffle_ps(four, four, 0x00));
    term(j + 1, _mm_shuffle_ps(four, four, 0x55));
    term(j + 2, _mm_shuffle_ps(four, four, 0xAA));
    term(j + 3, _mm_shuffle_ps(four, four, 0xFF));
  }
  for (; j < count; ++j) term(j, _mm_set1_ps(weights[j]));
}

// Sliding sums over consecutive lanes: lane l is start + r[l - j] * weights[j] summed over
// j = 0 .. count - 1 in that order, the weights loaded four at a time and spread over the lanes;
// 4 or 8 lanes (sums[1] holds lanes 4 to 7).
template <int32_t kLanes>
void slidingSums(const float* r, const float* weights, int32_t count, float start, __m128* sums) {
  __m128 low = _mm_set1_ps(start);
  __m128 high = low;
  addSlidingTerms<kLanes>(r, weights, 0, count, low, high);
  sums[0] = low;
  if constexpr (kLanes == 8) sums[1] = high;
}

}  // namespace lanes
#endif

}  // namespace echo
