// The real transforms' split and merge steps (fft_steps::splitPair and mergePair) on four bins at
// once: lane i holds a bin of the j side and its partner on the k side, and every lane does the
// scalar step's operations in the scalar order, so the results are the scalar ones bit for bit.
#pragma once

#if defined(__SSE2__)
#include <xmmintrin.h>

namespace fft_lanes {

// Four complex values, one per lane, real and imaginary parts apart.
struct Quad {
  __m128 re;
  __m128 im;
};

// fft_steps::splitPair, lane by lane.
inline void splitQuad(Quad& j, Quad& k, __m128 halfCos, __m128 halfSin) {
  const __m128 sumRe = _mm_add_ps(j.re, k.re);
  const __m128 sumIm = _mm_sub_ps(j.im, k.im);
  const __m128 difRe = _mm_sub_ps(j.re, k.re);
  const __m128 difIm = _mm_add_ps(j.im, k.im);
  const __m128 wOddRe = _mm_add_ps(_mm_mul_ps(halfCos, difIm), _mm_mul_ps(halfSin, difRe));
  const __m128 wOddIm = _mm_sub_ps(_mm_mul_ps(halfSin, difIm), _mm_mul_ps(halfCos, difRe));
  const __m128 evenRe = _mm_mul_ps(_mm_set1_ps(0.5f), sumRe);
  const __m128 evenIm = _mm_mul_ps(_mm_set1_ps(0.5f), sumIm);
  j = {_mm_add_ps(evenRe, wOddRe), _mm_add_ps(evenIm, wOddIm)};
  k = {_mm_sub_ps(evenRe, wOddRe), _mm_sub_ps(wOddIm, evenIm)};
}

// fft_steps::mergePair, lane by lane.
inline void mergeQuad(Quad& j, Quad& k, __m128 halfCos, __m128 halfSin) {
  const __m128 sumRe = _mm_add_ps(j.re, k.re);
  const __m128 sumIm = _mm_sub_ps(j.im, k.im);
  const __m128 difRe = _mm_sub_ps(j.re, k.re);
  const __m128 difIm = _mm_add_ps(j.im, k.im);
  const __m128 iOddRe = _mm_sub_ps(_mm_mul_ps(halfSin, difRe), _mm_mul_ps(halfCos, difIm));
  const __m128 iOddIm = _mm_add_ps(_mm_mul_ps(halfCos, difRe), _mm_mul_ps(halfSin, difIm));
  const __m128 evenRe = _mm_mul_ps(_mm_set1_ps(0.5f), sumRe);
  const __m128 evenIm = _mm_mul_ps(_mm_set1_ps(0.5f), sumIm);
  j = {_mm_add_ps(evenRe, iOddRe), _mm_add_ps(evenIm, iOddIm)};
  k = {_mm_sub_ps(evenRe, iOddRe), _mm_sub_ps(iOddIm, evenIm)};
}

}  // namespace fft_lanes
#endif
