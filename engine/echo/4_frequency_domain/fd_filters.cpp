// The two partitioned frequency-domain filters: reference block spectra, filter outputs, the
// background filter's adaptation with its step factors, and the control that adopts, restores or
// resets the filters.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/echo/echo_canceller.h"
#include "engine/echo/4_frequency_domain/spectrum_lanes.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/positive_mod.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/5_spectral/spectral_analyser.h"

using namespace echo;

bool EchoCanceller::copyRingSpan(ChannelContext& context, int16_t* destination, int64_t startTick,
                                 int32_t tickCount) {
  SampleRing& ring = *context.pSampleRing;
  const int64_t written = ring.writePosition();
  const int64_t newest = written - 1 < 1 ? 0 : written - 1;
  const int64_t oldest = std::max<int64_t>(0, newest - (SampleRing::kTicks - 1));
  const int64_t endTick = startTick + tickCount - 1;
  if (startTick < oldest || endTick > newest) return true;
  const int32_t k = ring.iRateFactor;
  const int32_t first = ring.ringIndex(static_cast<int32_t>(startTick)) * k;
  const int32_t last = (ring.ringIndex(static_cast<int32_t>(endTick)) + 1) * k;  // one past
  if (last > first) {
    std::memcpy(destination, ring.asSamples + first, sizeof(int16_t) * (last - first));
  } else {
    // The span wraps past the ring's end.
    const int32_t head = SampleRing::kTicks * k - first;
    std::memcpy(destination, ring.asSamples + first, sizeof(int16_t) * head);
    std::memcpy(destination + head, ring.asSamples, sizeof(int16_t) * last);
  }
  return false;
}

bool EchoCanceller::referenceSpectrum(int32_t p) {
  float* slot = afPartitionSpectra + positiveMod(iSpectrumRingIndex + p, kMaxPartitions) * iSpectrumFloats;
  const int64_t start = int64_t{iCycleEnd} - iWindowStart - kCycleTicks * (p + 2) + 1;
  if (copyRingSpan(*pPartner, asReferenceBlock, start, iWindowTicks)) {
    std::fill(slot, slot + iSpectrumFloats, 0.0f);
    return true;
  }
  spectrum_lanes::transformSamples(*pPartner->pSpectralAnalyser, fftSetup1, fftSetup1.iPadding > 0,
                                   asReferenceBlock, afSilence1, slot);
  return false;
}

namespace {

#if defined(__SSE2__)
// The real parts (first) and imaginary parts (second) of four complex bins from two registers.
inline __m128 realParts(__m128 a, __m128 b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); }
inline __m128 imaginaryParts(__m128 a, __m128 b) {
  return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}
#endif

}  // namespace

// Spectra are ring-indexed, filters partition-indexed; both filters' outputs in one pass.
void EchoCanceller::filterOutputs(float* foregroundOut, float* backgroundOut) const {
  const float* xs[kMaxPartitions];
  for (int32_t p = 0; p < iPartitions; ++p) {
    xs[p] = afPartitionSpectra + positiveMod(iSpectrumRingIndex + p, kMaxPartitions) * iSpectrumFloats;
  }
  spectrum_lanes::filterOutputs(xs, iPartitions, iSpectrumFloats, afForegroundFilter,
                                afBackgroundFilter, foregroundOut, backgroundOut);
}

