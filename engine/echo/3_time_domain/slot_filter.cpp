// The time-domain filter slots' engine: the near-end cycle, the reference energy and level, the
// per-block step profile, the block filter with its cycle sums, the normalised least-mean-squares
// tap update, the slot copy and slot 0's gain history.
#include <algorithm>
#include <cmath>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/echo/echo_canceller.h"
#include "engine/echo/3_time_domain/block_sums.h"
#include "engine/echo/3_time_domain/tap_walks.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/positive_mod.h"
#include "engine/core/2_rings/sample_ring.h"

using namespace echo;

namespace {

constexpr int32_t kRingTicks = SampleRing::kTicks;
constexpr int32_t kBlockTaps = 32;  // taps per step-profile block

// The tap update of taps k0 .. k1 - 1: g = c / 4 * step from tap k's correlation c (entry
// k - k0), the step
// d = clamp(weight * g / 1024) with the weight of the tap's block, added to the tap. Four taps at
// a time inside a block, each lane doing the scalar operations in order (the clamp as max then
// min, NaN passing through both). Returns the largest |g| and raises maxUpdate (at least 0) to the
// largest truncated |d|: maxima of values that are never -0, and a NaN is skipped (the scalar
// max keeps the earlier value, the lanes' max the accumulated one; a NaN's truncation, 0 or the
// lanes' least integer, never raises a maximum of at least 0), so any order gives the same.
float stepTaps(const float* correlation, const float* weights, int32_t k0, int32_t k1, float step,
               float* taps, int32_t& maxUpdate) {
  float largest = 0.0f;
  const auto one = [&](int32_t k, float weight) {
    const float g = correlation[k - k0] / 4.0f * step;
    largest = std::max(largest, std::fabs(g));
    const float d = std::clamp(weight * g / 1024.0f, -500.0f, 500.0f);
    taps[k] += d;
    maxUpdate = std::max(maxUpdate, truncateToI32(std::fabs(d)));
  };
#if defined(__SSE2__)
  const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 largestLanes = _mm_setzero_ps();
  __m128i maxLanes = _mm_set1_epi32(maxUpdate);
#endif
  int32_t k = k0;
  while (k < k1) {
    const int32_t blockEnd = std::min(k1, (k / kBlockTaps + 1) * kBlockTaps);
    const float weight = weights[k / kBlockTaps];
#if defined(__SSE2__)
    for (; k + 4 <= blockEnd; k += 4) {
      const __m128 g = _mm_mul_ps(_mm_div_ps(_mm_loadu_ps(correlation + (k - k0)), _mm_set1_ps(4.0f)),
                                  _mm_set1_ps(step));
      largestLanes = _mm_max_ps(_mm_and_ps(g, magnitudeMask), largestLanes);
      const __m128 scaled = _mm_div_ps(_mm_mul_ps(_mm_set1_ps(weight), g), _mm_set1_ps(1024.0f));
      const __m128 d = _mm_min_ps(_mm_set1_ps(500.0f), _mm_max_ps(_mm_set1_ps(-500.0f), scaled));
      _mm_storeu_ps(taps + k, _mm_add_ps(_mm_loadu_ps(taps + k), d));
      const __m128i truncated = _mm_cvttps_epi32(_mm_and_ps(d, magnitudeMask));
      const __m128i above = _mm_cmpgt_epi32(truncated, maxLanes);
      maxLanes = _mm_or_si128(_mm_and_si128(above, truncated), _mm_andnot_si128(above, maxLanes));
    }
#endif
    for (; k < blockEnd; ++k) one(k, weight);
  }
#if defined(__SSE2__)
  float lanes[4];
  int32_t maxima[4];
  _mm_storeu_ps(lanes, largestLanes);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(maxima), maxLanes);
  for (int32_t l = 0; l < 4; ++l) {
    largest = std::max(largest, lanes[l]);
    maxUpdate = std::max(maxUpdate, maxima[l]);
  }
#endif
  return largest;
}

