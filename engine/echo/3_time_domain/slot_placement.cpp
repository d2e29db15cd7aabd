// Placement of the filter slots: a slot onto a delay window (keeping the taps that stay on their
// delays), the main pair's window, the trim around the echo, the probe's end, and where a slot's
// reference samples lie in the partner's ring.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/sample_ring.h"

using namespace echo;

// Sets the divisor for the edge threshold in trimSlot, which is iPeak / divisor, so longer slots
// get a higher threshold. For example, length 250 gives 6 and length 600 gives 4.
int32_t EchoCanceller::edgeDivisor(int32_t length) {
  if (length < 100) return 8;
  if (length < 200) return 7;
  if (length < 300) return 6;
  if (length < 500) return 5;
  return 4;
}

bool EchoCanceller::slotSettled(const FilterSlot& slot) const {
  // A slot counts as settled only if the near end is not near silent and either the delay is
  // agreed or the peak jitter is under 30.
  if (!(bDelayAgreed || slot.iPeakJitter < 30) || bNearSilent) return false;
  // The lower ratio limits apply when the low four bits of iModeWord are 4 or more.
  return (iModeWord & 0x0F) >= 4 ? slot.ratiosBelow(600, 800, 500, 700)
                                 : slot.ratiosBelow(800, 900, 750, 850);
}

void EchoCanceller::placeSlot(int32_t s, int32_t start, int32_t length) {
  FilterSlot& slot = aSlots[s];
  // An unchanged window returns here, so the taps and the shared edge counters stay as they are.
  if (slot.iStart == start && slot.iLength == length) return;

  const int32_t overlapStart = std::max(start, slot.iStart);
  const int32_t overlapEnd = std::min(start + length, slot.iStart + slot.iLength);
  const int32_t peak = slot.newestPeak();
  // Taps are kept only when the windows overlap and the overlap holds the newest peak, which may
  // sit on the overlap's end. Otherwise the slot restarts empty.
  if (overlapStart < overlapEnd && peak >= overlapStart && peak <= overlapEnd) {
    // Each kept tap stays on its delay; the rest of the new window is empty.
    float moved[kMaxTaps] = {};
    // Each tap stays on its delay. For example, old window 100..299 and new window 150..249 give
    // moved[0..99] = afTaps[50..149].
    for (int32_t delay = overlapStart; delay < overlapEnd; ++delay) {
      moved[delay - start] = slot.afTaps[delay - slot.iStart];
    }
    std::copy(moved, moved + kMaxTaps, slot.afTaps);
    const int32_t kept = overlapEnd - overlapStart;
    // If less than half of the new window was kept, the adapted count is capped at 90. For
    // example, 40 kept of 100: 4000 < 5000, so the cap applies.
    if (100 * kept < 50 * length) slot.iAdaptedCycles = std::min(slot.iAdaptedCycles, 90);
  } else {
    // Only the adapted count survives a restart, capped at 90.
    const int32_t adapted = std::min(slot.iAdaptedCycles, 90);
    // A default-constructed slot supplies the reset values field by field; the window is set
    // below.
    const FilterSlot fresh;
    std::fill(slot.afTaps, slot.afTaps + kMaxTaps, 0.0f);
    std::copy(fresh.aiPeakPos, fresh.aiPeakPos + 10, slot.aiPeakPos);
    slot.iCancellation = fresh.iCancellation;
    slot.iErrorSpan = fresh.iErrorSpan;
    slot.iEstimateSpan = fresh.iEstimateSpan;
    slot.iErrorSpanRatio = fresh.iErrorSpanRatio;
    slot.iErrorSpanRatioAvg = fresh.iErrorSpanRatioAvg;
    slot.iErrorEnergyRatio = fresh.iErrorEnergyRatio;
    slot.iErrorEnergyRatioAvg = fresh.iErrorEnergyRatioAvg;
    slot.iPeak = fresh.iPeak;
    slot.iPeakIndex = fresh.iPeakIndex;
    slot.iPeakJitter = fresh.iPeakJitter;
    slot.fSpread = fresh.fSpread;
    slot.iAdaptedCycles = adapted;
    slot.iDivergenceCount = fresh.iDivergenceCount;
  }
  slot.iStart = start;
  slot.iLength = length;
  // Slots 0 and 6 share the edge counters that trimSlot reads, so moving either clears them.
  if (s == 0 || s == 6) clearSlotScratch();
}

