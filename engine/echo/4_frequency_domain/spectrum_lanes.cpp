// SSE2 lanes over bins (the filter outputs) or over partitions (the per-partition sums). Lanes
// over partitions keep each partition's sum a plain sequential sum: four partitions' runs of four
// floats are transposed so that lane p adds partition p's floats one after another.
#include "engine/echo/4_frequency_domain/spectrum_lanes.h"

#include "engine/echo/echo_numbers.h"
#include "engine/core/5_spectral/fft_setup.h"
#include "engine/core/5_spectral/spectral_analyser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace spectrum_lanes {

namespace {

#if defined(__SSE2__)
// The real parts and the imaginary parts of four complex bins held in two registers.
inline __m128 realParts(__m128 a, __m128 b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); }
inline __m128 imaginaryParts(__m128 a, __m128 b) {
  return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

// Four floats from each of four partitions, transposed: row i holds float i of partitions 0-3.
struct Rows {
  __m128 r0, r1, r2, r3;
};
inline Rows transposedRows(const float* const* w, int32_t j) {
  Rows r{_mm_loadu_ps(w[0] + j), _mm_loadu_ps(w[1] + j), _mm_loadu_ps(w[2] + j),
         _mm_loadu_ps(w[3] + j)};
  _MM_TRANSPOSE4_PS(r.r0, r.r1, r.r2, r.r3);
  return r;
}
#endif

}  // namespace

void HopRange::add(float v) {
  fMax = std::max(fMax, v);
  fMin = std::min(fMin, v);
}

namespace {

#if !defined(__SSE2__)
void plainHopErrors(const int16_t* near, const float* echo, int32_t n, float* error,
                    HopRange* nearRange, HopRange& echoRange, HopRange& errorRange) {
  for (int32_t i = 0; i < n; ++i) {
    const float d = static_cast<float>(near[i]);
    error[i] = d - echo[i];
    if (nearRange != nullptr) nearRange->add(d);
    echoRange.add(echo[i]);
    errorRange.add(error[i]);
  }
}
#endif

#if defined(__SSE2__)
// Lane-wise bounds: _mm_max_ps(v, m) is std::max(m, v) (a NaN v keeps m), so each lane holds
// its own samples' bounds and the lanes combine in any order, except that among equal values
// the walk keeps the first: only zeros of both signs tell such values apart.
struct LaneRange {
  __m128 max = _mm_set1_ps(-2147483648.0f);
  __m128 min = _mm_set1_ps(2147483648.0f);
  void add(__m128 v) {
    max = _mm_max_ps(v, max);
    min = _mm_min_ps(v, min);
  }
  void mergeInto(HopRange& r) const {
    float hi[4], lo[4];
    _mm_storeu_ps(hi, max);
    _mm_storeu_ps(lo, min);
    for (int32_t k = 0; k < 4; ++k) {
      r.fMax = std::max(r.fMax, hi[k]);
      r.fMin = std::min(r.fMin, lo[k]);
    }
  }
};
#endif

}  // namespace

// The near samples are whole numbers and never -0, nor is a whole number minus anything (x - x
// is +0): only the echo can hold zeros of both signs, and only then may the lanes differ.
void hopErrors(const int16_t* near, const float* echo, int32_t n, float* error, HopRange* nearRange,
               HopRange& echoRange, HopRange& errorRange) {
#if defined(__SSE2__)
  const HopRange echoStart = echoRange;
  LaneRange nearLanes, echoLanes, errorLanes;
  const __m128i negativeZero = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
  __m128i negativeZeros = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // int16 to int32 by sign extension, then exactly to float.
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(near + i));
    const __m128 d = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16));
    const __m128 e = _mm_loadu_ps(echo + i);
    const __m128 r = _mm_sub_ps(d, e);
    _mm_storeu_ps(error + i, r);
    nearLanes.add(d);
    echoLanes.add(e);
    errorLanes.add(r);
    negativeZeros = _mm_or_si128(negativeZeros, _mm_cmpeq_epi32(_mm_castps_si128(e), negativeZero));
  }
  bool negativeZeroSeen = _mm_movemask_epi8(negativeZeros) != 0;
  for (; i < n; ++i) {
    const float d = static_cast<float>(near[i]);
    error[i] = d - echo[i];
    if (nearRange != nullptr) nearRange->add(d);
    echoRange.add(echo[i]);
    errorRange.add(error[i]);
    if (echo[i] == 0.0f && std::signbit(echo[i])) negativeZeroSeen = true;
  }
  if (nearRange != nullptr) nearLanes.mergeInto(*nearRange);
  errorLanes.mergeInto(errorRange);
  echoLanes.mergeInto(echoRange);
  if (!negativeZeroSeen || (echoRange.fMax != 0.0f && echoRange.fMin != 0.0f)) return;
  // A zero bound with a -0 among the samples: the walk in order settles its sign.
  echoRange = echoStart;
  for (i = 0; i < n; ++i) echoRange.add(echo[i]);