#if defined(__SSE2__)
// kLanes (4 or 8) correlations: lane l is 1 + r[l - t] * spread[t] summed over t = 0 .. n - 1 in
// that order, spread[t] holding one weight in all four lanes.
template <int32_t kLanes>
void spreadSums(const float* r, const __m128* spread, int32_t n, float* correlation) {
  __m128 low = _mm_set1_ps(1.0f);
  __m128 high = low;
  for (int32_t t = 0; t < n; ++t) {
    low = _mm_add_ps(low, _mm_mul_ps(_mm_loadu_ps(r - t), spread[t]));
    if constexpr (kLanes == 8) high = _mm_add_ps(high, _mm_mul_ps(_mm_loadu_ps(r + 4 - t), spread[t]));
  }
  _mm_storeu_ps(correlation, low);
  if constexpr (kLanes == 8) _mm_storeu_ps(correlation + 4, high);
}
#endif

}  // namespace

int32_t EchoCanceller::referencePosition(int32_t tick) const {
  return pPartner->pSampleRing->ringIndex(tick);
}

int32_t EchoCanceller::referenceSample(int32_t tick) const {
  return pPartner->pSampleRing->asTicks[referencePosition(tick)];
}

void EchoCanceller::loadNearCycle() {
  SampleRing& ring = *pContext->pSampleRing;
  for (int32_t i = 0; i < kCycleTicks; ++i) aiNear[i] = ring.getSample(iCycleStart + i);
  std::fill(std::begin(afOutputEstimate), std::end(afOutputEstimate), 0.0f);
  iOutputEstimateSlot = -1;

  const uint32_t level = static_cast<uint32_t>(iNearLevel);
  iNearPower = level * level;
  const uint32_t a = std::max(iEchoPowerAvg, iNearPowerAvg);
  const uint32_t b = std::max(a, iNearSpeechPowerAvg);

  if (bNearQuiet) {
    bNearQuiet = iNearLevel2 < 500 || (iNearPower < iEchoPowerAvg / 8 && iNearLevel < 3000);
  } else {
    bNearQuiet = iNearLevel < 500 || (iNearPower < iEchoPowerAvg / 16 && iNearLevel < 3000);
  }
  bNearLow = iNearLevel < 500 || (iNearLevel < 1000 && iNearPower < a / 2) ||
             (iNearLevel < 3000 && iNearPower < a / 8);
  if (bNearLow) {
    if (ticksSince(iCycleEnd, iLastLowTime) > 32 && iLowRun > 0) iLowRun = 0;
    iLastLowTime = iCycleEnd;
    iLowRun += 1;
  }
  bNearSilent = bNearQuiet &&
                (iNearLevel < 500 || (iNearPower < iNearSpeechPowerAvg / 16 && iNearLevel < 3000));
  iQuietRun = bNearQuiet ? iQuietRun + 1 : 0;

  bNearLoud = iNearLevel > 4500 || iNearPower > b / 16;
  if (!bNearLoud && !bNearSilent && iNearSpanA >= 3001) {
    // The two spans differ by at least 20/128 of the smaller one.
    const int64_t smaller = std::max<int64_t>(1, std::min(iNearSpanA, iNearSpanB));
    const int64_t difference = std::abs(int64_t{iNearSpanA} - int64_t{iNearSpanB});
    bNearLoud = difference * kQ7One / smaller >= 20;
  }
  if (!bNearSilent) {
    iNearPowerAvg = iNearPowerAvg == 0 ? iNearPower : slowPowerAverage(iNearPowerAvg, iNearPower);
  }
  if (bTalkEndPending &&
      (bNearQuiet || iNearLevel > iTalkEndLevel ||
       int64_t{iNearLevel} * 7 > int64_t{iNearLevelPrev} * 8)) {
    bTalkEndPending = 0;
    iTalkEndLevel = 1;
  }
}

