// The time-domain slots' estimates, one tick at a time and a block of ticks eight or four at a time.
#include "engine/echo/3_time_domain/tap_walks.h"

#include <algorithm>
#include <type_traits>

#include "engine/echo/echo_numbers.h"
#include "engine/core/2_rings/sample_ring.h"

namespace echo {

namespace {

constexpr int32_t kRingTicks = SampleRing::kTicks;

// The positions a walk reads, when they are newest, newest - 1, ... (modulo the ring) and at most
// kMaxTaps of them; 0 otherwise.
int32_t contiguousCount(const TapWalk& w) {
  if (!w.measured || w.newest < 0 || w.newest >= kRingTicks || w.oldest < 0 ||
      w.oldest >= kRingTicks) {
    return 0;
  }
  const int32_t count = w.wrapped ? w.newest + 1 + kRingTicks - w.oldest : w.newest - w.oldest + 1;
  return count >= 1 && count <= kMaxTaps ? count : 0;
}

#if defined(__SSE2__)
// n ring samples from position p on, wrapping at the ring's end, as floats (exact).
void widenReference(const int16_t* x, int32_t p, int32_t n, float* to) {
  while (n > 0) {
    const int32_t run = std::min(n, kRingTicks - p);
    int32_t m = 0;
    for (; m + 8 <= run; m += 8) {
      const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + p + m));
      const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(eight, eight), 16);
      const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(eight, eight), 16);
      _mm_storeu_ps(to + m, _mm_cvtepi32_ps(low));
      _mm_storeu_ps(to + m + 4, _mm_cvtepi32_ps(high));
    }
    for (; m < run; ++m) to[m] = static_cast<float>(x[p + m]);
    to += run;
    n -= run;
    p = 0;
  }
}

// Lanes first..first + 3 that take part in term j of staggered sums: lane l from term l on.
inline __m128 laneMask(int32_t first, int32_t j) {
  const __m128i lane = _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3));
  return _mm_castsi128_ps(_mm_cmplt_epi32(lane, _mm_set1_epi32(j + 1)));
}

// The sums of kLanes ticks, lane l summing r[l - j] * weights[j] over the terms j in order from
// 0, or from l when staggered. A lane waiting for its first term holds +0, and a masked term
// adds +0 to it, so its sum still starts at its first real term as a single tick's does.
template <int32_t kLanes>
void laneSums(const float* r, const float* weights, int32_t count, bool staggered, __m128* sums) {
  for (int32_t q = 0; q < kLanes / 4; ++q) sums[q] = _mm_setzero_ps();
  int32_t j = 0;
  if (staggered) {
    for (; j < std::min(count, kLanes - 1); ++j) {
      const __m128 weight = _mm_set1_ps(weights[j]);
      for (int32_t q = 0; q * 4 <= j; ++q) {  // quads whose lanes all wait get nothing yet
        const __m128 term = _mm_mul_ps(_mm_loadu_ps(r + 4 * q - j), weight);
        sums[q] = _mm_add_ps(sums[q], _mm_and_ps(term, laneMask(4 * q, j)));
      }
    }
  }
  lanes::addSlidingTerms<kLanes>(r, weights, j, count, sums);
}

// The estimates (sums in Q14) of the first `keep` of kLanes lanes.
template <int32_t kLanes>
void laneEstimates(const float* r, const float* weights, int32_t count, bool staggered,
                   int32_t keep, float* estimate) {
  __m128 sums[kLanes / 4];
  laneSums<kLanes>(r, weights, count, staggered, sums);
  const __m128 one = _mm_set1_ps(kQ14OneF);
  float quotients[kLanes];
  for (int32_t q = 0; q < kLanes / 4; ++q) _mm_storeu_ps(quotients + 4 * q, _mm_div_ps(sums[q], one));
  std::copy(quotients, quotients + std::min(keep, kLanes), estimate);
}

// Ticks after walks[0] whose walks are walks[0] moved on by one tick each (sliding), or that start
// at its newest position one tap further on and one position shorter each (clamped: the reference
// ends at the newest tick the ring holds).
int32_t slidingRun(const TapWalk* walks, int32_t n, int32_t count) {
  const TapWalk& w = walks[0];
  int32_t run = 1;
  for (; run < n; ++run) {
    const TapWalk& v = walks[run];
    if (contiguousCount(v) != count || v.firstTap != w.firstTap ||
        v.newest != (w.newest + run) % kRingTicks) {
      break;
    }
  }
  return run;
}
int32_t clampedRun(const TapWalk* walks, int32_t n, int32_t count) {
  const TapWalk& w = walks[0];
  int32_t run = 1;
  for (; run < n && run < count; ++run) {
    const TapWalk& v = walks[run];
    if (v.newest != w.newest || v.firstTap != w.firstTap + run || contiguousCount(v) != count - run) {
      break;
    }
  }
  return run;
}
#endif

}  // namespace

