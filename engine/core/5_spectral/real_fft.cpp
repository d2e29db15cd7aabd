// The radix-4 real transform and its two tables.
//
// The complex transform of M = n/2 points evaluates P(X) = sum z[m]·X^m at the M-th roots of unity
// by repeated splitting: a block holding P modulo X^(2L) - c² splits into P modulo X^L - c and
// X^L + c (a0 + c·a1 and a0 - c·a1 for its two halves). With ω = e^(±2πi/M), block b at every
// level splits with c = ω^rev(b), rev over log2(M/2) bits, so the results come out in bit-reversed
// order, and a radix-4 step on block b (two splits at once) needs only u = ω^rev'(b), rev' over
// log2(M/4) bits: its four parts become (a0 + u²a2) ± u(a1 + u²a3) and (a0 - u²a2) ± iu(a1 - u²a3).
// The twiddle table holds exactly these u in block order: ω^p for p < M/4, in bit-reversed order.
#include <climits>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/exact_math.h"
#include "fft_steps.h"
#include "spectral_analyser.h"

namespace {

struct Complex {
  float re;
  float im;
};

Complex times(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// The block twiddle u of block b; direction -1 takes the conjugate root.
Complex blockTwiddle(const float* twiddles, int32_t b, int32_t direction) {
  if (b == 0) return {1.0f, 0.0f};  // tables for sizes below 16 hold no entries to read
  const float im = twiddles[2 * b + 1];
  return {twiddles[2 * b], direction >= 0 ? im : -im};
}

#if defined(__SSE2__)
// u·x for both points, each lane multiplying and adding as times() does.
__m128 timesPair(__m128 ur, __m128 ui, __m128 x, __m128 negateEven) {
  const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_add_ps(_mm_mul_ps(ur, x), _mm_xor_ps(_mm_mul_ps(ui, swapped), negateEven));
}

// The lanes of a where mask is set, of b elsewhere.
__m128 select(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// radix4Block for two points j, j + 1 at a time (quarter even): every lane computes exactly the
// scalar step's operations, x - y taken as x + (-y) only where the scalar code multiplies.
void radix4BlockPairs(float* a, int32_t quarter, Complex u, Complex u2, Complex u3, bool trivial,
                      int32_t direction) {
  const __m128 negateEven = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
  const __m128 even = _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, -1));
  const __m128 u1r = _mm_set1_ps(u.re), u1i = _mm_set1_ps(u.im);
  const __m128 u2r = _mm_set1_ps(u2.re), u2i = _mm_set1_ps(u2.im);
  const __m128 u3r = _mm_set1_ps(u3.re), u3i = _mm_set1_ps(u3.im);
  for (int32_t j = 0; j < quarter; j += 2) {
    float* p0 = a + 2 * j;
    float* p1 = p0 + 2 * quarter;
    float* p2 = p1 + 2 * quarter;
    float* p3 = p2 + 2 * quarter;
    const __m128 x0 = _mm_loadu_ps(p0);
    __m128 x1 = _mm_loadu_ps(p1);
    __m128 x2 = _mm_loadu_ps(p2);
    __m128 x3 = _mm_loadu_ps(p3);
    if (!trivial) {
      x1 = timesPair(u1r, u1i, x1, negateEven);
      x2 = timesPair(u2r, u2i, x2, negateEven);
      x3 = timesPair(u3r, u3i, x3, negateEven);
    }
    const __m128 t0 = _mm_add_ps(x0, x2);
    const __m128 t1 = _mm_sub_ps(x0, x2);
    const __m128 t2 = _mm_add_ps(x1, x3);
    // (x3.im, x1.re) and (x1.im, x3.re) per point; their difference in one order or the other.
    const __m128 x1s = _mm_shuffle_ps(x1, x1, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 x3s = _mm_shuffle_ps(x3, x3, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 left = select(even, x3s, x1s);
    const __m128 right = select(even, x1s, x3s);
    const __m128 t3 = direction >= 0 ? _mm_sub_ps(left, right) : _mm_sub_ps(right, left);
    _mm_storeu_ps(p0, _mm_add_ps(t0, t2));
    _mm_storeu_ps(p1, _mm_sub_ps(t0, t2));
    _mm_storeu_ps(p2, _mm_add_ps(t1, t3));
    _mm_storeu_ps(p3, _mm_sub_ps(t1, t3));
  }
}
#endif

// Four parts of `quarter` points each, starting at a, with block twiddle u.
void radix4Block(float* a, int32_t quarter, Complex u, int32_t direction) {
  const Complex u2 = times(u, u);
  const Complex u3 = times(u2, u);
  const bool trivial = u.re == 1.0f && u.im == 0.0f;
#if defined(__SSE2__)
  if (quarter % 2 == 0) {
    radix4BlockPairs(a, quarter, u, u2, u3, trivial, direction);
    return;
  }
#endif
  for (int32_t j = 0; j < quarter; ++j) {
    float* p0 = a + 2 * j;
    float* p1 = p0 + 2 * quarter;
    float* p2 = p1 + 2 * quarter;
    float* p3 = p2 + 2 * quarter;
    Complex x1{p1[0], p1[1]};
    Complex x2{p2[0], p2[1]};
    Complex x3{p3[0], p3[1]};
    if (!trivial) {
      x1 = times(u, x1);
      x2 = times(u2, x2);
      x3 = times(u3, x3);
    }
    const Complex t0{p0[0] + x2.re, p0[1] + x2.im};
    const Complex t1{p0[0] - x2.re, p0[1] - x2.im};
    const Complex t2{x1.re + x3.re, x1.im + x3.im};
    // i·(x1 - x3) for the forward direction, -i·(x1 - x3) for the backward one.
    const Complex t3 = direction >= 0 ? Complex{x3.im - x1.im, x1.re - x3.re}
                                      : Complex{x1.im - x3.im, x3.re - x1.re};
    p0[0] = t0.re + t2.re;
    p0[1] = t0.im + t2.im;
    p1[0] = t0.re - t2.re;
    p1[1] = t0.im - t2.im;
    p2[0] = t1.re + t3.re;
    p2[1] = t1.im + t3.im;
    p3[0] = t1.re - t3.re;
    p3[1] = t1.im - t3.im;
  }
}

// The last level when log2(M) is odd: M/2 blocks of two points; block 2q splits with u = table
// entry q, block 2q + 1 with ±i·u.
void radix2Level(float* a, int32_t points, const float* twiddles, int32_t direction) {
  for (int32_t b = 0; b < points / 2; ++b) {
    Complex c = blockTwiddle(twiddles, b / 2, direction);
    if (b % 2 == 1) c = direction >= 0 ? Complex{-c.im, c.re} : Complex{c.im, -c.re};
    float* p0 = a + 4 * b;
    float* p1 = p0 + 2;
    const Complex x1 = times(c, Complex{p1[0], p1[1]});
    p1[0] = p0[0] - x1.re;
    p1[1] = p0[1] - x1.im;
    p0[0] += x1.re;
    p0[1] += x1.im;
  }
}

// Z[k] = sum z[m]·e^(direction·2πimk/M), natural order in, bit-reversed order out.
void complexTransform(float* a, int32_t points, const float* twiddles, int32_t direction) {
  int32_t blocks = 1;
  int32_t size = points;
  for (; size >= 4; size /= 4, blocks *= 4) {
    for (int32_t b = 0; b < blocks; ++b) {
      radix4Block(a + 2 * b * size, size / 4, blockTwiddle(twiddles, b, direction), direction);
    }
  }
  if (size == 2) radix2Level(a, points, twiddles, direction);
}

// Undoes the bit-reversed order of the complex transform, with the work area's index table.
void reorder(float* a, int32_t points, int32_t* work) {
  const int32_t bits = fft_steps::bitsOf(points);
  int32_t* rev = work + 2;
  fft_steps::fillReversalTable(bits, rev);
  fft_steps::reversePairs(a, bits, rev);
}

}  // namespace

void SpectralAnalyser::makeTwiddleTable(int32_t count, int32_t* work, float* table) {
  work[0] = count;
  work[1] = 1;
  if (count <= 2) return;
  const int32_t half = count / 2;
  const double delta = std::atan(1.0) / half;
  table[0] = 1.0f;
  table[1] = 0.0f;
  table[half] = static_cast<float>(exactCos(delta * half));
  table[half + 1] = table[half];
  for (int32_t j = 2; j < half; j += 2) {
    const float c = static_cast<float>(exactCos(delta * j));
    const float s = static_cast<float>(exactSin(delta * j));
    table[j] = c;
    table[j + 1] = s;
    table[count - j] = s;
    table[count - j + 1] = c;
  }
  // The count/2 pairs are the roots in natural order; the transform reads them bit-reversed.
  const int32_t bits = fft_steps::bitsOf(count / 2);
  fft_steps::fillReversalTable(bits, work + 2);
  fft_steps::reversePairs(table, bits, work + 2);
}

void SpectralAnalyser::makeCosTable(int32_t count, int32_t* work, float* table) {
  work[1] = count;
  if (count <= 1) return;
  const int32_t half = count / 2;
  const double delta = std::atan(1.0) / half;
  table[0] = static_cast<float>(exactCos(delta * half));
  table[half] = 0.5f * table[0];
  for (int32_t j = 1; j < half; ++j) {
    table[j] = static_cast<float>(0.5 * exactCos(delta * j));
    table[count - j] = static_cast<float>(0.5 * exactSin(delta * j));
  }
}

void SpectralAnalyser::realFft(int32_t n, int32_t sign, float* data, int32_t* work,
                               const float* tables) {
  const int32_t points = n / 2;
  const float* twiddles = tables;
  const float* cosines = tables + work[0];
  const int32_t cosCount = work[1];
  // cosines[s·p] = cos(2πp/n)/2 and cosines[cosCount - s·p] = sin(2πp/n)/2.
  const int32_t stride = n >= 4 ? 4 * cosCount / n : 0;
  if (sign >= 0) {
    complexTransform(data, points, twiddles, +1);
    reorder(data, points, work);
    for (int32_t p = 1; p < n / 4; ++p) {
      fft_steps::splitPair(data, 2 * p, n - 2 * p, cosines[stride * p],
                           cosines[cosCount - stride * p]);
    }
    fft_steps::splitEnds(data);
  } else {
    fft_steps::mergeEnds(data);
    for (int32_t p = 1; p < n / 4; ++p) {
      fft_steps::mergePair(data, 2 * p, n - 2 * p, cosines[stride * p],
                           cosines[cosCount - stride * p]);
    }
    complexTransform(data, points, twiddles, -1);
    reorder(data, points, work);
  }
}