int32_t EchoCanceller::referenceLevel(int32_t start, int32_t length) const {
  const int64_t newest = std::min<int64_t>(int64_t{iCycleEnd} - start, iRefNewest);
  const int64_t oldest = std::max<int64_t>(iRefOldest, int64_t{iCycleStart} - start - length);
  if (oldest >= newest) return 1;
  const int32_t cycle = positiveMod(static_cast<int32_t>(newest / kCycleTicks), CycleRing::kCycles);
  const int32_t count = static_cast<int32_t>((newest - oldest) >> 5) + 1;
  return std::max(1, pPartner->pCycleRing->peakToPeak(cycle, count));
}

void EchoCanceller::computeReferenceEnergy(int32_t s) {
  const FilterSlot& slot = aSlots[s];
  const int32_t first = std::min((slot.iStart - 16) >> 5, kDelayCycles - 1);
  const int32_t last = std::min((slot.iStart + slot.iLength + 16) >> 5, kDelayCycles - 1);
  int64_t energy = 0;
  for (int32_t c = last; c >= first; --c) {
    int32_t& entry = aiRefEnergyRing[positiveMod(iRefEnergyIndex - c, kDelayCycles)];
    if (entry < 0) {
      const int32_t t = iCycleStart - kCycleTicks * c;
      if (t >= iRefOldest && t + 31 <= iRefNewest) {
        int64_t sum = 0;
        for (int32_t k = 0; k < kCycleTicks; ++k) {
          const int64_t x = referenceSample(t + k);
          sum += (x * x) >> 14;
        }
        entry = static_cast<int32_t>(sum);
      }
    }
    if (entry >= 0) energy += entry;
  }
  iRefEnergy = energy < 1001 ? 1000 : saturatingAdd(0, energy);
}

void EchoCanceller::computeStepProfile(int32_t s) {
  const FilterSlot& slot = aSlots[s];
  const int32_t n = (slot.iLength - 1) / kBlockTaps + 1;
  float* w = afStepWeights;
  const int64_t sinceOverload = ticksSince(iCycleStart, iLastOverloadTime);
  const auto uniform = [&](float value) { std::fill(w, w + n, value); };

  if ((slot.iAdaptedCycles < 51 && slot.iCancellation < 100) || slot.iPeak == 0) {
    uniform(1024.0f);
    return;
  }
  if (sinceOverload < 2000 && n >= 10 && !bDelayAgreed) {
    uniform(256.0f);
    return;
  }
  if (iLastOverloadTime > 0 && sinceOverload < 80000 && !bDelayAgreed &&
      slot.iErrorSpanRatio >= 950 && slot.iErrorSpanRatioAvg >= 1000 &&
      slot.iErrorEnergyRatio >= 950 && slot.iErrorEnergyRatioAvg >= 1000 &&
      ticksSince(iCycleStart, aSlots[1].iLastTick) > 40000) {
    uniform(512.0f);
    return;
  }

  // Block weights in proportion to the blocks' tap mass.
  float largest = 0.0f;
  std::fill(w, w + n, 0.0f);
  if (!(slot.iAdaptedCycles < 100 && !bDelayAgreed && slot.iPeakJitter > 30)) {
    for (int32_t k = 0; k < slot.iLength; ++k) w[k / kBlockTaps] += std::fabs(slot.afTaps[k]);
    for (int32_t b = 0; b < n; ++b) largest = std::max(largest, w[b]);
  }
  if (largest < 1.0f) {
    uniform(1024.0f);
    largest = 1024.0f;
  }
  const int32_t divisor = slot.iPeakJitter < 31 && (slot.iErrorEnergyRatioAvg < 851 || n >= 6)
                              ? std::clamp(2 * n, 4, 32)
                              : std::min(n, 10);
  const float floor = std::max(largest / static_cast<float>(divisor), 1.0f);
  for (int32_t b = 0; b < n; ++b) w[b] = std::max(w[b], floor) * 1024.0f / largest;

  if (n >= 3) {
    float o[16];
    std::copy(w, w + n, o);
    for (int32_t b = 1; b <= n - 2; ++b) w[b] = w[b] + (o[b - 1] + o[b + 1]) / 8.0f;
    w[0] = w[0] + o[1] / 4.0f;
    w[n - 1] = w[n - 1] + o[n - 2] / 4.0f;
  }

  float total = 0.0f;
  float top = 0.0f;
  for (int32_t b = 0; b < n; ++b) {
    total += w[b];
    top = std::max(top, w[b]);
  }
  const float t = (total > 0.0f ? total : 1024.0f) * 31.0f / 32.0f;
  const int32_t g = stepGainFactor(slot, n, t, top);
  for (int32_t b = 0; b < n; ++b) {
    w[b] = w[b] * 1024.0f / std::max(t, 1.0f) * static_cast<float>(g) / 8.0f;
  }
}

