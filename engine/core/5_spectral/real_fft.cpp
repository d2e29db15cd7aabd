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
#include "fft_lanes.h"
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
// u·x for both points, each lane multiplying and adding as times() does: signedIm holds
// (-u.im, u.im) per point, and (-u.im)·y equals -(u.im·y) exactly, so the even lanes' sum is the
// scalar difference.
__m128 timesPair(__m128 ur, __m128 signedIm, __m128 x) {
  const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_add_ps(_mm_mul_ps(ur, x), _mm_mul_ps(signedIm, swapped));
}

// (u.re, u.re) and (-u.im, u.im) per point for timesPair.
void pairTwiddle(Complex u, __m128& ur, __m128& signedIm) {
  ur = _mm_set1_ps(u.re);
  signedIm = _mm_set_ps(u.im, -u.im, u.im, -u.im);
}

// The lanes of a where mask is set, of b elsewhere.
__m128 select(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// radix4Block for two points j, j + 1 at a time (quarter even): every lane computes exactly the
// scalar step's operations, x - y taken as x + (-y) only where the scalar code multiplies.
template <bool kUpperZero>
void radix4BlockPairs(float* a, int32_t quarter, Complex u, Complex u2, Complex u3, bool trivial,
                      int32_t direction) {
  __m128 u1r, u1i, u2r, u2i, u3r, u3i;
  pairTwiddle(u, u1r, u1i);
  pairTwiddle(u2, u2r, u2i);
  pairTwiddle(u3, u3r, u3i);
  for (int32_t j = 0; j < quarter; j += 2) {
    float* p0 = a + 2 * j;
    float* p1 = p0 + 2 * quarter;
    float* p2 = p1 + 2 * quarter;
    float* p3 = p2 + 2 * quarter;
    const __m128 x0 = _mm_loadu_ps(p0);
    __m128 x1 = _mm_loadu_ps(p1);
    __m128 x2 = kUpperZero ? _mm_setzero_ps() : _mm_loadu_ps(p2);
    __m128 x3 = kUpperZero ? _mm_setzero_ps() : _mm_loadu_ps(p3);
    if (!trivial) {
      x1 = timesPair(u1r, u1i, x1);
      x2 = timesPair(u2r, u2i, x2);
      x3 = timesPair(u3r, u3i, x3);
    }
    const __m128 t0 = _mm_add_ps(x0, x2);
    const __m128 t1 = _mm_sub_ps(x0, x2);
    const __m128 t2 = _mm_add_ps(x1, x3);
    // t3 per point: forward (x3.im - x1.im, x1.re - x3.re), backward (x1.im - x3.im,
    // x3.re - x1.re); both differences are formed whole and their wanted halves interleaved.
    const __m128 d31 = _mm_sub_ps(x3, x1);
    const __m128 d13 = _mm_sub_ps(x1, x3);
    const __m128 imFrom = direction >= 0 ? d31 : d13;
    const __m128 reFrom = direction >= 0 ? d13 : d31;
    const __m128 halves = _mm_shuffle_ps(imFrom, reFrom, _MM_SHUFFLE(2, 0, 3, 1));
    const __m128 t3 = _mm_shuffle_ps(halves, halves, _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_ps(p0, _mm_add_ps(t0, t2));
    _mm_storeu_ps(p1, _mm_sub_ps(t0, t2));
    _mm_storeu_ps(p2, _mm_add_ps(t1, t3));
    _mm_storeu_ps(p3, _mm_sub_ps(t1, t3));
  }
}
#endif

// Four parts of `quarter` points each, starting at a, with block twiddle u. With kUpperZero the
// last two parts are taken as +0 without being read (they may hold anything); the sums with them
// are still computed, so signed zeros come out as the full step gives them.
template <bool kUpperZero = false>
void radix4Block(float* a, int32_t quarter, Complex u, int32_t direction) {
  const Complex u2 = times(u, u);
  const Complex u3 = times(u2, u);
  const bool trivial = u.re == 1.0f && u.im == 0.0f;
#if defined(__SSE2__)
  if (quarter % 2 == 0) {
    radix4BlockPairs<kUpperZero>(a, quarter, u, u2, u3, trivial, direction);
    return;
  }
#endif
  for (int32_t j = 0; j < quarter; ++j) {
    float* p0 = a + 2 * j;
    float* p1 = p0 + 2 * quarter;
    float* p2 = p1 + 2 * quarter;
    float* p3 = p2 + 2 * quarter;
    Complex x1{p1[0], p1[1]};
    Complex x2 = kUpperZero ? Complex{0.0f, 0.0f} : Complex{p2[0], p2[1]};
    Complex x3 = kUpperZero ? Complex{0.0f, 0.0f} : Complex{p3[0], p3[1]};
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
void radix2Blocks(float* a, int32_t from, int32_t to, const float* twiddles, int32_t direction) {
  for (int32_t b = from; b < to; ++b) {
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

#if defined(__SSE2__)
// Four complex values, one per lane (fft_lanes::Quad). Every operation below is the scalar one of
// the same name, lane by lane.
using fft_lanes::Quad;

Quad timesQuad(Quad a, Quad b) {
  return {_mm_sub_ps(_mm_mul_ps(a.re, b.re), _mm_mul_ps(a.im, b.im)),
          _mm_add_ps(_mm_mul_ps(a.re, b.im), _mm_mul_ps(a.im, b.re))};
}

__m128 negated(__m128 x) { return _mm_xor_ps(x, _mm_set1_ps(-0.0f)); }

// The block twiddles of blocks b .. b + 3 as blockTwiddle gives them (block 0's is 1 + 0i).
Quad blockTwiddles(const float* twiddles, int32_t b, int32_t direction) {
  const __m128 lo = _mm_loadu_ps(twiddles + 2 * b);
  const __m128 hi = _mm_loadu_ps(twiddles + 2 * b + 4);
  const __m128 im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
  Quad u{_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)), direction >= 0 ? im : negated(im)};
  if (b == 0) {
    u.re = _mm_move_ss(u.re, _mm_set_ss(1.0f));
    u.im = _mm_move_ss(u.im, _mm_setzero_ps());
  }
  return u;
}

// Four interleaved complex values in r0..r3 (two each) become Quads: rows in, columns out.
void toQuads(__m128 r0, __m128 r1, __m128 r2, __m128 r3, Quad& first, Quad& second) {
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  first = {r0, r1};
  second = {r2, r3};
}

void fromQuads(Quad first, Quad second, float* d0, float* d1, float* d2, float* d3) {
  __m128 r0 = first.re, r1 = first.im, r2 = second.re, r3 = second.im;
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  _mm_storeu_ps(d0, r0);
  _mm_storeu_ps(d1, r1);
  _mm_storeu_ps(d2, r2);
  _mm_storeu_ps(d3, r3);
}

// The radix-4 step of four blocks side by side: x1..x3 are multiplied by u, u², u³ except in the
// lanes whose u is exactly 1 (as the scalar step skips them), then combined as radix4Block does.
[[gnu::always_inline]] inline void radix4Quads(Quad& x0, Quad& x1, Quad& x2, Quad& x3, Quad u,
                                               int32_t direction) {
  const Quad u2 = timesQuad(u, u);
  const Quad u3 = timesQuad(u2, u);
  const __m128 trivial = _mm_and_ps(_mm_cmpeq_ps(u.re, _mm_set1_ps(1.0f)),
                                    _mm_cmpeq_ps(u.im, _mm_setzero_ps()));
  Quad y1 = timesQuad(u, x1);
  Quad y2 = timesQuad(u2, x2);
  Quad y3 = timesQuad(u3, x3);
  if (_mm_movemask_ps(trivial) != 0) {
    y1 = {select(trivial, x1.re, y1.re), select(trivial, x1.im, y1.im)};
    y2 = {select(trivial, x2.re, y2.re), select(trivial, x2.im, y2.im)};
    y3 = {select(trivial, x3.re, y3.re), select(trivial, x3.im, y3.im)};
  }
  const Quad t0{_mm_add_ps(x0.re, y2.re), _mm_add_ps(x0.im, y2.im)};
  const Quad t1{_mm_sub_ps(x0.re, y2.re), _mm_sub_ps(x0.im, y2.im)};
  const Quad t2{_mm_add_ps(y1.re, y3.re), _mm_add_ps(y1.im, y3.im)};
  const Quad t3 = direction >= 0 ? Quad{_mm_sub_ps(y3.im, y1.im), _mm_sub_ps(y1.re, y3.re)}
                                 : Quad{_mm_sub_ps(y1.im, y3.im), _mm_sub_ps(y3.re, y1.re)};
  x0 = {_mm_add_ps(t0.re, t2.re), _mm_add_ps(t0.im, t2.im)};
  x1 = {_mm_sub_ps(t0.re, t2.re), _mm_sub_ps(t0.im, t2.im)};
  x2 = {_mm_add_ps(t1.re, t3.re), _mm_add_ps(t1.im, t3.im)};
  x3 = {_mm_sub_ps(t1.re, t3.re), _mm_sub_ps(t1.im, t3.im)};
}

// A radix-4 level of parts of one point (blocks of 8 floats), four blocks at a time.
void radix4LevelOfOnes(float* a, int32_t blocks, const float* twiddles, int32_t direction) {
  for (int32_t b = 0; b < blocks; b += 4) {
    float* p = a + 8 * b;
    Quad x0, x1, x2, x3;
    toQuads(_mm_loadu_ps(p), _mm_loadu_ps(p + 8), _mm_loadu_ps(p + 16), _mm_loadu_ps(p + 24), x0,
            x1);
    toQuads(_mm_loadu_ps(p + 4), _mm_loadu_ps(p + 12), _mm_loadu_ps(p + 20),
            _mm_loadu_ps(p + 28), x2, x3);
    const Quad u = blockTwiddles(twiddles, b, direction);
    radix4Quads(x0, x1, x2, x3, u, direction);
    fromQuads(x0, x1, p, p + 8, p + 16, p + 24);
    fromQuads(x2, x3, p + 4, p + 12, p + 20, p + 28);
  }
}

// A radix-4 level of parts of two points (blocks of 16 floats), four blocks at a time: the
// points j = 0 and j = 1 of every part are two independent steps with the same twiddles.
void radix4LevelOfTwos(float* a, int32_t blocks, const float* twiddles, int32_t direction) {
  for (int32_t b = 0; b < blocks; b += 4) {
    float* p = a + 16 * b;
    Quad x[4][2];  // part, point
    for (int32_t k = 0; k < 4; ++k) {
      float* q = p + 4 * k;
      toQuads(_mm_loadu_ps(q), _mm_loadu_ps(q + 16), _mm_loadu_ps(q + 32), _mm_loadu_ps(q + 48),
              x[k][0], x[k][1]);
    }
    const Quad u = blockTwiddles(twiddles, b, direction);
    for (int32_t j = 0; j < 2; ++j) radix4Quads(x[0][j], x[1][j], x[2][j], x[3][j], u, direction);
    for (int32_t k = 0; k < 4; ++k) {
      float* q = p + 4 * k;
      fromQuads(x[k][0], x[k][1], q, q + 16, q + 32, q + 48);
    }
  }
}

// The radix-2 level, blocks 4g .. 4g + 3 at a time for g > 0 (block twiddles q = 2g, 2g + 1, each
// used plain and turned by ±i); the first four blocks take the scalar path, whose entry 0 is
// exactly 1 + 0i in both directions.
void radix2Level(float* a, int32_t points, const float* twiddles, int32_t direction) {
  const int32_t blocks = points / 2;
  if (blocks % 4 != 0) {
    radix2Blocks(a, 0, blocks, twiddles, direction);
    return;
  }
  radix2Blocks(a, 0, 4, twiddles, direction);
  for (int32_t b = 4; b < blocks; b += 4) {
    float* p = a + 4 * b;
    Quad x0, x1;
    toQuads(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12), x0,
            x1);
    const __m128 t = _mm_loadu_ps(twiddles + b);  // entries b/2 and b/2 + 1
    const __m128 re = _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 im = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 even = _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, -1));
    // Forward: c = (re, im) for the even blocks and (-im, re) for the odd ones. Backward: the
    // conjugate (re, -im), turned to (-im, -re).
    const __m128 imF = select(even, im, re);
    const Quad c{select(even, re, negated(im)), direction >= 0 ? imF : negated(imF)};
    const Quad y = timesQuad(c, x1);
    x1 = {_mm_sub_ps(x0.re, y.re), _mm_sub_ps(x0.im, y.im)};
    x0 = {_mm_add_ps(x0.re, y.re), _mm_add_ps(x0.im, y.im)};
    fromQuads(x0, x1, p, p + 4, p + 8, p + 12);
  }
}
#else
void radix2Level(float* a, int32_t points, const float* twiddles, int32_t direction) {
  radix2Blocks(a, 0, points / 2, twiddles, direction);
}
#endif

// Z[k] = sum z[m]·e^(direction·2πimk/M), natural order in, bit-reversed order out. With
// upperHalfZero (points >= 4) the points from M/2 on are taken as +0 without being read.
void complexTransform(float* a, int32_t points, const float* twiddles, int32_t direction,
                      bool upperHalfZero = false) {
  int32_t blocks = 1;
  int32_t size = points;
  if (upperHalfZero) {
    // The first level's one block has the twiddle 1 + 0i and these zeros as its last two parts.
    radix4Block<true>(a, points / 4, blockTwiddle(twiddles, 0, direction), direction);
    blocks = 4;
    size = points / 4;
  }
  for (; size >= 4; size /= 4, blocks *= 4) {
#if defined(__SSE2__)
    // Parts of one or two points: four blocks side by side instead.
    if (size <= 8 && blocks >= 4) {
      if (size == 4) {
        radix4LevelOfOnes(a, blocks, twiddles, direction);
      } else {
        radix4LevelOfTwos(a, blocks, twiddles, direction);
      }
      continue;
    }
#endif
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
  if (bits > fft_steps::kReversedBits) fft_steps::fillReversalTable(bits, rev);
  fft_steps::reversePairs(a, bits, rev);
}

#if defined(__SSE2__)
using fft_lanes::mergeQuad;
using fft_lanes::splitQuad;

// Bins p .. p + 3 (lane i bin p + i) to jp, rising, and their partners (lane i bin q - i) to kp,
// which points at bin q - 3.
void storePairQuads(Quad j, Quad k, float* jp, float* kp) {
  _mm_storeu_ps(jp, _mm_unpacklo_ps(j.re, j.im));
  _mm_storeu_ps(jp + 4, _mm_unpackhi_ps(j.re, j.im));
  const __m128 kLow = _mm_unpackhi_ps(k.re, k.im);   // bins q - 2, q - 3
  const __m128 kHigh = _mm_unpacklo_ps(k.re, k.im);  // bins q, q - 1
  _mm_storeu_ps(kp, _mm_shuffle_ps(kLow, kLow, _MM_SHUFFLE(1, 0, 3, 2)));
  _mm_storeu_ps(kp + 4, _mm_shuffle_ps(kHigh, kHigh, _MM_SHUFFLE(1, 0, 3, 2)));
}

// Applies step to bins p, p + 1, p + 2, p + 3 from p = 1 while p + 3 < n/4 (the bins below n/4
// and their partners above never overlap); returns the first p left to the scalar loop. The
// cosine table must be read with stride 1.
template <void (*step)(Quad&, Quad&, __m128, __m128)>
int32_t pairQuads(float* a, int32_t n, const float* cosines, int32_t cosCount, int32_t stride) {
  if (stride != 1) return 1;
  int32_t p = 1;
  for (; p + 3 < n / 4; p += 4) {
    float* jp = a + 2 * p;            // bins p .. p + 3, rising
    float* kp = a + n - 2 * p - 6;    // bins q - 3 .. q, q = n/2 - p
    const __m128 j0 = _mm_loadu_ps(jp);
    const __m128 j1 = _mm_loadu_ps(jp + 4);
    const __m128 k0 = _mm_loadu_ps(kp);
    const __m128 k1 = _mm_loadu_ps(kp + 4);
    // Lane i holds bin p + i and its partner q - i.
    Quad j{_mm_shuffle_ps(j0, j1, _MM_SHUFFLE(2, 0, 2, 0)),
           _mm_shuffle_ps(j0, j1, _MM_SHUFFLE(3, 1, 3, 1))};
    Quad k{_mm_shuffle_ps(k1, k0, _MM_SHUFFLE(0, 2, 0, 2)),
           _mm_shuffle_ps(k1, k0, _MM_SHUFFLE(1, 3, 1, 3))};
    const __m128 halfCos = _mm_loadu_ps(cosines + p);
    const __m128 sines = _mm_loadu_ps(cosines + cosCount - p - 3);
    step(j, k, halfCos, _mm_shuffle_ps(sines, sines, _MM_SHUFFLE(0, 1, 2, 3)));
    storePairQuads(j, k, jp, kp);
  }
  return p;
}

// Complex values at points r0 .. r3 of a as a Quad (lane i from point ri).
Quad gatherQuad(const float* a, int32_t r0, int32_t r1, int32_t r2, int32_t r3) {
  const __m64* pairs = reinterpret_cast<const __m64*>(a);
  const __m128 lo = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pairs + r0), pairs + r1);
  const __m128 hi = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pairs + r2), pairs + r3);
  return {_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)),
          _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))};
}
#endif

