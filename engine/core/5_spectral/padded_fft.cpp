// The second real transform: radix-2 complex passes whose roots come from one constant table,
// and a real stage whose roots follow a rotation recurrence started from a second constant table.
#include <climits>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/exact_math.h"
#include "fft_steps.h"
#include "spectral_analyser.h"

namespace {

constexpr int32_t kMaxRealHalf = 2048;  // n/2 of the largest real transform
constexpr int32_t kMaxPassSpan = 4096;

// Both tables are computed once, in double, and kept as floats, so every build holds the same
// values.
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
  }

  // For a real transform of n = 2·half values: sin(π/half) and sin(π/(2·half)), from index
  // 2·(half - 1).
  float afRealStep[2 * kMaxRealHalf];
  // For each pass that joins two halves of span/2 points (span = 2, 4, ..., 4,096), the span/2
  // roots (cos, sin)(2πj/span), all passes in one list: the pass of span s starts at pair s/2 - 1.
  float afPassRoots[2 * (kMaxPassSpan - 1)];
};

const PaddedFftTables paddedTables;

void zeroFill(float* data, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) data[i] = 0.0f;
}

// Applies step to bins p and n/2 - p for p = 1 .. n/4 - 1 with the halved cos and sin of 2πp/n.
// The root w = e^(iθp), θ = 2π/n, advances by w += w·(e^(iθ) - 1), where
// e^(iθ) - 1 = -2·sin²(θ/2) + i·sin(θ).
void walkPairs(float* data, int32_t n, void (*step)(float*, int32_t, int32_t, float, float)) {
  const int32_t half = n / 2;
  const float stepSin = paddedTables.afRealStep[2 * (half - 1)];
  const float halfStepSin = paddedTables.afRealStep[2 * (half - 1) + 1];
  const float stepCosMinusOne = -2.0f * halfStepSin * halfStepSin;
  float wr = 1.0f + stepCosMinusOne;
  float wi = stepSin;
  for (int32_t p = 1; p < n / 4; ++p) {
    step(data, 2 * p, n - 2 * p, 0.5f * wr, 0.5f * wi);
    const float previousWr = wr;
    wr = wr * stepCosMinusOne - wi * stepSin + wr;
    wi = wi * stepCosMinusOne + previousWr * stepSin + wi;
  }
}

#if defined(__SSE2__)
// One pass with the butterflies of roots j and j + 1 side by side (their points are neighbours).
// Each lane multiplies, adds and subtracts exactly as the scalar butterfly does; x - y is taken
// as x + (-y), which is the same operation. The butterflies of a pass touch disjoint points, so
// their order does not matter.
void twoButterflies(float* data, int32_t points, int32_t half, const float* roots, int32_t sign) {
  const __m128 negateEven = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
  for (int32_t j = 0; j < half; j += 2) {
    const float wi0 = sign >= 0 ? roots[2 * j + 1] : -roots[2 * j + 1];
    const float wi1 = sign >= 0 ? roots[2 * j + 3] : -roots[2 * j + 3];
    const __m128 wr = _mm_set_ps(roots[2 * j + 2], roots[2 * j + 2], roots[2 * j], roots[2 * j]);
    const __m128 wi = _mm_set_ps(wi1, wi1, wi0, wi0);
    for (int32_t start = 0; start < points; start += 2 * half) {
      float* p0 = data + 2 * (start + j);
      float* p1 = p0 + 2 * half;
      const __m128 a = _mm_loadu_ps(p0);
      const __m128 b = _mm_loadu_ps(p1);
      const __m128 swapped = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
      // (wr·re - wi·im, wr·im + wi·re) for both butterflies.
      const __m128 t = _mm_add_ps(_mm_mul_ps(wr, b), _mm_xor_ps(_mm_mul_ps(wi, swapped), negateEven));
      _mm_storeu_ps(p1, _mm_sub_ps(a, t));
      _mm_storeu_ps(p0, _mm_add_ps(a, t));
    }
  }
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
  fft_steps::reversePairs(data, bits, rev);
  // Bit-reversed input: each pass joins two transforms of `half` points into one of 2·half.
  for (int32_t half = 1; half < points; half *= 2) {
    const float* roots = paddedTables.afPassRoots + 2 * (half - 1);
#if defined(__SSE2__)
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
    walkPairs(data, n, fft_steps::splitPair);
    fft_steps::splitEnds(data);
  } else {
    fft_steps::mergeEnds(data);
    walkPairs(data, n, fft_steps::mergePair);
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