// The profile's overall gain in eighths: larger after an overload or for a far, unsure slot,
// otherwise from how much of slot 6's estimate its error leaves.
int32_t EchoCanceller::stepGainFactor(const FilterSlot& slot, int32_t blocks, float total,
                                      float largest) const {
  const int32_t spread =
      truncateToI32(total * 8.0f / std::max(largest, 1.0f));  // T × 8 / X
  const FilterSlot& adapting = aSlots[6];
  if (ticksSince(iCycleStart, iLastOverloadTime) < 80000 &&
      aSlots[1].iLastTick < iLastOverloadTime) {
    return 16;
  }
  if (slot.iPeakJitter > 512 && slot.iCancellation < 50 && iNearLevel > 200 &&
      slot.iAdaptedCycles < 90) {
    return std::min(16, spread);
  }
  if (!bDelayAgreed && blocks >= 10 && slot.iErrorEnergyRatioAvg > 1000) {
    const bool apart = tickDistance(aSlots[0].newestPeak(), adapting.newestPeak()) > 100;
    return bFarEchoFound || apart ? 10 : 8;
  }
  if (!bNearSilent && blocks < 10) {
    if (!bDelayAgreed && adapting.iErrorEnergyRatioAvg >= 600) return 8;
    const int32_t ratio = adapting.iEstimateEnergy / (adapting.iErrorEnergy / 8 + 1);
    return std::max(std::min(ratio, spread), 4);
  }
  return 8;
}

float EchoCanceller::slotOutput(int32_t s) const {
  TapWalk w;
  w.newest = iRefIndexNew;
  w.oldest = iRefIndexOld;
  w.firstTap = iFirstTap;
  w.wrapped = bRefWrapped != 0;
  w.measured = aSlots[s].iPeak != 0 && iRefIndexNew != kNotMeasured;
  return tapSum(pPartner->pSampleRing->asTicks, aSlots[s].afTaps, w);
}

void EchoCanceller::cycleEstimates(int32_t s, float* estimate) {
  TapWalk walks[kCycleTicks];
  for (int32_t i = 0; i < kCycleTicks; ++i) {
    locateReference(s, iCycleStart + i, true);
    TapWalk& w = walks[i];
    w.newest = iRefIndexNew;
    w.oldest = iRefIndexOld;
    w.firstTap = iFirstTap;
    w.wrapped = bRefWrapped != 0;
    w.measured = aSlots[s].iPeak != 0 && iRefIndexNew != kNotMeasured;
  }
  blockEstimates(pPartner->pSampleRing->asTicks, aSlots[s].afTaps, walks, kCycleTicks, estimate);
}

