// The background filter's delay peaks: two trackers (the strongest partition by magnitude, and
// a check by magnitude or by energy), the trims they and the empty partitions ask for, the
// recorded peak and the history of good windows.
#include <algorithm>

#include "engine/echo/echo_canceller.h"
#include "engine/echo/4_frequency_domain/spectrum_lanes.h"

using namespace echo;

namespace {

constexpr int32_t kNoPeakLow = 2147483647;
constexpr int32_t kNoPeakHigh = -2147483647;

// A tracker that stays within one partition gathers stable ticks; a jump starts it over.
void updateTracker(int32_t& position, int32_t& stableTicks, int32_t newPosition) {
  stableTicks = tickDistance(newPosition, position) <= kCycleTicks ? stableTicks + kCycleTicks : 0;
  position = newPosition;
}

}  // namespace

// Margins around the peaks lo..hi of a wide window: more than three empty partitions behind or
// two in front ask for a shrink at that end.
void EchoCanceller::trimMargins(int32_t lo, int32_t hi) {
  const int64_t after = iPartitions - (int64_t{hi} - iWindowStart) / kCycleTicks - 1;
  const int64_t before = (int64_t{lo} - iWindowStart) / kCycleTicks;
  if (after > 3) iBackTrim = std::max<int32_t>(iBackTrim, static_cast<int32_t>(std::min<int64_t>(after - 3, 2)));
  if (before > 2) iFrontTrim = std::max<int32_t>(iFrontTrim, static_cast<int32_t>(std::min<int64_t>(before - 2, 2)));
}

// The peaks lo..hi close to an end ask for one more partition there.
void EchoCanceller::growTowardsPeaks(int32_t lo, int32_t hi) {
  if (int64_t{lo} - kCycleTicks < iWindowStart) {
    iFrontTrim = -1;
  } else if (int64_t{hi} + kCycleTicks > iWindowEnd) {
    iBackTrim = -1;
  }
}

// With afPartitionStep holding the raw summed magnitudes m(p) and `strongest` the partition of
// the largest.
void EchoCanceller::trackPartitionPeak(int32_t strongest) {
  const float* m = afPartitionStep;
  const int32_t P = iPartitions;
  const int32_t position = iWindowStart + kCycleTicks * strongest;
  updateTracker(iFdDelay, iFdDelayStableTicks, position);
  updateTracker(iFdDelayCheck, iFdDelayCheckStableTicks, position);

  int32_t lo = kNoPeakLow;
  int32_t hi = kNoPeakHigh;
  if (iFdDelayCheckStableTicks > 160 || iFdDelayStableTicks > 160) {
    const int32_t a = iFdDelayCheckStableTicks > 160 ? iFdDelayCheck : iFdDelay;
    const int32_t c = iFdDelayStableTicks > 160 ? iFdDelay : iFdDelayCheck;
    lo = std::min(a, c);
    hi = std::max(a, c);
    growTowardsPeaks(lo, hi);
    if (P > 10 && tickDistance(iFdDelayCheck, iFdDelay) < kCycleTicks) trimMargins(lo, hi);
  }
  iShrinkEvidence += kCycleTicks;
  iGrowEvidence += kCycleTicks;

  // Empty partitions at either end may go; partitions near a peak must be emptier still.
  float largest = m[0];
  for (int32_t p = 1; p < P; ++p) largest = std::max(largest, m[p]);
  const float scale = iFdDelayStableTicks > 800         ? 4.0f
                      : iFdDelayCheckStableTicks > 320  ? 3.0f
                      : hi > 0                          ? 2.0f
                                                        : 1.0f;
  const float low = largest / 40.0f;
  const float high = scale * largest / 20.0f;

  const int64_t frontLimit = lo != kNoPeakLow ? (int64_t{lo} - iWindowStart - 64) / kCycleTicks : -9999;
  int32_t count = -1;
  for (int32_t i = 0; count < iFrontTrim && i < P && count < 2; ++i) {
    if (m[i] < low || (i < frontLimit && m[i] < high)) {
      count += 1;
    } else {
      break;
    }
  }
  if (count == -1 && iFrontTrim > -1 && m[0] < 4.0f * low) count = 0;
  iFrontTrim = std::min(iFrontTrim, count);

  const int64_t backLimit = hi != kNoPeakHigh ? (int64_t{hi} - iWindowStart + 96) / kCycleTicks + 1 : 9999;
  count = -1;
  for (int32_t i = P - 1; count < iBackTrim && i >= 0 && count < 2; --i) {
    if (m[i] < low || (i > backLimit && m[i] < high)) {
      count += 1;
    } else {
      break;
    }
  }
  if (count == -1 && iBackTrim > -1 && m[P - 1] < 4.0f * low) count = 0;
  iBackTrim = std::min(iBackTrim, count);
}