void EchoCanceller::updateReferencePower() {
  const float* x = afPartitionSpectra + iSpectrumRingIndex * iSpectrumFloats;
  float loudest = 10.0f;
  int32_t b = 0;
#if defined(__SSE2__)
  // Four bins in lanes. The floor keeps a NaN as the scalar test does; the largest is the same in
  // any order, as no NaN or zero (all values are at least 10) can enter it.
  const __m128 old = _mm_set1_ps(0.98f);
  const __m128 fresh = _mm_set1_ps(0.019999980926513672f);
  const __m128 floor = _mm_set1_ps(10.0f);
  __m128 largest = floor;
  for (; b + 4 <= iBins; b += 4) {
    const __m128 x0 = _mm_loadu_ps(x + 2 * b), x1 = _mm_loadu_ps(x + 2 * b + 4);
    const __m128 xr = realParts(x0, x1), xi = imaginaryParts(x0, x1);
    const __m128 power = _mm_add_ps(_mm_mul_ps(xr, xr), _mm_mul_ps(xi, xi));
    __m128 smoothed = _mm_add_ps(_mm_mul_ps(old, _mm_loadu_ps(afRefBlockPower + b)),
                                 _mm_mul_ps(fresh, power));
    const __m128 low = _mm_cmple_ps(smoothed, floor);
    smoothed = _mm_or_ps(_mm_and_ps(low, floor), _mm_andnot_ps(low, smoothed));
    _mm_storeu_ps(afRefBlockPower + b, smoothed);
    largest = _mm_max_ps(smoothed, largest);
  }
  float lanes[4];
  _mm_storeu_ps(lanes, largest);
  for (const float lane : lanes) loudest = std::max(loudest, lane);
#endif
  for (; b < iBins; ++b) {
    const float power = x[2 * b] * x[2 * b] + x[2 * b + 1] * x[2 * b + 1];
    // The second weight is 1 minus the single-precision 0.98.
    float& smoothed = afRefBlockPower[b];
    smoothed = 0.98f * smoothed + 0.019999980926513672f * power;
    if (smoothed <= 10.0f) smoothed = 10.0f;
    loudest = std::max(loudest, smoothed);
  }
  bReferenceQuiet = loudest < 100.0f ? 1 : 0;
}

