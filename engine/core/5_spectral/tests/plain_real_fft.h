// The radix-4 real transform one point and one block at a time, in the operation order that the
// faster forms in real_fft.cpp must repeat bit for bit (signed zeros included).
#pragma once

#include <cstdint>
#include <utility>

#include "engine/core/5_spectral/fft_steps.h"

namespace plain_real_fft {

// A complex value as two adjacent floats, the layout of the interleaved re, im arrays used here.
struct Complex {
  float re;
  float im;
};

// Complex product with its four products and two sums in this fixed order, since the faster forms
// must give the same rounding.
inline Complex times(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// Block 0 gets exactly 1 + 0i without reading the table; a negative direction uses the conjugate
// of block b's stored root.
inline Complex blockTwiddle(const float* twiddles, int32_t b, int32_t direction) {
  if (b == 0) return {1.0f, 0.0f};
  const float im = twiddles[2 * b + 1];
  return {twiddles[2 * b], direction >= 0 ? im : -im};
}

// One radix-4 butterfly over four quarters of `quarter` complex values: it twists the last three
// quarters by u, u² and u³, then writes the sums in bit-reversed quarter order.
inline void radix4Block(float* a, int32_t quarter, Complex u, int32_t direction) {
  const Complex u2 = times(u, u);
  const Complex u3 = times(u2, u);
  // A unit twiddle skips the products: multiplying (0, -0) by 1 + 0i gives (0, +0), which would
  // lose a signed zero.
  const bool trivial = u.re == 1.0f && u.im == 0.0f;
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
    // t3 is +i(x1 - x3) in the positive direction and -i(x1 - x3) in the negative one.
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

// Results come out in bit-reversed order; reorder must follow.
inline void complexTransform(float* a, int32_t points, const float* twiddles, int32_t direction) {
  int32_t blocks = 1;
  int32_t size = points;
  // Quarters the block size each pass. For 8 points, one block of 8 leaves size 2, so a radix-2
  // pass ends it; for 16, sizes 16 and 4 leave 1, so it stops early.
  for (; size >= 4; size /= 4, blocks *= 4) {
    for (int32_t b = 0; b < blocks; ++b) {
      radix4Block(a + 2 * b * size, size / 4, blockTwiddle(twiddles, b, direction), direction);
    }
  }
  if (size != 2) return;
  for (int32_t b = 0; b < points / 2; ++b) {
    Complex c = blockTwiddle(twiddles, b / 2, direction);
    // Odd pairs take their parent block's root turned by a quarter turn, ±i by direction.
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

// Bit-reversal permutation of complex values. Swapping only when k < r moves each pair once; with
// 8 points, 1 ↔ 4 and 3 ↔ 6.
inline void reorder(float* a, int32_t points) {
  const int32_t bits = fft_steps::bitsOf(points);
  for (int32_t k = 0; k < points; ++k) {
    int32_t r = 0;
    for (int32_t b = 0; b < bits; ++b) {
      if (k & (int32_t{1} << b)) r |= int32_t{1} << (bits - 1 - b);
    }
    if (k < r) {
      std::swap(a[2 * k], a[2 * r]);
      std::swap(a[2 * k + 1], a[2 * r + 1]);
    }
  }
}

// As SpectralAnalyser::realFft, with the same work area and tables.
inline void realFft(int32_t n, int32_t sign, float* data, const int32_t* work,
                    const float* tables) {
  const int32_t points = n / 2;
  const float* cosines = tables + work[0];
  const int32_t cosCount = work[1];
  // Pair p reads the cosine table stride·p from each end. If work[1] is 4 and n is 16, the stride
  // is 1. Below 4 values no pair runs, and the guard avoids dividing by n.
  const int32_t stride = n >= 4 ? 4 * cosCount / n : 0;
  if (sign >= 0) {
    complexTransform(data, points, tables, +1);
    reorder(data, points);
    for (int32_t p = 1; p < n / 4; ++p) {
      fft_steps::splitPair(data, 2 * p, n - 2 * p, cosines[stride * p],
                           cosines[cosCount - stride * p]);
    }
    fft_steps::splitEnds(data);
  } else {
    // The inverse runs the forward steps mirrored: ends, pairs, then the complex stage.
    fft_steps::mergeEnds(data);
    for (int32_t p = 1; p < n / 4; ++p) {
      fft_steps::mergePair(data, 2 * p, n - 2 * p, cosines[stride * p],
                           cosines[cosCount - stride * p]);
    }
    complexTransform(data, points, tables, -1);
    reorder(data, points);
  }
}

}  // namespace plain_real_fft