// Index m of a transform of 2^bits points in bit-reversed order (bits up to kReversedBits).
inline int32_t reversed(int32_t m, int32_t bits) {
  return fft_steps::kBitReversal.at[m] >> (fft_steps::kReversedBits - bits);
}

// The inverse's first step: bins in natural order to the half-size complex spectrum.
void mergeBins(float* data, int32_t n, const float* cosines, int32_t cosCount, int32_t stride) {
  fft_steps::mergeEnds(data);
  int32_t p = 1;
#if defined(__SSE2__)
  p = pairQuads<mergeQuad>(data, n, cosines, cosCount, stride);
#endif
  for (; p < n / 4; ++p) {
    fft_steps::mergePair(data, 2 * p, n - 2 * p, cosines[stride * p],
                         cosines[cosCount - stride * p]);
  }
}

// fft_steps::splitPair for bins first .. end - 1, read from their bit-reversed places in `from`.
[[gnu::always_inline]] inline void splitReversedBins(const float* from, float* to, int32_t n,
                                                     int32_t bits, int32_t first, int32_t end,
                                                     const float* cosines, int32_t cosCount,
                                                     int32_t stride) {
  for (int32_t p = first; p < end; ++p) {
    const int32_t j = 2 * reversed(p, bits);
    const int32_t k = 2 * reversed(n / 2 - p, bits);
    to[2 * p] = from[j];
    to[2 * p + 1] = from[j + 1];
    to[n - 2 * p] = from[k];
    to[n - 2 * p + 1] = from[k + 1];
    fft_steps::splitPair(to, 2 * p, n - 2 * p, cosines[stride * p],
                         cosines[cosCount - stride * p]);
  }
}