#else
  plainHopErrors(near, echo, n, error, nearRange, echoRange, errorRange);
#endif
}

void filterOutputs(const float* const* spectra, int32_t partitions, int32_t floats,
                   const float* foreground, const float* background, float* foregroundOut,
                   float* backgroundOut) {
  int32_t j = 0;
#if defined(__SSE2__)
  for (; j + 8 <= floats; j += 8) {
    __m128 re1 = _mm_setzero_ps(), im1 = _mm_setzero_ps();
    __m128 re2 = _mm_setzero_ps(), im2 = _mm_setzero_ps();
    for (int32_t p = 0; p < partitions; ++p) {
      const float* x = spectra[p] + j;
      const __m128 x0 = _mm_loadu_ps(x), x1 = _mm_loadu_ps(x + 4);
      const __m128 xr = realParts(x0, x1), xi = imaginaryParts(x0, x1);
      const float* f = foreground + p * floats + j;
      const __m128 f0 = _mm_loadu_ps(f), f1 = _mm_loadu_ps(f + 4);
      const __m128 fr = realParts(f0, f1), fi = imaginaryParts(f0, f1);
      re1 = _mm_add_ps(re1, _mm_sub_ps(_mm_mul_ps(xr, fr), _mm_mul_ps(xi, fi)));
      im1 = _mm_add_ps(im1, _mm_add_ps(_mm_mul_ps(xi, fr), _mm_mul_ps(xr, fi)));
      const float* b = background + p * floats + j;
      const __m128 b0 = _mm_loadu_ps(b), b1 = _mm_loadu_ps(b + 4);
      const __m128 br = realParts(b0, b1), bi = imaginaryParts(b0, b1);
      re2 = _mm_add_ps(re2, _mm_sub_ps(_mm_mul_ps(xr, br), _mm_mul_ps(xi, bi)));
      im2 = _mm_add_ps(im2, _mm_add_ps(_mm_mul_ps(xi, br), _mm_mul_ps(xr, bi)));
    }
    _mm_storeu_ps(foregroundOut + j, _mm_unpacklo_ps(re1, im1));
    _mm_storeu_ps(foregroundOut + j + 4, _mm_unpackhi_ps(re1, im1));
    _mm_storeu_ps(backgroundOut + j, _mm_unpacklo_ps(re2, im2));
    _mm_storeu_ps(backgroundOut + j + 4, _mm_unpackhi_ps(re2, im2));
  }
#endif
  for (; j < floats; j += 2) {
    float re1 = 0.0f, im1 = 0.0f, re2 = 0.0f, im2 = 0.0f;
    for (int32_t p = 0; p < partitions; ++p) {
      const float* x = spectra[p] + j;
      const float* f = foreground + p * floats + j;
      const float* b = background + p * floats + j;
      re1 += x[0] * f[0] - x[1] * f[1];
      im1 += x[1] * f[0] + x[0] * f[1];
      re2 += x[0] * b[0] - x[1] * b[1];
      im2 += x[1] * b[0] + x[0] * b[1];
    }
    foregroundOut[j] = re1;
    foregroundOut[j + 1] = im1;
    backgroundOut[j] = re2;
    backgroundOut[j + 1] = im2;
  }
}

void partitionEnergies(const float* filter, int32_t partitions, int32_t floats, float* energies) {
  int32_t p = 0;
#if defined(__SSE2__)
  for (; p + 4 <= partitions; p += 4) {
    const float* w[4] = {filter + p * floats, filter + (p + 1) * floats, filter + (p + 2) * floats,
                         filter + (p + 3) * floats};
    __m128 sum = _mm_setzero_ps();
    int32_t j = 0;
    for (; j + 4 <= floats; j += 4) {
      const Rows r = transposedRows(w, j);
      sum = _mm_add_ps(sum, _mm_mul_ps(r.r0, r.r0));
      sum = _mm_add_ps(sum, _mm_mul_ps(r.r1, r.r1));
      sum = _mm_add_ps(sum, _mm_mul_ps(r.r2, r.r2));
      sum = _mm_add_ps(sum, _mm_mul_ps(r.r3, r.r3));
    }
    _mm_storeu_ps(energies + p, sum);
    for (int32_t q = 0; q < 4; ++q) {
      for (int32_t k = j; k < floats; ++k) energies[p + q] += w[q][k] * w[q][k];
    }
  }
#endif
  for (; p < partitions; ++p) {
    const float* w = filter + p * floats;
    float energy = 0.0f;
    for (int32_t j = 0; j < floats; ++j) energy += w[j] * w[j];
    energies[p] = energy;
  }
}

