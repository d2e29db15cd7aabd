#include "noise_estimate.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/number_formats.h"
#include "spectral_analyser.h"

NoiseEstimate::NoiseEstimate() { SpectralAnalyser::initNoiseEstimate(*this); }

void SpectralAnalyser::initNoiseEstimate(NoiseEstimate& estimate) {
  for (int32_t k = 0; k < NoiseEstimate::kBins; ++k) {
    estimate.afNoiseFloor[k] = 0.0f;
    estimate.aiBelowFloorCount[k] = 0;
    estimate.afBelowFloorPeak[k] = 0.0f;
  }
  for (float& gain : estimate.afGain) gain = 0.5f;
  estimate.iOverSubtraction = 0;
  estimate.iLastWindowTime = -1;
  estimate.pCurrent = nullptr;
  estimate.pNext = nullptr;
  estimate.iLearnTime = -160;
  estimate.iNoiseLevel = 0;
}

namespace {

// Bin k's below-floor bookkeeping for magnitude m: whether the bin is below its floor. A run
// longer than the reset count lowers the floor to the run's largest magnitude.
bool trackBelowFloor(NoiseEstimate& estimate, int32_t k, float m, const FloorGainRun& run) {
  float& floor = estimate.afNoiseFloor[k];
  int32_t& count = estimate.aiBelowFloorCount[k];
  if (floor <= m) {
    count = 0;
    return false;
  }
  ++count;
  if (run.restartRuns) count = 0;
  float& peak = estimate.afBelowFloorPeak[k];
  if (count == 1 || peak < m) peak = m;
  if (count > run.resetCount) {
    floor = peak;
    count = 0;
  }
  return true;
}

#if defined(__SSE2__)
// Bins k .. k + 3. Each lane does the plain loop's operations in its order: the magnitude as
// max(1, sqrt(re·re + im·im)) (maxps(1, x) returns x unless 1 > x, as std::max(x, 1) does, NaN
// included); then the bookkeeping per bin in bin order; then 1 - α·floor / (128·m), maxps(g, 0)
// for bins below their floor (std::max(0, g): +0 for NaN and for -0), min(1, max(0, g)) as
// std::clamp in echo mode, and (old gain + g) / 2.
void fourFloorGains(NoiseEstimate& estimate, const float* spectrum, int32_t k,
                    const FloorGainRun& run, float* rawGain) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 zero = _mm_setzero_ps();
  const __m128 low = _mm_loadu_ps(spectrum + 2 * k);
  const __m128 high = _mm_loadu_ps(spectrum + 2 * k + 4);
  const __m128 re = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 im = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
  const __m128 m =
      _mm_max_ps(one, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im))));
  float magnitudes[4];
  int32_t below[4];
  _mm_storeu_ps(magnitudes, m);
  for (int32_t lane = 0; lane < 4; ++lane) {
    below[lane] = trackBelowFloor(estimate, k + lane, magnitudes[lane], run) ? -1 : 0;
  }
  const __m128 floor = _mm_loadu_ps(estimate.afNoiseFloor + k);
  const __m128 share = _mm_div_ps(_mm_mul_ps(_mm_set1_ps(run.alpha), floor),
                                  _mm_mul_ps(_mm_set1_ps(kQ7OneF), m));
  __m128 g = _mm_sub_ps(one, share);
  const __m128 isBelow = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(below)));
  g = _mm_or_ps(_mm_and_ps(isBelow, _mm_max_ps(g, zero)), _mm_andnot_ps(isBelow, g));
  if (run.echoMode) g = _mm_min_ps(one, _mm_max_ps(zero, g));
  const __m128 oldLow = _mm_loadu_ps(estimate.afGain + 2 * k);
  const __m128 oldHigh = _mm_loadu_ps(estimate.afGain + 2 * k + 4);
  const __m128 old = _mm_shuffle_ps(oldLow, oldHigh, _MM_SHUFFLE(2, 0, 2, 0));
  _mm_storeu_ps(rawGain + k, _mm_div_ps(_mm_add_ps(old, g), _mm_set1_ps(2.0f)));
}
#endif

}  // namespace

void plainFloorGains(NoiseEstimate& estimate, const float* spectrum, int32_t firstBin,
                     int32_t endBin, const FloorGainRun& run, float* rawGain) {
  for (int32_t k = firstBin; k < endBin; ++k) {
    const float re = spectrum[2 * k];
    const float im = spectrum[2 * k + 1];
    const float m = std::max(std::sqrt(re * re + im * im), 1.0f);
    const bool below = trackBelowFloor(estimate, k, m, run);
    float g = 1.0f - run.alpha * estimate.afNoiseFloor[k] / (kQ7OneF * m);
    if (below) g = std::max(0.0f, g);
    if (run.echoMode) g = std::clamp(g, 0.0f, 1.0f);
    rawGain[k] = (estimate.afGain[2 * k] + g) / 2.0f;
  }
}

void floorGains(NoiseEstimate& estimate, const float* spectrum, int32_t n, const FloorGainRun& run,
                float* rawGain) {
  int32_t k = 1;
#if defined(__SSE2__)
  for (; k + 4 <= n / 2; k += 4) fourFloorGains(estimate, spectrum, k, run, rawGain);
#endif
  plainFloorGains(estimate, spectrum, k, n / 2, run, rawGain);
}