float tapSum(const int16_t* x, const float* taps, const TapWalk& w) {
  if (!w.measured) return 0.0f;
  float sum = 0.0f;
  int32_t k = w.firstTap;
  if (w.wrapped) {
    for (int32_t p = w.newest; p >= 0; --p) sum += static_cast<float>(x[p]) * taps[k++];
    for (int32_t p = kRingTicks - 1; p >= w.oldest; --p) sum += static_cast<float>(x[p]) * taps[k++];
  } else {
    for (int32_t p = w.newest; p >= w.oldest; --p) sum += static_cast<float>(x[p]) * taps[k++];
  }
  return sum / kQ14OneF;
}

void widenNewestFirst(const int16_t* x, int32_t newest, int32_t n, float* to) {
  int32_t index = newest;
  while (n > 0) {
    const int32_t run = std::min(n, index + 1);
    int32_t m = 0;
#if defined(__SSE2__)
    // Eight samples ending at index - m, widened (exact) and each half reversed.
    for (; m + 8 <= run; m += 8) {
      const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + index - m - 7));
      const __m128 older = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(eight, eight), 16));
      const __m128 newer = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(eight, eight), 16));
      _mm_storeu_ps(to + m, _mm_shuffle_ps(newer, newer, 0x1B));
      _mm_storeu_ps(to + m + 4, _mm_shuffle_ps(older, older, 0x1B));
    }
#endif
    for (; m < run; ++m) to[m] = static_cast<float>(x[index - m]);
    to += run;
    n -= run;
    index = kRingTicks - 1;
  }
}

// A run of ticks (sliding or clamped, see slidingRun) is summed sixteen, eight or four ticks at a
// time, one lane each, every lane adding its terms in the order its single walk does. In a
// clamped run lane l reads the same reference as the run's first tick from term l on, against
// the taps from its own first tap: the sliding form with a staggered start. Lanes past the run's
// end read samples of the ring beyond the newest one and are dropped; a last group of four moves
// back so that it ends with the run.
void blockEstimates(const int16_t* x, const float* taps, const TapWalk* walks, int32_t n,
                    float* estimate) {
  int32_t i = 0;
#if defined(__SSE2__)
  float linear[kMaxTaps + kCycleTicks + 4];
  while (i < n) {
    const TapWalk& w = walks[i];
    const int32_t count = contiguousCount(w);
    if (count == 0) {
      estimate[i] = tapSum(x, taps, w);
      ++i;
      continue;
    }
    const int32_t sliding = slidingRun(walks + i, n - i, count);
    const int32_t clamped = sliding == 1 ? clampedRun(walks + i, n - i, count) : 1;
    const bool staggered = clamped > 1;
    const int32_t run = std::max(sliding, clamped);

    // linear[m]: the reference at ring position newest - (count - 1) + m, read up to the lanes of
    // a last group past the run.
    int32_t p = w.newest - (count - 1);
    if (p < 0) p += kRingTicks;
    widenReference(x, p, count - 1 + std::max(run, 4), linear);
    const float* r = linear + (count - 1);
    const auto group = [&](auto lanes, int32_t g) {
      constexpr int32_t kLanes = decltype(lanes)::value;
      const int32_t keep = run - g;
      if (staggered) {
        laneEstimates<kLanes>(r, taps + w.firstTap + g, count - g, true, keep, estimate + i + g);
      } else {
        laneEstimates<kLanes>(r + g, taps + w.firstTap, count, false, keep, estimate + i + g);
      }
    };
    int32_t g = 0;
    for (; g + 16 <= run; g += 16) group(std::integral_constant<int32_t, 16>{}, g);
    for (; g + 8 <= run; g += 8) group(std::integral_constant<int32_t, 8>{}, g);
    while (g < run) {
      g = std::max(0, std::min(g, run - 4));
      group(std::integral_constant<int32_t, 4>{}, g);
      g += 4;
    }
    i += run;
  }
#endif
  for (; i < n; ++i) estimate[i] = tapSum(x, taps, walks[i]);
}

}  // namespace echo