void EchoCanceller::filterBlock(int32_t s) {
  FilterSlot& slot = aSlots[s];
  // First where each tick's estimate reads the reference, then the estimates, then the sums.
  TapWalk walks[kCycleTicks];
  for (int32_t t = iBlockStart; t <= iBlockEnd; ++t) {
    if (!bWindowSliding) {
      locateReference(s, t, false);
    } else if (bWrapPending) {
      if (iRefIndexNew > kRingTicks - 1) {
        iRefIndexNew = 0;
        bRefWrapped = 1;
        bWrapPending = 0;
      } else if (iRefIndexOld > kRingTicks - 1) {
        iRefIndexOld = 0;
        bRefWrapped = 0;
        bWrapPending = 0;
      }
    }
    TapWalk& w = walks[t - iBlockStart];
    w.newest = iRefIndexNew;
    w.oldest = iRefIndexOld;
    w.firstTap = iFirstTap;
    w.wrapped = bRefWrapped != 0;
    w.measured = slot.iRefLevel >= 200 && slot.iPeak != 0 && iRefIndexNew != kNotMeasured;
    if (bWindowSliding) {
      iRefIndexNew += 1;
      iRefIndexOld += 1;
    }
  }
  blockEstimates(pPartner->pSampleRing->asTicks, slot.afTaps, walks, iBlockEnd - iBlockStart + 1,
                 afEstimate + (iBlockStart - iCycleStart));

  // The block's sums in 64 bits, saturated once: every term is at least 0 and the running sums
  // start at 0, so one saturation at the end gives what one per tick would.
  BlockSums sums;
  sums.nearMax = iNearMax;
  sums.nearMin = iNearMin;
  sums.errorMax = iErrorMax;
  sums.errorMin = iErrorMin;
  sums.estimateMax = iEstimateMax;
  sums.estimateMin = iEstimateMin;
  const int32_t first = iBlockStart - iCycleStart;
  addBlockSums(aiNear + first, afEstimate + first, afError + first, iBlockEnd - iBlockStart + 1, sums);
  iFilteredCount += iBlockEnd - iBlockStart + 1;
  iMeanAbsError = saturatingAdd(iMeanAbsError, sums.absError);
  iMeanAbsNear = saturatingAdd(iMeanAbsNear, sums.absNear);
  iNearMax = sums.nearMax;
  iNearMin = sums.nearMin;
  iErrorMax = sums.errorMax;
  iErrorMin = sums.errorMin;
  iEstimateMax = sums.estimateMax;
  iEstimateMin = sums.estimateMin;
  iNearEnergySum = saturatingAdd(iNearEnergySum, sums.nearEnergy);
  iErrorEnergySum = saturatingAdd(iErrorEnergySum, sums.errorEnergy);
  iEstimateEnergySum = saturatingAdd(iEstimateEnergySum, sums.estimateEnergy);
  slot.iLastTick = iBlockEnd + 1;
}

// correlation[k] = 1 + the sum over the block's ticks, oldest first, of the reference k ticks
// before each tick times the tick's error; newestFirst[i + k] is that reference for the tick i
// before the block's end. Eight or four taps at a time, each lane summing in the same order as one tap
// alone, so the sums are bit for bit those of the plain loop.
void EchoCanceller::blockCorrelations(const float* newestFirst, int32_t taps,
                                      float* correlation) const {
  const int32_t n = iBlockEnd - iBlockStart + 1;
  const float* error = afError + (iBlockStart - iCycleStart);
  int32_t k = 0;
#if defined(__SSE2__)
  // Lane l of the taps from k reads newestFirst[(n - 1 - t) + k + l] for the block's tick t;
  // each tick's error is spread over four lanes once for all the taps.
  __m128 spread[kCycleTicks];
  for (int32_t t = 0; t < n; ++t) spread[t] = _mm_set1_ps(error[t]);
  for (; k + 8 <= taps; k += 8) spreadSums<8>(newestFirst + (n - 1) + k, spread, n, correlation + k);
  if (taps >= 4) {
    // The last taps in one group of four, moved back over taps already summed (the same sums).
    for (; k < taps; k += 4) {
      k = std::min(k, taps - 4);
      spreadSums<4>(newestFirst + (n - 1) + k, spread, n, correlation + k);
    }
  }
#endif
  for (; k < taps; ++k) {
    float c = 1.0f;
    for (int32_t t = 0; t < n; ++t) c += newestFirst[(n - 1 - t) + k] * error[t];
    correlation[k] = c;
  }
}

