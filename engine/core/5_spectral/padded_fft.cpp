// The second real transform: radix-2 complex passes whose roots come from one constant table,
// and a real stage whose roots follow a rotation recurrence started from a second constant table.
#include <climits>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/exact_math.h"
#include "fft_lanes.h"
#include "fft_steps.h"
#include "spectral_analyser.h"

namespace {

constexpr int32_t kMaxRealHalf = 2048;  // n/2 of the largest real transform
constexpr int32_t kMaxPassSpan = 4096;

// The tables are computed once and kept as floats, so every build holds the same values: the
// roots in double; the real stage's halved roots by its rotation recurrence, in float.
struct PaddedFftTables {
  PaddedFftTables() {
    const double pi = std::acos(-1.0);
    for (int32_t half = 1; half <= kMaxRealHalf; ++half) {
      afRealStep[2 * (half - 1)] = static_cast<float>(exactSin(pi / half));
      afRealStep[2 * (half - 1) + 1] = static_cast<float>(exactSin(pi / (2.0 * half)));
    }
    int32_t pair = 0;
    for (int32_t span = 2; span <= kMaxPassSpan; span *= 2) {
      for (int32_t j = 0; j < span / 2; ++j, ++pair) {
        afPassRoots[2 * pair] = static_cast<float>(exactCos(2.0 * pi * j / span));
        afPassRoots[2 * pair + 1] = static_cast<float>(exactSin(2.0 * pi * j / span));
      }
    }
    for (int32_t n = 8; n <= 2 * kMaxRealHalf; n *= 2) fillHalfRoots(n);
  }

  // The roots of bins p = 1 .. n/4 - 1 of a real transform of n values (a power of two), cos and
  // sin of 2πp/n, halved. The root w = e^(iθp), θ = 2π/n, advances by w += w·(e^(iθ) - 1), where
  // e^(iθ) - 1 = -2·sin²(θ/2) + i·sin(θ).
  void fillHalfRoots(int32_t n) {
    const int32_t half = n / 2;
    const float stepSin = afRealStep[2 * (half - 1)];
    const float halfStepSin = afRealStep[2 * (half - 1) + 1];
    const float stepCosMinusOne = -2.0f * halfStepSin * halfStepSin;
    float wr = 1.0f + stepCosMinusOne;
    float wi = stepSin;
    float* halfCos = halfCosOf(n);
    float* halfSin = halfSinOf(n);
    for (int32_t p = 1; p < n / 4; ++p) {
      halfCos[p] = 0.5f * wr;
      halfSin[p] = 0.5f * wi;
      const float previousWr = wr;
      wr = wr * stepCosMinusOne - wi * stepSin + wr;
      wi = wi * stepCosMinusOne + previousWr * stepSin + wi;
    }
  }

  // Size n's halved roots, indexed by p (entry 0 unused): the sizes below n take n/4 - 1 entries.
  float* halfCosOf(int32_t n) { return afHalfCos + n / 4 - 1; }
  float* halfSinOf(int32_t n) { return afHalfSin + n / 4 - 1; }
  const float* halfCosOf(int32_t n) const { return afHalfCos + n / 4 - 1; }
  const float* halfSinOf(int32_t n) const { return afHalfSin + n / 4 - 1; }

  // For a real transform of n = 2·half values: sin(π/half) and sin(π/(2·half)), from index
  // 2·(half - 1).
  float afRealStep[2 * kMaxRealHalf];
  // For each pass that joins two halves of span/2 points (span = 2, 4, ..., 4,096), the span/2
  // roots (cos, sin)(2πj/span), all passes in one list: the pass of span s starts at pair s/2 - 1.
  float afPassRoots[2 * (kMaxPassSpan - 1)];
  // The real stage's halved roots of every size up to 2·kMaxRealHalf.
  float afHalfCos[kMaxRealHalf] = {};
  float afHalfSin[kMaxRealHalf] = {};
};

const PaddedFftTables paddedTables;

void zeroFill(float* data, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) data[i] = 0.0f;
}