// The forward transform's last step straight from the complex transform's bit-reversed output
// in `from` to natural order in `to` (n floats each, apart): every bin pair is read from its
// reversed place and split as in place after the reordering; the lone middle bin is copied.
void splitFromReversed(const float* from, float* to, int32_t n, const float* cosines,
                       int32_t cosCount, int32_t stride) {
  const int32_t points = n / 2;
  const int32_t bits = fft_steps::bitsOf(points);
  to[0] = from[0];
  to[1] = from[1];
  if (n >= 4) {
    const int32_t middle = 2 * reversed(points / 2, bits);
    to[points] = from[middle];
    to[points + 1] = from[middle + 1];
  }
  int32_t p = 1;
#if defined(__SSE2__)
  if (stride == 1 && n >= 32) {
    splitReversedBins(from, to, n, bits, 1, 4, cosines, cosCount, stride);
    // p a multiple of 4: the reversed places of p + 1, p + 2, p + 3 are those of p plus M/2, M/4
    // and 3M/4, and likewise from q - 4 for the partners q - 1 .. q - 3.
    const int32_t halfM = points / 2;
    const int32_t quarterM = points / 4;
    int32_t partner = reversed(points - 4, bits);  // the place of q = M - p
    for (p = 4; p + 3 < n / 4; p += 4) {
      const int32_t r = reversed(p, bits);
      const int32_t below = reversed(points - p - 4, bits);  // the place of q - 4
      Quad j = gatherQuad(from, r, r + halfM, r + quarterM, r + halfM + quarterM);
      Quad k = gatherQuad(from, partner, below + halfM + quarterM, below + quarterM, below + halfM);
      partner = below;
      const __m128 halfCos = _mm_loadu_ps(cosines + p);
      const __m128 sines = _mm_loadu_ps(cosines + cosCount - p - 3);
      splitQuad(j, k, halfCos, _mm_shuffle_ps(sines, sines, _MM_SHUFFLE(0, 1, 2, 3)));
      storePairQuads(j, k, to + 2 * p, to + n - 2 * p - 6);
    }
  }
#endif
  splitReversedBins(from, to, n, bits, p, n / 4, cosines, cosCount, stride);
  fft_steps::splitEnds(to);
}