void partitionMagnitudes(const float* filter, int32_t partitions, int32_t bins, float* sums) {
  const int32_t floats = 2 * bins;
  int32_t p = 0;
#if defined(__SSE2__)
  for (; p + 4 <= partitions; p += 4) {
    const float* w[4] = {filter + p * floats, filter + (p + 1) * floats, filter + (p + 2) * floats,
                         filter + (p + 3) * floats};
    __m128 sum = _mm_setzero_ps();
    int32_t j = 0;
    for (; j + 4 <= floats; j += 4) {
      // Rows: re and im of the first bin, re and im of the second.
      const Rows r = transposedRows(w, j);
      sum = _mm_add_ps(sum, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(r.r0, r.r0), _mm_mul_ps(r.r1, r.r1))));
      sum = _mm_add_ps(sum, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(r.r2, r.r2), _mm_mul_ps(r.r3, r.r3))));
    }
    _mm_storeu_ps(sums + p, sum);
    for (int32_t q = 0; q < 4; ++q) {
      for (int32_t k = j; k < floats; k += 2) {
        sums[p + q] += std::sqrt(w[q][k] * w[q][k] + w[q][k + 1] * w[q][k + 1]);
      }
    }
  }
#endif
  for (; p < partitions; ++p) {
    const float* w = filter + p * floats;
    float sum = 0.0f;
    for (int32_t b = 0; b < bins; ++b) sum += std::sqrt(w[2 * b] * w[2 * b] + w[2 * b + 1] * w[2 * b + 1]);
    sums[p] = sum;
  }
}

void limitSamples(const float* v, const int32_t* previous, int32_t n, int32_t* out) {
  int32_t i = 0;
#if defined(__SSE2__)
  // The clamp by max and min, the truncation by cvttps2dq (exact inside the limits), and a NaN,
  // which the max turns into the lower limit, made 0 as truncateToI32 makes it.
  const __m128 lo = _mm_set1_ps(-32767.0f), hi = _mm_set1_ps(32767.0f);
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_loadu_ps(v + i);
    __m128i t = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(x, lo), hi));
    t = _mm_and_si128(t, _mm_castps_si128(_mm_cmpord_ps(x, x)));
    if (previous != nullptr) {
      t = _mm_add_epi32(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + i)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), t);
  }
#endif
  for (; i < n; ++i) {
    out[i] = echo::truncateToI32(std::clamp(v[i], -32767.0f, 32767.0f)) + (previous != nullptr ? previous[i] : 0);
  }
}

bool addsNothing(const float* work, const float* w, int32_t n) {
  const auto bitsOf = [](float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  int32_t j = 0;
#if defined(__SSE2__)
  const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
  const __m128i negativeZero = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
  for (; j + 4 <= n; j += 4) {
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(work + j)), magnitude);
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j));
    const __m128i fine = _mm_andnot_si128(_mm_cmpeq_epi32(b, negativeZero),
                                          _mm_cmpeq_epi32(a, _mm_setzero_si128()));
    if (_mm_movemask_epi8(fine) != 0xFFFF) return false;
  }
#endif
  for (; j < n; ++j) {
    if ((bitsOf(work[j]) & 0x7fffffffu) != 0 || bitsOf(w[j]) == 0x80000000u) return false;
  }
  return true;
}

bool allZero(const float* v, int32_t n) {
  int32_t j = 0;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  for (; j + 4 <= n; j += 4) {
    if (_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(v + j), zero)) != 0xF) return false;
  }
#endif
  for (; j < n; ++j) {
    if (v[j] != 0.0f) return false;
  }
  return true;
}

bool silent(const int16_t* samples, int32_t n) {
  int32_t i = 0;
#if defined(__SSE2__)
  __m128i any = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)));
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) return false;
#endif
  for (; i < n; ++i) {
    if (samples[i] != 0) return false;
  }
  return true;
}

void transformSamples(SpectralAnalyser& analyser, FftSetup& setup, bool toWork,
                      const int16_t* samples, const float* silence, float* out) {
  if (!silent(samples, setup.iFrameLength)) {
    analyser.fftFromSamples(setup, toWork, samples, out);
    return;
  }
  const int32_t floats = setup.iFftSize + 2;
  std::memcpy(out, silence, sizeof(float) * floats);
  if (toWork) std::memcpy(analyser.afWork, silence, sizeof(float) * floats);
}

}  // namespace spectrum_lanes