#if defined(__SSE2__)
// Bins p .. p + 3 (at a[2p] on) to j and their partners n/2 - p .. n/2 - p - 3 (at a[n - 2p]
// down) to k, lane i holding bin p + i and its partner.
void loadFourPairs(const float* a, int32_t n, int32_t p, fft_lanes::Quad& j,
                   fft_lanes::Quad& k) {
  const __m128 low = _mm_loadu_ps(a + 2 * p);
  const __m128 high = _mm_loadu_ps(a + 2 * p + 4);
  const __m128 far = _mm_loadu_ps(a + n - 2 * p - 6);  // partners of p + 3 and p + 2
  const __m128 near = _mm_loadu_ps(a + n - 2 * p - 2);  // partners of p + 1 and p
  j = {_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)),
       _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))};
  k = {_mm_shuffle_ps(near, far, _MM_SHUFFLE(0, 2, 0, 2)),
       _mm_shuffle_ps(near, far, _MM_SHUFFLE(1, 3, 1, 3))};
}

void storeFourPairs(float* a, int32_t n, int32_t p, const fft_lanes::Quad& j,
                    const fft_lanes::Quad& k) {
  _mm_storeu_ps(a + 2 * p, _mm_unpacklo_ps(j.re, j.im));
  _mm_storeu_ps(a + 2 * p + 4, _mm_unpackhi_ps(j.re, j.im));
  const __m128 nearFirst = _mm_unpacklo_ps(k.re, k.im);  // p, then p + 1
  const __m128 farFirst = _mm_unpackhi_ps(k.re, k.im);   // p + 2, then p + 3
  _mm_storeu_ps(a + n - 2 * p - 2, _mm_shuffle_ps(nearFirst, nearFirst, _MM_SHUFFLE(1, 0, 3, 2)));
  _mm_storeu_ps(a + n - 2 * p - 6, _mm_shuffle_ps(farFirst, farFirst, _MM_SHUFFLE(1, 0, 3, 2)));
}
#endif

// Applies the split (forward) or the merge (inverse) to bins p and n/2 - p for p = 1 .. n/4 - 1
// with the halved cos and sin of 2πp/n from the table, four bins at a time where they fit. The
// bins of one step touch only their own elements, so their order does not matter.
template <bool kForward>
void walkPairs(float* data, int32_t n) {
  if (n < 8) return;  // no such bins
  const float* halfCos = paddedTables.halfCosOf(n);
  const float* halfSin = paddedTables.halfSinOf(n);
  int32_t p = 1;
#if defined(__SSE2__)
  for (; p + 4 <= n / 4; p += 4) {
    fft_lanes::Quad j, k;
    loadFourPairs(data, n, p, j, k);
    const __m128 c = _mm_loadu_ps(halfCos + p);
    const __m128 s = _mm_loadu_ps(halfSin + p);
    if (kForward) {
      fft_lanes::splitQuad(j, k, c, s);
    } else {
      fft_lanes::mergeQuad(j, k, c, s);
    }
    storeFourPairs(data, n, p, j, k);
  }
#endif
  for (; p < n / 4; ++p) {
    if (kForward) {
      fft_steps::splitPair(data, 2 * p, n - 2 * p, halfCos[p], halfSin[p]);
    } else {
      fft_steps::mergePair(data, 2 * p, n - 2 * p, halfCos[p], halfSin[p]);
    }
  }
}

#if defined(__SSE2__)
// The roots j and j + 1 of a pass as (wr, wr) and (-wi, wi) per point, wi negated for sign < 0
// (flips of the sign bit, as the scalar negation).
[[gnu::always_inline]] inline void rootPair(const float* roots, int32_t j, int32_t sign,
                                            __m128& wr, __m128& wi) {
  const __m128 both = _mm_loadu_ps(roots + 2 * j);  // cos j, sin j, cos j + 1, sin j + 1
  const __m128 negateEven = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
  wr = _mm_shuffle_ps(both, both, _MM_SHUFFLE(2, 2, 0, 0));
  wi = _mm_xor_ps(_mm_shuffle_ps(both, both, _MM_SHUFFLE(3, 3, 1, 1)), negateEven);
  if (sign < 0) wi = _mm_xor_ps(wi, _mm_set1_ps(-0.0f));
}

// Two butterflies of neighbouring points at once: (a, b) become (a + w·b, a - w·b). Each lane
// multiplies, adds and subtracts exactly as the scalar butterfly does; x - y is taken as
// x + (-y), which is the same operation, and -(wi·im) as (-wi)·im, the same product.
[[gnu::always_inline]] inline void butterflyPair(__m128& a, __m128& b, __m128 wr, __m128 wi) {
  const __m128 swapped = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
  // (wr·re - wi·im, wr·im + wi·re) for both butterflies.
  const __m128 t = _mm_add_ps(_mm_mul_ps(wr, b), _mm_mul_ps(wi, swapped));
  b = _mm_sub_ps(a, t);
  a = _mm_add_ps(a, t);
}