// The check tracker by partition energy, run when the magnitude tracker was not.
void EchoCanceller::trackEnergyPeak() {
  float energies[kMaxPartitions];
  spectrum_lanes::partitionEnergies(afBackgroundFilter, iPartitions, iSpectrumFloats, energies);
  float largest = -1.0f;
  int32_t strongest = 0;
  for (int32_t p = 0; p < iPartitions; ++p) {
    if (energies[p] > largest) {
      largest = energies[p];
      strongest = p;
    }
  }
  if (!(largest > 0.0f)) return;
  updateTracker(iFdDelayCheck, iFdDelayCheckStableTicks, iWindowStart + kCycleTicks * strongest);
  if (iFdDelayCheckStableTicks <= 160) return;
  growTowardsPeaks(iFdDelayCheck, iFdDelayCheck);
  if (iPartitions > 10 && tickDistance(iFdDelayCheck, iFdDelay) < kCycleTicks) {
    const int32_t c = iFdDelayStableTicks > 160 ? iFdDelay : iFdDelayCheck;
    trimMargins(std::min(iFdDelayCheck, c), std::max(iFdDelayCheck, c));
    if (iFrontTrim > 0 || iBackTrim > 0) iShrinkEvidence += 128;
  }
  if (iFrontTrim < 0 || iBackTrim < 0) iGrowEvidence += 128;
}

// A deep, steady cancellation records its delay peak (and, with the frequency-domain filter
// preferred, the window in the history); a clearly failing filter drops the record.
void EchoCanceller::recordDelayPeak() {
  const bool active = nearEndActive();
  if (fEnergyRatio1 < 0.8 && fEnergyRatio1Smooth < 0.8 && active) {
    if (iFdDelayStableTicks > 800 || (iFdDelayCheckStableTicks > 800 && iFdDelay == iFdDelayCheck)) {
      if (!bPeakRecorded || iRecordedPeak != iFdDelay) {
        iRecordedPeakSince = iCycleStart - iFdDelayStableTicks;
        bPeakRecorded = 1;
        iRecordedPeak = iFdDelay;
      }
      if (iPreferredFilter == 2 && fEnergyRatio2 < 0.25 && fEnergyRatio2Smooth < 0.35) {
        const int32_t h = iWindowHistoryIndex;
        const bool recent = ticksSince(iCycleStart, aiWindowHistoryTick[h]) <= 4000;
        const bool holds = iFdDelay >= aiWindowHistoryStart[h] && iFdDelay <= aiWindowHistoryEnd[h];
        if (!(recent && holds)) recordWindowHistory();
      }
    }
    return;
  }
  if (std::min(fEnergyRatio2, fEnergyRatio1) > 1.01 &&
      std::min(fEnergyRatio2Smooth, fEnergyRatio1Smooth) > 1.09 && active &&
      !(iFdDelayCheckStableTicks >= 800 && iFdDelay == iFdDelayCheck)) {
    bPeakRecorded = 0;
    iRecordedPeak = kNoFdDelay;
  }
}

void EchoCanceller::recordWindowHistory() {
  if (tickDistance(iFdDelay, iRecordedPeak) > kCycleTicks) {
    iRecordedPeakSince = iCycleStart - iFdDelayStableTicks;
  }
  bPeakRecorded = 1;
  iRecordedPeak = iFdDelay;
  iCoarsePlacementTick = -32767;

  // The better the cancellation, the more entries the window takes.
  const int32_t entries =
      std::clamp(static_cast<int32_t>(0.5 / (fEnergyRatio2Smooth + 0.001)), 1, 3);
  for (int32_t i = 0; i < entries; ++i) {
    iWindowHistoryIndex = (iWindowHistoryIndex + 1) % kWindowHistory;
    iWindowHistoryCount = std::min(iWindowHistoryCount + 1, kWindowHistory);
    aiWindowHistoryStart[iWindowHistoryIndex] = iWindowStart;
    aiWindowHistoryEnd[iWindowHistoryIndex] = iWindowEnd;
    aiWindowHistoryTick[iWindowHistoryIndex] = iCycleStart;
  }

  int32_t smallestStart = 16777215, largestStart = 0;
  int32_t largestEnd = 0, smallestEnd = 16777215;
  for (int32_t k = 0; k < iWindowHistoryCount; ++k) {
    const int32_t h = (iWindowHistoryIndex - k + kWindowHistory) % kWindowHistory;
    smallestStart = std::min(smallestStart, aiWindowHistoryStart[h]);
    largestStart = std::max(largestStart, aiWindowHistoryStart[h]);
    largestEnd = std::max(largestEnd, aiWindowHistoryEnd[h]);
    smallestEnd = std::min(smallestEnd, aiWindowHistoryEnd[h]);
  }
  iWindowUnionStart = smallestStart;
  iWindowUnionEnd = largestEnd;
  if (bFarEchoFound) {
    // Uncertain delays: the union is widened by the spread of the records.
    iWindowUnionStart = std::max(2 * smallestStart - largestStart, iMinDelay * kCycleTicks);
    iWindowUnionEnd = std::min(2 * largestEnd - smallestEnd, iMaxDelay * kCycleTicks - 1);
  }
}
