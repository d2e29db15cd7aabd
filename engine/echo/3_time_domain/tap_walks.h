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

// Adds the sliding terms j = from .. count - 1 to kLanes lanes (4, 8 or 16; sums[q] holds lanes
// 4q to 4q + 3): lane l adds r[l - j] * weights[j], the weights loaded four at a time and spread
// over the lanes.
template <int32_t kLanes>
void addSlidingTerms(const float* r, const float* weights, int32_t from, int32_t count,
                     __m128* sums) {
  // Named accumulators (not an array) so that they stay in registers.
  constexpr int32_t kQuads = kLanes / 4;
  __m128 a0 = sums[0];
  __m128 a1 = kQuads > 1 ? sums[1] : a0;
  __m128 a2 = kQuads > 2 ? sums[2] : a0;
  __m128 a3 = kQuads > 2 ? sums[3] : a0;
  const auto term = [&](int32_t j, __m128 weight) {
    const float* at = r - j;
    a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(at), weight));
    if constexpr (kQuads > 1) a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(at + 4), weight));
    if constexpr (kQuads > 2) {
      a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(at + 8), weight));
      a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(at + 12), weight));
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
  sums[0] = a0;
  if constexpr (kQuads > 1) sums[1] = a1;
  if constexpr (kQuads > 2) {
    sums[2] = a2;
    sums[3] = a3;
  }
}

// Sliding sums over consecutive lanes: lane l is start + r[l - j] * weights[j] summed over
// j = 0 .. count - 1 in that order (see addSlidingTerms).
template <int32_t kLanes>
void slidingSums(const float* r, const float* weights, int32_t count, float start, __m128* sums) {
  for (int32_t q = 0; q < kLanes / 4; ++q) sums[q] = _mm_set1_ps(start);
  addSlidingTerms<kLanes>(r, weights, 0, count, sums);
}

}  // namespace lanes
#endif

}  // namespace echo