#if defined(__SSE2__)
// Complex values m .. m + 3 (m a multiple of 4, 2^bits >= 4 points) in natural order from the
// bit-reversed `from`, two to a register: their places are m's plus 0, M/2, M/4 and 3M/4.
[[gnu::always_inline]] inline void gatherFour(const float* from, int32_t m, int32_t bits,
                                              __m128& low, __m128& high) {
  const __m64* pairs = reinterpret_cast<const __m64*>(from);
  const int32_t r = reversed(m, bits);
  const int32_t halfM = int32_t{1} << (bits - 1);
  const int32_t quarterM = halfM / 2;
  low = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pairs + r), pairs + r + halfM);
  high = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pairs + r + quarterM),
                      pairs + r + halfM + quarterM);
}
#endif

// Natural order from the bit-reversed `from` into `to` for the first `keep` floats (keep even),
// each times scale as the in-place scaling after the reordering would give it, then +0 up to
// float `points` (the middle of the n = 2·points floats; the rest of `to` is not written).
void gatherScaled(const float* from, float* to, int32_t points, float scale, int32_t keep) {
  const int32_t bits = fft_steps::bitsOf(points);
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128 factor = _mm_set1_ps(scale);
  for (; i + 8 <= keep; i += 8) {
    __m128 low, high;
    gatherFour(from, i / 2, bits, low, high);
    _mm_storeu_ps(to + i, _mm_mul_ps(low, factor));
    _mm_storeu_ps(to + i + 4, _mm_mul_ps(high, factor));
  }
#endif
  for (; i < keep; i += 2) {
    const int32_t r = 2 * reversed(i / 2, bits);
    to[i] = from[r] * scale;
    to[i + 1] = from[r + 1] * scale;
  }
  for (; i < points; ++i) to[i] = 0.0f;
}