// One pass with the butterflies of roots j and j + 1 side by side (their points are neighbours).
// The butterflies of a pass touch disjoint points, so their order does not matter.
void twoButterflies(float* data, int32_t points, int32_t half, const float* roots, int32_t sign) {
  for (int32_t j = 0; j < half; j += 2) {
    __m128 wr, wi;
    rootPair(roots, j, sign, wr, wi);
    for (int32_t start = 0; start < points; start += 2 * half) {
      float* p0 = data + 2 * (start + j);
      float* p1 = p0 + 2 * half;
      __m128 a = _mm_loadu_ps(p0);
      __m128 b = _mm_loadu_ps(p1);
      butterflyPair(a, b, wr, wi);
      _mm_storeu_ps(p1, b);
      _mm_storeu_ps(p0, a);
    }
  }
}

// The passes of `half` and 2·half points together, each group of four points kept in registers
// between them: points j, j + h, j + 2h, j + 3h of a span of 4h first pair up as the pass of h
// does (root j for both pairs), then as the pass of 2h does (roots j and j + h). Every butterfly
// is the one of its pass, on the same values.
void fourButterflies(float* data, int32_t points, int32_t half, const float* roots,
                     const float* nextRoots, int32_t sign) {
  for (int32_t j = 0; j < half; j += 2) {
    __m128 wr, wi, nearWr, nearWi, farWr, farWi;
    rootPair(roots, j, sign, wr, wi);
    rootPair(nextRoots, j, sign, nearWr, nearWi);
    rootPair(nextRoots, j + half, sign, farWr, farWi);
    for (int32_t start = 0; start < points; start += 4 * half) {
      float* p0 = data + 2 * (start + j);
      float* p1 = p0 + 2 * half;
      float* p2 = p1 + 2 * half;
      float* p3 = p2 + 2 * half;
      __m128 x0 = _mm_loadu_ps(p0);
      __m128 x1 = _mm_loadu_ps(p1);
      __m128 x2 = _mm_loadu_ps(p2);
      __m128 x3 = _mm_loadu_ps(p3);
      butterflyPair(x0, x1, wr, wi);
      butterflyPair(x2, x3, wr, wi);
      butterflyPair(x0, x2, nearWr, nearWi);
      butterflyPair(x1, x3, farWr, farWi);
      _mm_storeu_ps(p0, x0);
      _mm_storeu_ps(p1, x1);
      _mm_storeu_ps(p2, x2);
      _mm_storeu_ps(p3, x3);
    }
  }
}

// The first pass joins reordered neighbours 2k and 2k + 1, which before the reordering are
// points i and i + M/2 (i = reversed 2k): done there, in natural order two butterflies at a
// time, its results then move to 2k and 2k + 1 with the reordering. Root 0 as the pass of one
// point takes it.
void firstPassBeforeReordering(float* data, int32_t points, int32_t sign) {
  __m128 wr, wi;
  rootPair(paddedTables.afPassRoots, 0, sign, wr, wi);
  // Only root 0 is wanted: both lanes of the pair take it.
  wr = _mm_shuffle_ps(wr, wr, _MM_SHUFFLE(0, 0, 0, 0));
  wi = _mm_shuffle_ps(wi, wi, _MM_SHUFFLE(1, 0, 1, 0));
  for (int32_t i = 0; i < points / 2; i += 2) {
    float* p0 = data + 2 * i;
    float* p1 = p0 + points;
    __m128 a = _mm_loadu_ps(p0);
    __m128 b = _mm_loadu_ps(p1);
    butterflyPair(a, b, wr, wi);
    _mm_storeu_ps(p0, a);
    _mm_storeu_ps(p1, b);
  }
}

// Sizes up to which the first pass writes straight into the reordered places (its scratch area
// lives on the stack).
constexpr int32_t kMaxOrderedPoints = 2048;