void EchoCanceller::placeMainWindow(int32_t start, int32_t length) {
  // Puts slots 0 and 6 on the same window, clamped to the delay range. The 64-bit sum keeps start
  // + length from overflowing. For example, top 2000, start 1900 and length 256 give length 100.
  start = std::max(start, iMinDelay * kCycleTicks);
  const int32_t top = iMaxDelay * kCycleTicks;
  if (start != aSlots[0].iStart) clearSlotScratch();
  if (int64_t{start} + length > top) length = top - start;
  placeSlot(0, start, length);
  placeSlot(6, start, length);

  const FilterSlot& main = aSlots[0];
  // The main slot counts as inside when it comes within 500 ticks of the search window.
  // iMainOutsideSince records only the cycle in which it first left.
  if (int64_t{iSearchStart} < int64_t{main.iStart} + main.iLength + 500 &&
      int64_t{iSearchEnd} + 500 > main.iStart) {
    bMainOutsideWindow = 0;
  } else {
    if (!bMainOutsideWindow) iMainOutsideSince = iCycleStart;
    bMainOutsideWindow = 1;
  }
  // Any pending resync is dropped because the main window has just been placed.
  iResyncCountdown = 10;
  bResyncPending = 0;
  iResyncTime = kUnsetMinimum;
}

void EchoCanceller::trimSlot(int32_t s, bool tidy) {
  FilterSlot& slot = aSlots[s];
  const int32_t oldStart = slot.iStart;
  const int32_t oldLength = slot.iLength;

  // Taps that were below the threshold in more than `limit` cycles are edge taps.
  int64_t limit = int64_t{iTapEdgeCycles} - 1;
  int32_t d = edgeDivisor(slot.iLength);
  // In a settled slot, a lower divisor (higher threshold) and half the cycle limit make taps count
  // as edge taps sooner.
  if (slotSettled(slot)) {
    d -= 2;
    limit >>= 1;
  }
  // Tidy mode uses iPeak / 3 and a limit of -1, so a count of zero already qualifies.
  if (tidy) {
    d = 3;
    limit = -1;
  }
  // The division is done in integers before the conversion. For example, iPeak 900 with d 6 gives
  // 150.
  const float threshold = static_cast<float>(slot.iPeak / d);
  const auto isEdge = [&](int32_t k) {
    return int64_t{aiTapEdgeCount[k]} > limit && std::fabs(slot.afTaps[k]) <= threshold;
  };
  int32_t margin = slot.iCancellation < 201 ? 20 : 10;
  // Long slots keep half the margin.
  if (slot.iLength > 300) margin /= 2;
  const int32_t peakTap = slot.newestPeak() - slot.iStart;

  // Tail.
  int32_t e = slot.iLength - 1;
  while (e > std::max(64, slot.iLength - 101) && isEdge(e)) --e;
  // With a far echo, 64 taps stay past the last non-edge tap; otherwise margin taps do. For
  // example, e = 150 with margin 20 gives 171.
  int32_t length = bFarEchoFound ? e + 65 : e + margin + 1;
  // At least 10 taps are kept past the peak, and a shrink below 65 lands on 64.
  length = std::max(length, peakTap + 10);
  if (length < slot.iLength && length < 65) length = 64;
  if (length > slot.iLength) {
    // Growth is capped by the tap array and the delay window; the added taps start empty.
    length = std::min({length, kMaxTaps, iMaxDelay * kCycleTicks - slot.iStart});
    if (length > slot.iLength) std::fill(slot.afTaps + slot.iLength, slot.afTaps + length, 0.0f);
  }
  slot.iLength = std::max(length, 1);

  // Head.
  int32_t h = 0;
  while (h < std::min(slot.iLength - 1, 100) && isEdge(h)) ++h;
  int32_t shift = bFarEchoFound ? h - 64 : h - margin;
  shift = std::min(shift, peakTap - 10);
  // Dropping head taps leaves at least 64 taps.
  if (shift > 0) shift = std::min(shift, slot.iLength - 64);
  if (shift < 0) {
    // Growing the head is bounded by the minimum delay and by kMaxTaps. For example, shift -20
    // with the start 5 ticks above the minimum delay becomes -5, provided length - kMaxTaps is not
    // larger.
    shift = std::max(shift, std::max(iMinDelay * kCycleTicks - slot.iStart, slot.iLength - kMaxTaps));
  }
  if (shift > 0) {
    std::copy(slot.afTaps + shift, slot.afTaps + slot.iLength, slot.afTaps);
    std::fill(slot.afTaps + slot.iLength - shift, slot.afTaps + slot.iLength, 0.0f);
    slot.iStart += shift;
    slot.iLength -= shift;
  } else if (shift < 0) {
    const int32_t u = -shift;
    // copy_backward is needed because the taps move right within the same array.
    std::copy_backward(slot.afTaps, slot.afTaps + slot.iLength, slot.afTaps + slot.iLength + u);
    std::fill(slot.afTaps, slot.afTaps + u, 0.0f);
    slot.iStart -= u;
    slot.iLength += u;
  }

  // Trimming any other slot also moves slot 0 onto the trimmed window.
  if (s != 0 && (slot.iStart != oldStart || slot.iLength != oldLength)) {
    placeSlot(0, slot.iStart, slot.iLength);
  }
  clearSlotScratch();
}