// out[i] = x[i]·factor[i] for i < count, x in natural order read from the bit-reversed `from`:
// the products that the multiplication after the reordering would give.
void gatherTimes(const float* from, const float* factor, float* out, int32_t points,
                 int32_t count) {
  const int32_t bits = fft_steps::bitsOf(points);
  int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= count; i += 8) {
    __m128 low, high;
    gatherFour(from, i / 2, bits, low, high);
    _mm_storeu_ps(out + i, _mm_mul_ps(low, _mm_loadu_ps(factor + i)));
    _mm_storeu_ps(out + i + 4, _mm_mul_ps(high, _mm_loadu_ps(factor + i + 4)));
  }
#endif
  for (; i < count; ++i) out[i] = from[2 * reversed(i / 2, bits) + i % 2] * factor[i];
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
    int32_t p = 1;
#if defined(__SSE2__)
    p = pairQuads<splitQuad>(data, n, cosines, cosCount, stride);
#endif
    for (; p < n / 4; ++p) {
      fft_steps::splitPair(data, 2 * p, n - 2 * p, cosines[stride * p],
                           cosines[cosCount - stride * p]);
    }
    fft_steps::splitEnds(data);
  } else {
    mergeBins(data, n, cosines, cosCount, stride);
    complexTransform(data, points, twiddles, -1);
    reorder(data, points, work);
  }
}

