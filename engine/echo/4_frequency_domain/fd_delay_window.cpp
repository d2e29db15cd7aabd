// Where the frequency-domain filter's partitions lie inside the delay window: placement on
// request, the trims that grow or shrink the window at either end, carrying the partitions'
// filters, steps and reference spectra over when it moves, and leaving the converged state.
#include <algorithm>
#include <iterator>

#include "engine/echo/echo_canceller.h"
#include "engine/core/2_rings/positive_mod.h"

using namespace echo;

namespace {

constexpr int32_t kMinPartitions = 3;
constexpr int32_t kMaxWindowSpan = 512;  // ticks a kept delay peak may stretch the window to

}  // namespace

void EchoCanceller::placeWindow(int32_t start, int32_t end) {
  const int32_t oldStart = iWindowStart;
  const int32_t oldEnd = iWindowEnd;
  const int32_t first = iMinDelay * kCycleTicks;
  const int32_t last = iMaxDelay * kCycleTicks - 1;

  int32_t s = start / kCycleTicks * kCycleTicks;
  if (s < iRingLead) s = iRingLead;
  if (s < first) {
    s = first;
  } else if (s > (iMaxDelay - 3) * kCycleTicks) {
    s = (iMaxDelay - 3) * kCycleTicks;
  }
  iWindowStart = s;
  iWindowEnd = std::min(end, last);

  // A delay peak that has stayed put is kept inside, unless that makes the window too wide.
  const auto keepPeak = [&](int32_t peak) {
    int64_t ks = iWindowStart;
    int64_t ke = iWindowEnd;
    if (peak < ks) ks = int64_t{peak} - kCycleTicks;
    if (peak > ke) ke = int64_t{peak} + kCycleTicks;
    ks = std::max<int64_t>({ks, iRingLead, first});
    ke = std::min<int64_t>(ke, last);
    if (ke - ks <= kMaxWindowSpan) {
      iWindowStart = static_cast<int32_t>(ks);
      iWindowEnd = static_cast<int32_t>(ke);
    }
  };
  if (iFdDelayCheckStableTicks > 160) keepPeak(iFdDelayCheck);
  if (iFdDelayStableTicks > 128) keepPeak(iFdDelay);

  iPartitions = std::clamp((iWindowEnd - iWindowStart + 1) / kCycleTicks, kMinPartitions,
                           kMaxPartitions);
  iWindowEnd = iWindowStart + kCycleTicks * iPartitions - 1;
  movePartitions(oldStart, oldEnd, true);

  const auto outside = [&](int32_t delay) { return delay < iWindowStart || delay > iWindowEnd; };
  if (outside(iFdDelay)) {
    iFdDelay = -1;
    iFdDelayStableTicks = 0;
  }
  if (outside(iFdDelayCheck)) {
    iFdDelayCheck = -1;
    iFdDelayCheckStableTicks = 0;
  }
  iShrinkEvidence = 0;
  iGrowEvidence = 0;
  iFrontTrim = 2;
  iBackTrim = 2;
}

void EchoCanceller::movePartitions(int32_t oldStart, int32_t oldEnd, bool fillLast) {
  const int32_t lo = std::max(oldStart, iWindowStart);
  const int32_t hi = std::min(oldEnd, iWindowEnd);
  const int32_t P = iPartitions;
  const float evenStep = 0.9f / static_cast<float>(P);
  if (iCoarsePlacementTick > 0 && (oldStart != iWindowStart || oldEnd != iWindowEnd)) {
    iCoarsePlacementTick = -32767;
  }

  if (lo >= hi) {
    // Nothing overlaps: the filter starts from nothing and the spectra refill one per cycle.
    iConstraintIndex = 1;
    iForegroundConstraintIndex = 1;
    resetStepsAndRatios();
    std::fill(std::begin(afPartitionSpectra), std::end(afPartitionSpectra), 0.0f);
    iSpectrumRingIndex = 0;
    std::fill(std::begin(afForegroundFilter), std::end(afForegroundFilter), 0.0f);
    std::fill(std::begin(afBackgroundFilter), std::end(afBackgroundFilter), 0.0f);
    return;
  }

  // The next adaptation constrains every partition.
  iConstraintIndex = 0;
  iForegroundConstraintIndex = 0;
  const int32_t n = (hi + 1 - lo) / kCycleTicks;
  const int32_t src = (lo - oldStart) / kCycleTicks;
  const int32_t dst = (lo - iWindowStart) / kCycleTicks;
  const int32_t floats = iSpectrumFloats;
  const auto copyPartition = [&](int32_t from, int32_t to) {
    afPartitionStep[to] = afPartitionStep[from];
    std::copy_n(afForegroundFilter + from * floats, floats, afForegroundFilter + to * floats);
    std::copy_n(afBackgroundFilter + from * floats, floats, afBackgroundFilter + to * floats);
  };
  const auto startPartition = [&](int32_t i, bool fillSpectrum) {
    afPartitionStep[i] = evenStep;
    std::fill_n(afForegroundFilter + i * floats, floats, 0.0f);
    std::fill_n(afBackgroundFilter + i * floats, floats, 0.0f);
    if (fillSpectrum) referenceSpectrum(i);
  };

  if (dst < src) {
    // Moved to longer delays: the spectra are already there, one ring step per partition.
    iSpectrumRingIndex = positiveMod(iSpectrumRingIndex + src, kMaxPartitions);
    for (int32_t k = 0; k < n; ++k) copyPartition(src + k, dst + k);
  } else if (dst > src) {
    // Moved to shorter delays: the newest partitions need their spectra now.
    iSpectrumRingIndex = positiveMod(iSpectrumRingIndex - dst, kMaxPartitions);
    for (int32_t k = n - 1; k >= 0; --k) copyPartition(src + k, dst + k);
    for (int32_t i = 0; i < dst; ++i) startPartition(i, true);
  }
  for (int32_t i = P - 1; i >= dst + n; --i) startPartition(i, i < P - 1 || fillLast);
}