void EchoCanceller::adaptTaps(int32_t s) {
  FilterSlot& slot = aSlots[s];
  const int32_t a = iBlockStart - slot.iStart;
  const int32_t b = iBlockEnd - slot.iStart;
  const int32_t k0 = b > iRefNewest ? b - iRefNewest : 0;
  int32_t k1 = slot.iLength;
  const int32_t beforeOldest = iRefOldest - (a - slot.iLength + 1);
  if (beforeOldest > 0) k1 -= beforeOldest;
  if (!(k0 < k1 && k1 > 0)) return;

  // The reference samples the block's correlations need, newest first: tick b - k0 back to
  // a - (k1 - 1). Tap k at the block's tick i (from its end) reads entry i + k - k0.
  const int32_t newest = b - k0;
  float newestFirst[kMaxTaps + kCycleTicks];
  const int32_t span = newest - (a - (k1 - 1)) + 1;
  widenNewestFirst(pPartner->pSampleRing->asTicks, referencePosition(newest), span, newestFirst);
  float correlation[kMaxTaps];
  blockCorrelations(newestFirst, k1 - k0, correlation);

  const float step = static_cast<float>(dStepSize) / static_cast<float>(iRefEnergy >> 2);
  const float largestStep =
      stepTaps(correlation, afStepWeights, k0, k1, step, slot.afTaps, iMaxTapUpdate);
  slot.iPeak = 0;
  for (int32_t k = k0; k < k1; ++k) {
    const float magnitude = std::fabs(slot.afTaps[k]);
    if (magnitude > static_cast<float>(slot.iPeak)) {
      slot.iPeak = truncateToI32(magnitude);
      slot.aiPeakPos[slot.iPeakIndex] = k;
    }
  }
  slot.aiPeakPos[slot.iPeakIndex] += slot.iStart;
  const int64_t update = int64_t{truncateToI32(largestStep)} << 7;
  slot.iMaxUpdate = std::max(slot.iMaxUpdate, saturatingAdd(0, update));
  if (iBlockEnd == iCycleEnd) recountTapShape(slot);
}

// Counts of the tap shape at the end of a cycle: taps above half the peak, lobes above it,
// turns of the slope among the taps above a sixteenth of it, and the tap mass (short slots).
void EchoCanceller::recountTapShape(FilterSlot& slot) {
  // Counts and the tap mass in locals: the slot's float fields could alias its taps otherwise.
  const float half = static_cast<float>(slot.iPeak / 2);
  const float sixteenth = static_cast<float>(slot.iPeak / 16);
  const bool shortSlot = slot.iLength < 300;
  const float* tap = slot.afTaps;
  int32_t above = 0, lobes = 0, turns = 0;
  float spread = shortSlot ? std::fabs(tap[0]) : 32.0f * static_cast<float>(slot.iPeak);
  bool rising = false;
  for (int32_t k = 1; k < slot.iLength; ++k) {
    const float magnitude = std::fabs(tap[k]);
    if (magnitude > half) {
      above += 1;
      if (std::fabs(tap[k - 1]) <= half) lobes += 1;
    }
    if (shortSlot && truncateToI32(magnitude) > 0) spread += magnitude;
    if (magnitude > sixteenth) {
      const float m = static_cast<float>(truncateToI32(std::max(0.05f * tap[k - 1], 10.0f)));
      if (tap[k] > tap[k - 1] + m && !rising) {
        turns += 1;
        rising = true;
      } else if (tap[k] < tap[k - 1] - m && rising) {
        turns += 1;
        rising = false;
      }
    }
  }
  if (shortSlot) spread /= static_cast<float>(std::max(slot.iPeak, 1));
  slot.iTapsAboveHalfPeak = above;
  slot.iHalfPeakLobes = lobes;
  slot.iSlopeTurns = turns;
  slot.fSpread = spread;
}