void SpectralAnalyser::realFftInto(int32_t n, float* from, float* to, const int32_t* work,
                                   const float* tables) {
  const int32_t cosCount = work[1];
  complexTransform(from, n / 2, tables, +1);
  splitFromReversed(from, to, n, tables + work[0], cosCount, n >= 4 ? 4 * cosCount / n : 0);
}

void SpectralAnalyser::inverseRealFftTimes(int32_t n, float* data, const float* factor,
                                           float* out, int32_t count, const int32_t* work,
                                           const float* tables) {
  const int32_t cosCount = work[1];
  mergeBins(data, n, tables + work[0], cosCount, n >= 4 ? 4 * cosCount / n : 0);
  complexTransform(data, n / 2, tables, -1);
  gatherTimes(data, factor, out, n / 2, count);
}

void SpectralAnalyser::constrainSpectrum(int32_t n, float* data, float scale, int32_t keep,
                                         float* scratch, const int32_t* work,
                                         const float* tables) {
  const int32_t points = n / 2;
  const float* twiddles = tables;
  const float* cosines = tables + work[0];
  const int32_t cosCount = work[1];
  const int32_t stride = 4 * cosCount / n;
  // The inverse, its reordering done by the gather; the forward, its reordering done by the
  // split. Only the places of values change; every operation is the plain path's.
  mergeBins(data, n, cosines, cosCount, stride);
  complexTransform(data, points, twiddles, -1);
  gatherScaled(data, scratch, points, scale, keep);
  complexTransform(scratch, points, twiddles, +1, true);
  splitFromReversed(scratch, data, n, cosines, cosCount, stride);
}
