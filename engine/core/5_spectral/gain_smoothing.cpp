// Smoothing of a window's raw per-bin gains across frequency, applied to its packed spectrum.
#include "gain_smoothing.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)
// Four smoothed gains g into gain[0], gain[2], gain[4], gain[6] (the odd entries stay as they
// are), and spectrum[2k] and spectrum[2k + 1] each multiplied by g[k].
void scaleFourPairs(float* gain, float* spectrum, __m128 g) {
  float lanes[4];
  _mm_storeu_ps(lanes, g);
  for (int32_t lane = 0; lane < 4; ++lane) gain[2 * lane] = lanes[lane];
  _mm_storeu_ps(spectrum, _mm_mul_ps(_mm_loadu_ps(spectrum), _mm_unpacklo_ps(g, g)));
  _mm_storeu_ps(spectrum + 4, _mm_mul_ps(_mm_loadu_ps(spectrum + 4), _mm_unpackhi_ps(g, g)));
}

void scaleEightPairs(float* gain, float* spectrum, __m128 low, __m128 high) {
  scaleFourPairs(gain, spectrum, low);
  scaleFourPairs(gain + 8, spectrum + 8, high);
}

// Sum of the W raw gains from raw on, in each of four lanes (lane L starts at raw + L): from 0.0f,
// one gain after the other, as the plain loop adds them. W is fixed, so the sum unrolls.
template <int32_t W>
[[gnu::always_inline]] inline __m128 sumOfRawGains(const float* raw) {
  __m128 sum = _mm_setzero_ps();
#pragma GCC unroll 16
  for (int32_t i = 0; i < W; ++i) sum = _mm_add_ps(sum, _mm_loadu_ps(raw + i));
  return sum;
}

// The smoothed gains of elements j = W + 1, W + 3, ... while whole lanes fit: each lane adds its W
// raw gains in the same order from 0.0f as the plain loop and divides the same way, so every gain
// comes out bit for bit equal. Each gain scales its element pair, which the unpacked lanes cover.
// Returns the first element left to the plain loop.
template <int32_t W>
int32_t smoothGainsInLanes(const float* rawGain, float* gain, float* spectrum, int32_t n) {
  const __m128 width = _mm_set1_ps(static_cast<float>(W));
  int32_t j = W + 1;
  for (; j + 14 < n - W; j += 16) {
    const float* raw = rawGain + (j - (W - 1)) / 2;
    const __m128 low = sumOfRawGains<W>(raw);
    const __m128 high = sumOfRawGains<W>(raw + 4);
    scaleEightPairs(gain + j, spectrum + j, _mm_div_ps(low, width), _mm_div_ps(high, width));
  }
  for (; j + 6 < n - W; j += 8) {
    const float* raw = rawGain + (j - (W - 1)) / 2;
    scaleFourPairs(gain + j, spectrum + j, _mm_div_ps(sumOfRawGains<W>(raw), width));
  }
  return j;
}
#endif

// The plain loop from element j on. Inlined, so that a fixed width unrolls the sums.
[[gnu::always_inline]] inline void smoothGainsFrom(int32_t j, const float* rawGain, int32_t n,
                                                   int32_t w, float* gain, float* spectrum) {
  for (; j < n - w; j += 2) {
    float sum = 0.0f;
    for (int32_t i = j - (w - 1); i <= j + (w - 1); i += 2) sum += rawGain[i / 2];
    gain[j] = sum / static_cast<float>(w);
    spectrum[j] *= gain[j];
    spectrum[j + 1] *= gain[j];
  }
}

// The low end includes element 1 (the Nyquist term of the packed layout). The high end starts
// at element n - w, which the last smoothed bin has already scaled once. Inlined, so that a
// fixed width unrolls the loops.
[[gnu::always_inline]] inline void smoothEnds(int32_t n, int32_t w, float* gain, float* spectrum) {
  const float low = gain[w + 1];
  const float high = gain[n - w - 1];
  for (int32_t i = 0; i <= w; ++i) spectrum[i] *= low;
  for (int32_t i = n - w; i < n; ++i) spectrum[i] *= high;
  for (int32_t j = 2; j <= w - 1; j += 2) gain[j] = low;
  for (int32_t j = n - w + 1; j <= n - 2; j += 2) gain[j] = high;
}

#if defined(__SSE2__)
// The lanes, then the plain loop's remainder and the ends, all with the width W.
template <int32_t W>
void smoothGainsOfWidth(const float* rawGain, int32_t n, float* gain, float* spectrum) {
  const int32_t j = smoothGainsInLanes<W>(rawGain, gain, spectrum, n);
  smoothGainsFrom(j, rawGain, n, W, gain, spectrum);
  smoothEnds(n, W, gain, spectrum);
}
#endif

}  // namespace

void smoothGains(const float* rawGain, int32_t n, int32_t w, float* gain, float* spectrum) {
#if defined(__SSE2__)
  if (w == 7) {
    smoothGainsOfWidth<7>(rawGain, n, gain, spectrum);
    return;
  }
  if (w == 15) {
    smoothGainsOfWidth<15>(rawGain, n, gain, spectrum);
    return;
  }
#endif
  plainSmoothGains(rawGain, n, w, gain, spectrum);
}

void plainSmoothGains(const float* rawGain, int32_t n, int32_t w, float* gain, float* spectrum) {
  smoothGainsFrom(w + 1, rawGain, n, w, gain, spectrum);
  smoothEnds(n, w, gain, spectrum);
}