void EchoCanceller::stopProbe() {
  const auto beats = [](const FilterSlot& a, const FilterSlot& b) {
    // The probe wins only if every ratio is lower, with margins of 10 on the span average and 20
    // on the energy average. For example, an average of 700 against 715 passes (700 < 705).
    return a.iErrorSpanRatio < b.iErrorSpanRatio &&
           a.iErrorSpanRatioAvg < b.iErrorSpanRatioAvg - 10 &&
           a.iErrorEnergyRatio < b.iErrorEnergyRatio &&
           a.iErrorEnergyRatioAvg < b.iErrorEnergyRatioAvg - 20;
  };
  if (beats(aSlots[7], aSlots[0]) && beats(aSlots[7], aSlots[6])) {
    copySlot(7, 0);
    copySlot(7, 6);
    clearSlotScratch();
    iSlot6BadCycles = iSlot6Cycles = iSlot6CloseCycles = 0;
    iSlot6MainGoodCycles = iSlot6BigUpdateCycles = iSlot6AdaptCycles = 0;
    aiSlotEnergyRatio[0] = aiSlotEnergyRatio[1] = kPermilleOne;
  }
  // The probe stops whether or not it won.
  aSlots[7].iPeak = 0;  // the probe counts as empty
  iProbeState = 0;
}

void EchoCanceller::clearSlotScratch() {
  // Resets the per-tap edge counts and the cycle count that trimSlot compares them with.
  iTapEdgeCycles = 0;
  std::fill(std::begin(aiTapEdgeCount), std::end(aiTapEdgeCount), 0);
}

void EchoCanceller::updateReferenceWindow() {
  SampleRing& ring = *pContext->pSampleRing;
  // Stores where the cycle start lies in the near ring, in ticks and in samples.
  iNearCycleTickPos = ring.ringIndex(iCycleStart);
  iNearCycleSamplePos = iNearCycleTickPos * ring.iRateFactor;
  // The partner's newest written tick is the write position less 1, floored at 0. The oldest lies
  // kTicks - 1 below it, or is 0 while the ring has not filled.
  iRefNewest = std::max(pPartner->pSampleRing->writePosition() - 1, 0);
  iRefOldest = iRefNewest >= SampleRing::kTicks ? iRefNewest - (SampleRing::kTicks - 1) : 0;
}

void EchoCanceller::locateReference(int32_t s, int32_t tick, bool first) {
  const FilterSlot& slot = aSlots[s];
  if (first) {
    bWrapPending = 0;
    bWindowSliding = 1;
  }
  iFirstTap = 0;
  // Maps the slot's delays at this tick to reference ticks. For example, tick 1000, iStart 100 and
  // length 256 give 900..645. If iRefNewest is 880, iFirstTap becomes 20, the count of leading
  // taps with no reference yet.
  int32_t newest = tick - slot.iStart;
  int32_t oldest = newest - slot.iLength + 1;
  if (newest > iRefNewest) {
    iFirstTap = newest - iRefNewest;
    newest = iRefNewest;
    // Any clipping means the window no longer slides freely, so bWindowSliding is cleared.
    bWindowSliding = 0;
  }
  if (oldest < iRefOldest) {
    oldest = iRefOldest;
    bWindowSliding = 0;
  }
  if (newest <= oldest) {
    // When nothing is left, both indices are marked kNotMeasured.
    iRefIndexNew = iRefIndexOld = kNotMeasured;
    bWindowSliding = 0;
    return;
  }
  iRefIndexNew = referencePosition(newest);
  iRefIndexOld = referencePosition(oldest);
  // The span is wrapped when its oldest index lies above its newest in the ring.
  bRefWrapped = iRefIndexOld > iRefIndexNew ? 1 : 0;

  if (first) {
    // Whether the span crosses the ring's end within the cycle decides the wrap to come.
    int32_t lastNewest = tick + 31 - slot.iStart;
    if (lastNewest > iRefNewest) {
      lastNewest = iRefNewest;
      bWindowSliding = 0;
    }
    const int32_t lastOldest = std::max(lastNewest - slot.iLength + 1, iRefOldest);
    if (lastNewest > lastOldest) {
      const bool lastWrapped = referencePosition(lastOldest) > referencePosition(lastNewest);
      bWrapPending = (bRefWrapped != 0) != lastWrapped ? 1 : 0;
    } else {
      bWindowSliding = 0;
    }
  }
}