// The gradient of one partition, four bins at a time: work = g (conj(x) e per bin, as
// xr er + xi ei and xr ei - xi er) with g the bin's step; each float gets the same operations in
// the same order as in adaptBackground's plain loop. Returns the first bin not done.
int32_t EchoCanceller::gradientPairs(const float* x, const float* e, float partitionStep,
                                     float* work) const {
  int32_t b = 0;
#if defined(__SSE2__)
  const __m128 step = _mm_set1_ps(partitionStep);
  for (; b + 4 <= iBins; b += 4) {
    const __m128 g = _mm_div_ps(_mm_mul_ps(_mm_loadu_ps(afBinStep + b), step),
                                _mm_loadu_ps(afRefBlockPower + b));
    const __m128 x0 = _mm_loadu_ps(x + 2 * b), x1 = _mm_loadu_ps(x + 2 * b + 4);
    const __m128 e0 = _mm_loadu_ps(e + 2 * b), e1 = _mm_loadu_ps(e + 2 * b + 4);
    const __m128 xr = realParts(x0, x1), xi = imaginaryParts(x0, x1);
    const __m128 er = realParts(e0, e1), ei = imaginaryParts(e0, e1);
    const __m128 re = _mm_mul_ps(g, _mm_add_ps(_mm_mul_ps(xr, er), _mm_mul_ps(xi, ei)));
    const __m128 im = _mm_mul_ps(g, _mm_sub_ps(_mm_mul_ps(xr, ei), _mm_mul_ps(xi, er)));
    _mm_storeu_ps(work + 2 * b, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(work + 2 * b + 4, _mm_unpackhi_ps(re, im));
  }
#endif
  return b;
}

// One normalised gradient step of the background filter. Partition 0 and one other partition in
// turn are constrained to a causal time-domain image; every partition is when the transform is
// padded, the strictness level is 2 or more, there is no spectral stage, the window just moved or
// every eighth cycle.
void EchoCanceller::adaptBackground() {
  SpectralAnalyser& fft = *pPartner->pSpectralAnalyser;
  fft.fftFromFloats(fftSetup1, false, afError2, afError2Spectrum);

  bool trackEnergyLater = false;
  if (fEnergyRatio2Smooth < 0.85 && fEnergyRatio2 < 0.75 && fNearP2p > 3000.0) {
    updatePartitionSteps(true);
  } else if (fNearP2p > 3000.0) {
    trackEnergyLater = true;
  }

  bConstrainAll = (fftSetup1.iPadding != 0 || pContext->iSbtLevel >= 2 || !bSpectralStage ||
                   iConstraintIndex == 0 || positiveMod(iCurrentCycle, 8) == 0)
                      ? 1
                      : 0;
  const float* e = afError2Spectrum;
  for (int32_t p = 0; p < iPartitions; ++p) {
    const float* x = afPartitionSpectra + positiveMod(iSpectrumRingIndex + p, kMaxPartitions) * iSpectrumFloats;
    const float partitionStep = afPartitionStep[p];
    for (int32_t b = gradientPairs(x, e, partitionStep, afWorkSpectrum); b < iBins; ++b) {
      const float g = afBinStep[b] * partitionStep / afRefBlockPower[b];
      const float xr = x[2 * b], xi = x[2 * b + 1], er = e[2 * b], ei = e[2 * b + 1];
      afWorkSpectrum[2 * b] = g * (xr * er + xi * ei);
      afWorkSpectrum[2 * b + 1] = g * (xr * ei - xi * er);
    }
    float* w = afBackgroundFilter + p * iSpectrumFloats;
    // A zero gradient (a silent reference block) is all zeros after the constraint too, and
    // zeros leave the filter's floats as they are unless one is -0: then both are skipped.
    if (spectrum_lanes::addsNothing(afWorkSpectrum, w, iSpectrumFloats)) continue;
    if (bConstrainAll || p == 0 || p == iConstraintIndex) {
      fft.rescaleSpectrum(fftSetup1, afWorkSpectrum, fConstraintScale, iConstraintZeroCount);
    }
    int32_t j = 0;
#if defined(__SSE2__)
    for (; j + 4 <= iSpectrumFloats; j += 4) {
      _mm_storeu_ps(w + j, _mm_add_ps(_mm_loadu_ps(w + j), _mm_loadu_ps(afWorkSpectrum + j)));
    }
#endif
    for (; j < iSpectrumFloats; ++j) w[j] += afWorkSpectrum[j];
  }
  iConstraintIndex += 1;
  if (iConstraintIndex >= iPartitions) iConstraintIndex = 1;

  if (trackEnergyLater) trackEnergyPeak();
}

// The step factor of a partition follows the magnitude of its filter, so the step goes where the
// echo path has its energy; the factors sum to 0.9.
void EchoCanceller::updatePartitionSteps(bool track) {
  const int32_t P = iPartitions;
  float* m = afPartitionStep;
  spectrum_lanes::partitionMagnitudes(afBackgroundFilter, P, iBins, m);
  float largest = -1.0f;
  int32_t strongest = 0;
  for (int32_t p = 0; p < P; ++p) {
    if (m[p] > largest) {
      largest = m[p];
      strongest = p;
    }
  }
  if (track) trackPartitionPeak(strongest);

  const float floor = (largest > 0.0f ? largest : 1.0f) * 0.01f / static_cast<float>(P);
  for (int32_t p = 0; p < P; ++p) m[p] = std::max(m[p], floor);
  if (P >= 3) {
    // In place, each update seeing its already updated left neighbour.
    m[0] += m[1] / 4.0f;
    for (int32_t p = 1; p < P - 1; ++p) m[p] += (m[p - 1] + m[p + 1]) / 8.0f;
    m[P - 1] += m[P - 2] / 4.0f;
  }
  float total = 0.0f;
  for (int32_t p = 0; p < P; ++p) total += m[p];
  if (!(total > 0.0f)) total = 1.0f;
  for (int32_t p = 0; p < P; ++p) m[p] = m[p] / (total / 0.9f);
}

// Diverged filters start again from the newest good window; a background worse than the
// foreground is restored from it; a background that has proved better is adopted.
void EchoCanceller::compareFilters() {
  const int32_t floats = iPartitions * iSpectrumFloats;
  const float evenStep = 0.9f / static_cast<float>(iPartitions);

  if (fEnergyRatio2Smooth > 1.5 || (iBackgroundDivergence > 5 && iForegroundDivergence > 5)) {
    if (aiWindowHistTime[iWindowHistIndex] > aiWindowHistoryTick[iWindowHistoryIndex]) {
      const int32_t end = aiWindowHistEnd[iWindowHistIndex];
      placeWindow(aiWindowHistStart[iWindowHistIndex],
                  static_cast<int32_t>((floorDiv(int64_t{end} + 31, kCycleTicks) + 1) * kCycleTicks - 1));
    } else {
      placeWindow(aiWindowHistoryStart[iWindowHistoryIndex], aiWindowHistoryEnd[iWindowHistoryIndex]);
    }
    leaveConverged(true);
    std::fill(std::begin(afForegroundFilter), std::end(afForegroundFilter), 0.0f);
    std::fill(std::begin(afBackgroundFilter), std::end(afBackgroundFilter), 0.0f);
    std::fill(std::begin(afEcho1), std::end(afEcho1), 0.0f);
    std::fill(std::begin(afError1), std::end(afError1), 0.0f);
    std::fill(std::begin(afEcho2), std::end(afEcho2), 0.0f);
    std::fill(std::begin(afError2), std::end(afError2), 0.0f);
    iConstraintIndex = 1;
    iForegroundConstraintIndex = 1;
    fError2Energy = fNearEnergy;
    resetStepsAndRatios();
    iBackgroundDivergence = 0;
    iForegroundDivergence = 0;
    return;
  }

  const bool backgroundWorse = fEnergyRatio1 < 1.05 && fBackForeRatio > 1.1;
  if ((backgroundWorse && fEnergyRatio1Smooth < 1.05 && fBackForeRatioSmooth > 1.1) ||
      (backgroundWorse && iBackgroundDivergence > 10 && fError2P2p - fError1P2p > 3000.0)) {
    std::memcpy(afBackgroundFilter, afForegroundFilter, sizeof(float) * floats);
    std::memcpy(afEcho2, afEcho1, sizeof(afEcho2));
    std::memcpy(afError2, afError1, sizeof(afError2));
    fError2Energy = fError1Energy;
    fEnergyRatio2 = fEnergyRatio1;
    fEnergyRatio2Smooth = fEnergyRatio1Smooth;
    fBackForeRatio = 1.0f;
    fBackForeRatioSmooth = 1.0f;
    if (fEnergyRatio2 > 1.8) {
      std::fill(std::begin(afPartitionStep), std::end(afPartitionStep), evenStep);
      for (float& step : afBinStep) step = std::max(0.95f * step, 0.005f);
    } else {
      updatePartitionSteps(false);
    }
    iBackgroundDivergence = iForegroundDivergence;
    return;
  }

  float limit = fBackForeRatioSmooth;
  float threshold = 0.9f;
  bool viaPeaks = false;
  if (fError2P2p > 1000.0 && nearEndActive() && bNearTalkHold && fError1P2p - fError2P2p < 3000.0) {
    threshold = 0.75f;
  } else if (fError1P2p - fError2P2p > 3000.0) {
    limit = std::min(limit, fEnergyRatio2Smooth / (fEnergyRatio1Smooth + 0.01f));
    threshold = 0.95f;
    viaPeaks = true;
  }
  const bool adoptByRatio = limit < threshold && fBackForeRatio < threshold &&
                            fEnergyRatio2Smooth < 1.0 && (viaPeaks || fEnergyRatio2 < 1.0);
  const bool adoptByPeaks =
      fError1P2p - fNearP2p > 3000.0 && fError1P2p - fError2P2p > 1000.0;
  if (!adoptByRatio && !adoptByPeaks) return;
  iForegroundConstraintIndex = iConstraintIndex;
  std::memcpy(afForegroundFilter, afBackgroundFilter, sizeof(float) * floats);
  std::memcpy(afError1, afError2, sizeof(afError1));
  // The hop's estimate fades from the old foreground's into the background's.
  const int32_t L = iWindowLength;
  for (int32_t i = iHop; i < L; ++i) {
    afEcho1[i] = (static_cast<float>(L - i) * afEcho1[i] + static_cast<float>(i - iHop) * afEcho2[i]) /
                 static_cast<float>(iHop);
  }
  fEnergyRatio1 = fEnergyRatio2;
  fEnergyRatio1Smooth = fEnergyRatio2Smooth;
  fBackForeRatio = 1.0f;
  fBackForeRatioSmooth = 1.0f;
  iForegroundDivergence = iBackgroundDivergence;
}

// Even step factors and the eight ratios at "no reduction yet".
void EchoCanceller::resetStepsAndRatios() {
  std::fill(std::begin(afPartitionStep), std::end(afPartitionStep),
            0.9f / static_cast<float>(iPartitions));
  std::fill(std::begin(afBinStep), std::end(afBinStep), 0.2f);
  fPeakRatio2 = fPeakRatio2Smooth = 1.0f;
  fEnergyRatio2 = fEnergyRatio2Smooth = 1.0f;
  fEnergyRatio1 = fEnergyRatio1Smooth = 1.0f;
  fBackForeRatio = fBackForeRatioSmooth = 1.0f;
}