void EchoCanceller::updateSlot(int32_t s, bool adapt) {
  FilterSlot& slot = aSlots[s];
  locateReference(s, iCycleStart, true);
  slot.iRefLevel = (s == 0 || s == 6) ? iSlot0RefLevel : referenceLevel(slot.iStart, slot.iLength);

  const bool allowed = adapt && aSlots[6].iRefLevel >= 200;
  if (allowed) {
    slot.iMaxUpdate = 0;
    computeReferenceEnergy(s);
    iMaxTapUpdate = 0;
    slot.iPeakIndex = (slot.iPeakIndex + 1) % 10;
  }

  iMeanAbsError = iMeanAbsNear = iFilteredCount = 0;
  iNearEnergySum = iErrorEnergySum = iEstimateEnergySum = 0;
  iNearMax = iErrorMax = iEstimateMax = -0x7FFFFFFF;
  iNearMin = iErrorMin = iEstimateMin = 0x7FFFFFFF;

  iBlockStart = iCycleStart;
  if (allowed) computeStepProfile(s);
  while (iBlockStart <= iCycleEnd) {
    iBlockEnd = std::min(iBlockStart + iBlockSize - 1, iCycleEnd);
    filterBlock(s);
    if (allowed) adaptTaps(s);
    iBlockStart = iBlockEnd + 1;
  }
  if (s == 0 || (s == 6 && iOutputEstimateSlot != 0)) {
    std::copy(std::begin(afEstimate), std::end(afEstimate), afOutputEstimate);
    iOutputEstimateSlot = s;
  }
  updateSlotStatistics(s, allowed);
}

int32_t EchoCanceller::slotEchoGain(int32_t s) const {
  const FilterSlot& slot = aSlots[s];
  if (slot.fSpread >= 16.0f) return slot.iPeak;
  return truncateToI32(static_cast<float>(slot.iPeak) * std::clamp(slot.fSpread, 6.0f, 16.0f) /
                       16.0f);
}

void EchoCanceller::copySlot(int32_t from, int32_t to) {
  FilterSlot& source = aSlots[from];
  const bool trimAllowed = iFirstActiveTime >= 0 &&
                           ticksSince(iCycleEnd, iFirstActiveTime) >= 8001 &&
                           !((iModeWord & 0x0F) > 1 && pContext->iSbtLevel != 0);
  if (trimAllowed) {
    const int32_t peak = source.newestPeak();
    if (peak >= source.iStart && peak < source.iStart + source.iLength &&
        source.iPeakJitter < 30 && source.iLength >= 257) {
      const int32_t lo = std::max(peak - 128, source.iStart);
      const int32_t hi = std::min(peak + 127, source.iStart + source.iLength - 1);
      if (source.iLength > hi - lo + 129) placeSlot(from, lo, hi - lo + 1);
    }
  }

  // Taps beyond the source's length keep the destination's old values.
  FilterSlot& destination = aSlots[to];
  float tail[kMaxTaps];
  const int32_t length = source.iLength;
  std::copy(destination.afTaps + length, destination.afTaps + kMaxTaps, tail);
  destination = source;
  std::copy(tail, tail + (kMaxTaps - length), destination.afTaps + length);
  std::copy(aiSlotCancellationHistory[from], aiSlotCancellationHistory[from] + 5,
            aiSlotCancellationHistory[to]);
}

void EchoCanceller::pushGainHistory() {
  const FilterSlot& main = aSlots[0];
  if (ticksSince(main.iLastTick, aGainHistory[iGainHistoryIndex].iTime) >= 1000) {
    iGainHistoryIndex = (iGainHistoryIndex + 1) % 5;
  }
  aGainHistory[iGainHistoryIndex] = {main.iLastTick, main.iCancellation, slotEchoGain(0),
                                     main.iPeakJitter};
  iGainHistoryMax = aGainHistory[0].iGain;
  iGainHistoryMin = aGainHistory[0].iGain;
  for (const GainHistoryEntry& e : aGainHistory) {
    iGainHistoryMax = std::max(iGainHistoryMax, e.iGain);
    iGainHistoryMin = std::min(iGainHistoryMin, e.iGain);
  }
  const int64_t most = iGainHistoryMax;
  const int64_t least = iGainHistoryMin;
  if ((iEchoFlags & 2) == 0) {
    if (aGainHistory[0].iCancellation > 0 && !bDelayAgreed && !bNearLow && most > 3 * least) {
      iEchoFlags |= 2;
    }
  } else if (!bNearLow && bDelayAgreed && most < 2 * least && most < 15000) {
    iEchoFlags &= ~2;
  }
}
