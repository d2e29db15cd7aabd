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
// mask ? a : b, lane by lane, by bits (a NaN passes unchanged).
__m128 selectFloats(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// trackBelowFloor for bins k .. k + 3 at once, without a branch per bin: every lane takes the
// values the plain bookkeeping leaves (a bin touches only its own floor, count and peak, so the
// bins' order does not matter), and lanes it would leave alone are stored back unchanged.
// Returns the lanes below their floor (all bits set).
// - below: !(floor <= m), which cmpnle gives, NaN included;
// - the count: 0 above the floor, else one more (0 again when runs restart);
// - the peak: m where the count is 1 or peak < m (cmplt: false with a NaN, as `<`);
// - a count above the reset count puts the (new) peak into the floor and the count back to 0.
__m128 trackFourBelowFloor(NoiseEstimate& estimate, int32_t k, __m128 m, const FloorGainRun& run) {
  float* floorAt = estimate.afNoiseFloor + k;
  float* peakAt = estimate.afBelowFloorPeak + k;
  auto* countAt = reinterpret_cast<__m128i*>(estimate.aiBelowFloorCount + k);
  const __m128 floor = _mm_loadu_ps(floorAt);
  const __m128 below = _mm_cmpnle_ps(floor, m);
  const __m128i isBelow = _mm_castps_si128(below);
  const __m128i next = run.restartRuns
                           ? _mm_setzero_si128()
                           : _mm_sub_epi32(_mm_loadu_si128(countAt), _mm_set1_epi32(-1));
  const __m128i count = _mm_and_si128(isBelow, next);
  const __m128 oldPeak = _mm_loadu_ps(peakAt);
  const __m128 takeM = _mm_or_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(count, _mm_set1_epi32(1))),
                                 _mm_cmplt_ps(oldPeak, m));
  const __m128 peak = selectFloats(_mm_and_ps(below, takeM), m, oldPeak);
  const __m128i overLimit = _mm_cmpgt_epi32(count, _mm_set1_epi32(run.resetCount));
  const __m128i reset = _mm_and_si128(isBelow, overLimit);
  _mm_storeu_ps(peakAt, peak);
  _mm_storeu_ps(floorAt, selectFloats(_mm_castsi128_ps(reset), peak, floor));
  _mm_storeu_si128(countAt, _mm_andnot_si128(reset, count));
  return below;
}

// Bins k .. k + 3. Each lane does the plain loop's operations in its order: the magnitude as
// max(1, sqrt(re·re + im·im)) (maxps(1, x) returns x unless 1 > x, as std::max(x, 1) does, NaN
// included); then the bookkeeping; then 1 - α·floor / (128·m), maxps(g, 0) for bins below their
// floor (std::max(0, g): +0 for NaN and for -0), min(1, max(0, g)) as std::clamp in echo mode,
// and (old gain + g) / 2.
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
  const __m128 isBelow = trackFourBelowFloor(estimate, k, m, run);
  const __m128 floor = _mm_loadu_ps(estimate.afNoiseFloor + k);
  const __m128 share = _mm_div_ps(_mm_mul_ps(_mm_set1_ps(run.alpha), floor),
                                  _mm_mul_ps(_mm_set1_ps(kQ7OneF), m));
  __m128 g = _mm_sub_ps(one, share);
  g = selectFloats(isBelow, _mm_max_ps(g, zero), g);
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