void EchoCanceller::applyTrims() {
  int32_t front = iFrontTrim;
  int32_t back = iBackTrim;
  const int32_t P = iPartitions;
  // Too little evidence to shrink: only growing is allowed.
  if (iShrinkEvidence < 400) {
    front = std::min(front, 0);
    back = std::min(back, 0);
  }
  front = std::min(front, 2);
  back = std::min(back, 2);
  if (P - front - back > kMaxPartitions) {
    front = std::max(front, 0);
    back = std::max(back, 0);
  }
  while (P - front - back < kMinPartitions && (front > 0 || back > 0)) {
    if (front > 0) front -= 1;
    if (back > 0) back -= 1;
  }

  if (front != 0 || back != 0) {
    const int32_t oldStart = iWindowStart;
    const int32_t oldEnd = iWindowEnd;
    iWindowStart = std::max({iWindowStart + kCycleTicks * front, iRingLead, iMinDelay * kCycleTicks});
    iWindowEnd = std::min(iWindowEnd - kCycleTicks * back, iMaxDelay * kCycleTicks - 1);
    iPartitions = std::clamp((iWindowEnd - iWindowStart + 1) / kCycleTicks, kMinPartitions,
                             kMaxPartitions);
    iWindowEnd = iWindowStart + kCycleTicks * iPartitions - 1;
    if (iWindowStart != oldStart || iWindowEnd != oldEnd) movePartitions(oldStart, oldEnd, false);
  }
  iShrinkEvidence = 0;
  iGrowEvidence = 0;
  iFrontTrim = 2;
  iBackTrim = 2;
}

// The time-domain part asks for the window over its main slot; the output decisions ask for it
// around a delay.
void EchoCanceller::serveWindowRequests() {
  bool placed = false;
  if (bSlotWindowRequest && fEnergyRatio2Smooth > 0.7) {
    const bool keepPeak = iRecordedPeak >= iWindowStart && iRecordedPeak <= iWindowEnd &&
                          std::min(fEnergyRatio2Smooth, fEnergyRatio1Smooth) <= 1.1;
    const int64_t a = aSlots[0].iStart;
    const int64_t w = aSlots[0].iLength;
    const bool covered = a + w - iWindowEnd <= kCycleTicks && iWindowStart - a <= kCycleTicks;
    if (!keepPeak && !covered) {
      placeWindow(static_cast<int32_t>(a),
                  static_cast<int32_t>((floorDiv(a + w + 30, kCycleTicks) + 1) * kCycleTicks - 1));
      leaveConverged(false);
      placed = true;
    }
  }
  if (!placed && iRequestedWindowPos >= 0) {
    const int32_t c = iRequestedWindowPos / kCycleTicks;
    placeWindow((c - 2) * kCycleTicks, (c + 4) * kCycleTicks);
    leaveConverged(false);
  }
  iRequestedWindowPos = -1;
  bSlotWindowRequest = 0;
}

// Unless forced, the converged state is left only when the main time-domain slot is trusted and
// clearly better on all four ratios (and never while the frequency-domain filter has taken over).
void EchoCanceller::leaveConverged(bool force) {
  if (!bFdConverged) return;
  if (!force) {
    const FilterSlot& main = aSlots[0];
    if (frequencyDomainInCharge() || main.iAdaptedCycles <= 100) return;
    const bool slotBetter = main.iErrorSpanRatio < 1000.0 * fPeakRatio2 / 1.1 &&
                            main.iErrorSpanRatioAvg < 1000.0 * fPeakRatio2Smooth / 1.05 &&
                            main.iErrorEnergyRatio < 1000.0 * fEnergyRatio2 / 1.1 &&
                            main.iErrorEnergyRatioAvg < 1000.0 * fEnergyRatio2Smooth / 1.05;
    if (!slotBetter) return;
  }
  bFdConverged = 0;
  iFdStableTick = kNoStableTick;
  if (iOutputPath != 1) iOutputPathAge = 0;
  iOutputPath = 1;
  if (bSpectralStage) {
    iPreferredFilter = 2;
  } else {
    if (iPreferredFilter != 1) iPreferredFilterAge = 0;
    iPreferredFilter = 1;
  }
  if ((iModeWord & 0x0F) == 1) iPreferredFilter = 0;
  iPathSwitchCount = 0;
  iFilterSwitchCount = 0;
  iBothTalkTick = 0;
  iBothTalkLevel = 0;
  iBothTalkCount = 0;
  iStrongTalkTick = 0;
  iStrongTalkCount = 0;
}