// The first pass and the reordering in one sweep. The pass joins points i and i + M/2 (i < M/2),
// done in natural order two butterflies at a time as firstPassBeforeReordering does; its two
// results belong at the reordered neighbours 2k and 2k + 1, 2k being i reversed over all bits, so
// they are stored there together in a scratch area, which is then copied back.
void firstPassIntoOrder(float* data, int32_t points, int32_t bits, int32_t sign) {
  alignas(16) float scratch[2 * kMaxOrderedPoints];
  __m128 wr, wi;
  rootPair(paddedTables.afPassRoots, 0, sign, wr, wi);
  wr = _mm_shuffle_ps(wr, wr, _MM_SHUFFLE(0, 0, 0, 0));
  wi = _mm_shuffle_ps(wi, wi, _MM_SHUFFLE(1, 0, 1, 0));
  const int32_t shift = fft_steps::kReversedBits - bits;
  for (int32_t i = 0; i < points / 2; i += 2) {
    __m128 a = _mm_loadu_ps(data + 2 * i);           // points i and i + 1
    __m128 b = _mm_loadu_ps(data + 2 * i + points);  // their partners i + M/2 and i + 1 + M/2
    butterflyPair(a, b, wr, wi);
    const int32_t at = fft_steps::kBitReversal.at[i] >> shift;
    const int32_t nextAt = fft_steps::kBitReversal.at[i + 1] >> shift;
    _mm_storeu_ps(scratch + 2 * at, _mm_movelh_ps(a, b));
    _mm_storeu_ps(scratch + 2 * nextAt, _mm_movehl_ps(b, a));
  }
  for (int32_t i = 0; i < 2 * points; i += 4) _mm_storeu_ps(data + i, _mm_load_ps(scratch + i));
}
#endif

}  // namespace

// Smallest power of two >= m, at least 2 (a count of 0 or 1 still gives a transform).
int32_t paddedFftSize(int32_t m) {
  int32_t size = 2048;
  while (size >= m && size > 1) size /= 2;
  return size * 2;
}

void SpectralAnalyser::complexFftOneBased(float* data, int32_t points, int32_t sign) {
  const int32_t bits = fft_steps::bitsOf(points);
  int32_t rev[64] = {};
  if (bits > fft_steps::kReversedBits) fft_steps::fillReversalTable(bits, rev);
  int32_t half = 1;
  bool reordered = false;
#if defined(__SSE2__)
  if (points >= 4 && points <= kMaxOrderedPoints) {
    firstPassIntoOrder(data, points, bits, sign);
    reordered = true;
    half = 2;
  } else if (points >= 4) {
    firstPassBeforeReordering(data, points, sign);
    half = 2;
  }
#endif
  if (!reordered) fft_steps::reversePairs(data, bits, rev);
  // Bit-reversed input: each pass joins two transforms of `half` points into one of 2·half.
  for (; half < points; half *= 2) {
    const float* roots = paddedTables.afPassRoots + 2 * (half - 1);
#if defined(__SSE2__)
    if (half >= 2 && 2 * half < points) {
      fourButterflies(data, points, half, roots, paddedTables.afPassRoots + 2 * (2 * half - 1),
                      sign);
      half *= 2;
      continue;
    }
    if (half >= 2) {
      twoButterflies(data, points, half, roots, sign);
      continue;
    }
#endif
    for (int32_t j = 0; j < half; ++j) {
      const float wr = roots[2 * j];
      const float wi = sign >= 0 ? roots[2 * j + 1] : -roots[2 * j + 1];
      for (int32_t start = 0; start < points; start += 2 * half) {
        float* p0 = data + 2 * (start + j);
        float* p1 = p0 + 2 * half;
        const float tr = wr * p1[0] - wi * p1[1];
        const float ti = wr * p1[1] + wi * p1[0];
        p1[0] = p0[0] - tr;
        p1[1] = p0[1] - ti;
        p0[0] += tr;
        p0[1] += ti;
      }
    }
  }
}

void SpectralAnalyser::realFftOneBased(float* data, int32_t n, int32_t sign) {
  if (sign >= 0) {
    complexFftOneBased(data, n / 2, +1);
    walkPairs<true>(data, n);
    fft_steps::splitEnds(data);
  } else {
    fft_steps::mergeEnds(data);
    walkPairs<false>(data, n);
    complexFftOneBased(data, n / 2, -1);
  }
}

void SpectralAnalyser::paddedRealFft(int32_t m, float* data) {
  const int32_t size = paddedFftSize(m);
  zeroFill(data, m, size);
  realFftOneBased(data, size, +1);
}

void SpectralAnalyser::paddedInverseRealFft(int32_t m, float* data) {
  const int32_t size = paddedFftSize(m);
  zeroFill(data, m, size);
  realFftOneBased(data, size, -1);
}
