// What a slot's statistics decide: promotion of the main slot, slot 6 as the first best, the
// first candidate, far echo, and the rising and best-ratio snapshots (slots 5 and 4).
#include <algorithm>

#include "engine/echo/echo_canceller.h"

using namespace echo;

namespace {

// All four ratios of a below those of b.
bool ratiosBelowSlot(const FilterSlot& a, const FilterSlot& b) {
  return a.ratiosBelow(b.iErrorSpanRatio, b.iErrorSpanRatioAvg, b.iErrorEnergyRatio,
                     b.iErrorEnergyRatioAvg);
}

}  // namespace

// First, a near-speech level follows slot 0's mean error during near-end speech, when that error
// is under 60 percent of the near end. Then slot 0 goes to promoteSlot only when it passes every
// gate below.
void EchoCanceller::considerMainPromotion() {
  const FilterSlot& main = aSlots[0];
  const FilterSlot& best = aSlots[1];

  // The error slot 0 leaves during near-end speech.
  if (bConverged && main.iSlopeTurns < 40 && iMeanAbsNear >= 1001 && main.iCancellation >= 101 &&
      iMeanAbsError >= 401 && iEchoState < 0 &&
      int64_t{iMeanAbsError} * 100 < 60 * int64_t{iMeanAbsNear}) {
    // -1 means unset, so the first error is taken as it is. Errors below half the level leave it
    // unchanged. Example: level 1000 and error 900 (over 80 percent) give (95000 + 4500) / 100 =
    // 995.
    const int64_t m = iMeanAbsError;
    int64_t level = iNearSpeechLevel;
    if (iNearSpeechLevel == -1) {
      level = m;
    } else if (main.iCancellation >= 401 && m > level) {
      level = (90 * level + 10 * m) / 100;
    } else if (100 * m > 80 * level) {
      level = (95 * level + 5 * m) / 100;
    } else if (100 * m > 50 * level) {
      level = (98 * level + 2 * m) / 100;
    }
    iNearSpeechLevel = static_cast<int32_t>(level);
  }

  if (!bConverged || main.iCancellation < 21 || iNearLevel < 101) return;
  // Slot 0 must cancel at least 5 percent more than the best slot. Example: best 200 needs 210 and
  // over 100.
  const bool better =
      100 * int64_t{main.iCancellation} >= 105 * int64_t{best.iCancellation} &&
      main.iCancellation > 100;
  const bool steadier = best.iPeakJitter >= 30 && main.iPeakJitter < 30;
  // How many ticks slot 0's last filtered tick lies past the best slot's.
  const int64_t newer = ticksSince(main.iLastTick, best.iLastTick);
  bool candidate = newer >= 750 || best.iCancellation < 100 || steadier;
  // A weak main slot over a long window (or against a short, good best) only after a path reset.
  const bool weakAndWide =
      main.iCancellation < 101 &&
      (main.iLength >= 416 || (best.iLength < 416 && best.iCancellation >= 100));
  if (weakAndWide) candidate = candidate && main.iLength < 512 && bEchoPathReset;
  candidate = candidate && (better || steadier || newer > 16000);
  if (!candidate) return;

  // A slot 0 outside the search window waits 4000 ticks, and is also held back when its ratios are
  // already all below 500/800/500/800.
  if (bMainOutsideWindow && (ticksSince(iCycleStart, iMainOutsideSince) < 4000 ||
                             main.ratiosBelow(500, 800, 500, 800))) {
    return;
  }
  if (main.iErrorSpanRatio > 900 && 8 * int64_t{main.iCancellation} < 7 * int64_t{best.iCancellation} &&
      int64_t{main.iPeak} > 2 * int64_t{best.iPeak}) {
    return;
  }
  if (bDelayAgreed && main.iPeakJitter >= 30) return;
  // Without a far echo, slot 0 is kept back in three cases: when its newest peak sits 31 or more
  // from the best slot's without a gain of 100 in cancellation, or when its effective gain exceeds
  // twice the smaller of the history maximum and the estimate and it is either jittery and weak or
  // the near end is not loud.
  if (!bFarEchoFound) {
    if (newer < 16000 && tickDistance(main.newestPeak(), best.newestPeak()) >= 31 &&
        ticksSince(iCycleEnd, iLockedSince) >= 80001 &&
        int64_t{main.iCancellation} < int64_t{best.iCancellation} + 100) {
      return;
    }
    const int64_t limit = 2 * int64_t{std::min(iGainHistoryMax, iEchoRatioEstimate)};
    const int64_t effective = slotEchoGain(0);
    if (effective > limit && main.iPeakJitter >= 31 && main.iCancellation < 200) return;
    if (effective > limit && !(bNearLoud && !bNearSilent)) return;
  }
  promoteSlot(0);
}

void EchoCanceller::considerFirstBest() {
  const FilterSlot& adapting = aSlots[6];
  const FilterSlot& best = aSlots[1];
  // Slot 6 qualifies only while the best slot cancels at most 100, slot 2 holds a peak and the
  // near end is not silent. Its taps must be compact: under 50 above half the peak, under 10
  // lobes, jitter under 10. Its error must also stay under 70 percent of the near end.
  if (best.iCancellation > 100 || aSlots[2].iPeak < 1 || bNearSilent ||
      adapting.iTapsAboveHalfPeak >= 50 || adapting.iHalfPeakLobes >= 10 ||
      adapting.iPeakJitter >= 10 ||
      10 * int64_t{iMeanAbsError} >= 7 * int64_t{iMeanAbsNear}) {
    return;
  }
  if (best.iPeak == 0 && tickDistance(adapting.newestPeak(), aSlots[2].newestPeak()) < 30) {
    promoteSlot(6);
  } else if (best.iCancellation < 101 && bDelayAgreed &&
             adapting.iCancellation > best.iCancellation + 20 &&
             !(adapting.iCancellation < 101 && ticksSince(adapting.iLastTick, best.iLastTick) < 65)) {
    promoteSlot(6);
  }
}

void EchoCanceller::considerFirstCandidate(int32_t s) {
  const FilterSlot& slot = aSlots[s];
  const FilterSlot& previous = aSlots[2];
  // Runs only while slot 1 is empty. A filled slot 2 gives way only to a slot more than 128 taps
  // shorter that cancels more than 50 better.
  if (bNearSilent || aSlots[1].iPeak != 0) return;
  if (previous.iPeak != 0 && (previous.iLength <= slot.iLength + 128 ||
                              previous.iCancellation >= slot.iCancellation - 50)) {
    return;
  }
  const bool clean = slot.iPeakJitter < 10 && iMeanAbsError < iMeanAbsNear &&
                     slot.ratiosBelow(950, 950, 950, 950) && slot.iTapsAboveHalfPeak < 50 &&
                     slot.iHalfPeakLobes < 10;
  // The near power must exceed a quarter of the largest of the three unsigned averages.
  const uint32_t loudest = std::max({iEchoPowerAvg, iNearPowerAvg, iNearSpeechPowerAvg});
  const bool cancelling = !bNearLow && slot.iCancellation >= 121 &&
                          slot.ratiosBelow(900, 900, 750, 800) && iNearPower > loudest / 4 &&
                          aSlots[6].iPeakJitter < 30;
  if (!clean && !cancelling) return;
  // The slot's last tick, cancellation and newest peak become the lock before the search window is
  // updated and the slot is copied into slot 2.
  iLockedSince = slot.iLastTick;
  iLockedCancellation = slot.iCancellation;
  iLockedDelay = slot.newestPeak();
  updateSearchWindow(s);
  copySlot(s, 2);
}

void EchoCanceller::considerFarEcho(int32_t s) {
  const FilterSlot& slot = aSlots[s];
  if (ticksSince(iCycleEnd, iLastOverloadTime) <= 8000 || bDelayAgreed ||
      slot.iAdaptedCycles < 101 || bNearSilent || slot.iPeak < 201) {
    return;
  }
  const int64_t newest = slot.newestPeak();
  // Distance outside the search window, which is negative inside it. Example: window 1000..1500
  // and peak 1600 give max(100, -600) = 100, which is at least 65.
  const int64_t distance = std::max(newest - iSearchEnd, int64_t{iSearchStart} - newest);
  if (distance >= 65 && slot.iCancellation >= 101 && slot.ratiosBelow(500, 800, 500, 800)) {
    if (iEchoPowerAvg / 4 < iNearSpeechPowerAvg) iEchoFlags |= 1;
    bFarEchoFound = 1;
    updateSearchWindow(s);
  }
}

void EchoCanceller::considerRisingSnapshot(int32_t s) {
  if (iNearLevel < 101) return;
  const FilterSlot& slot = aSlots[s];
  const FilterSlot& main = aSlots[0];
  const FilterSlot& rising = aSlots[5];
  int32_t rise = 3;
  int32_t margin = 30;
  // A slot with a much larger peak than slot 0 needs a steeper history. More than twice slot 0's
  // peak needs 15 per step and a gain of 100. More than a quarter above it needs 10 and 50.
  // Example: main peak 400 with slot peak 900 gives 15/100; with 520 it gives 10/50.
  if (s != 0 && int64_t{slot.iPeak} > 2 * int64_t{main.iPeak}) {
    rise = 15;
    margin = 100;
  } else if (s != 0 && slot.iPeak - main.iPeak > main.iPeak / 4) {
    rise = 10;
    margin = 50;
  }
  // Walk the cancellation history from its oldest entry while it keeps rising.
  const int32_t* history = aiSlotCancellationHistory[s];
  int32_t best = -1000;
  bool risingHistory = true;
  // Each of the four steps needs the next entry at least rise above this one. best is the largest
  // gain of the current cancellation over the entries visited, including the one where the walk
  // stopped.
  for (int32_t j = 0; j < 4; ++j) {
    const int32_t here = history[(iHistoryIndex + 1 + j) % 5];
    const int32_t next = history[(iHistoryIndex + 2 + j) % 5];
    best = std::max(best, slot.iCancellation - here);
    if (next < here + rise) {
      risingHistory = false;
      break;
    }
  }
  bool take;
  if (s != 0) {
    take = slot.iCancellation >= rising.iCancellation + 51 && risingHistory && best > margin;
  } else if (ticksSince(slot.iLastTick, rising.iLastTick) >= 4000) {
    take = slot.iCancellation > 20 || risingHistory;
  } else {
    take = slot.iCancellation > rising.iCancellation + 50 || (risingHistory && best > margin);
  }
  if (take) copySlot(s, 5);
}

void EchoCanceller::considerBestRatioSnapshot(int32_t s) {
  const FilterSlot& slot = aSlots[s];
  const FilterSlot& snapshot = aSlots[4];
  if (bNearSilent || slot.iPeakJitter >= 100 || slot.iAdaptedCycles < 101 ||
      !slot.ratiosBelow(900, 900, 800, 800)) {
    return;
  }
  const int64_t age = ticksSince(iCycleEnd, snapshot.iLastTick);
  // A snapshot 65 or more ticks old is replaced by a slot that beats all four of its ratios.
  // Otherwise one under 8001 ticks old is replaced only when it predates slot 1 and the slot beats
  // slot 1. An older snapshot is always replaced.
  bool take = age >= 65 && ratiosBelowSlot(slot, snapshot);
  if (!take) {
    take = age < 8001 ? snapshot.iLastTick < aSlots[1].iLastTick && ratiosBelowSlot(slot, aSlots[1])
                      : true;
  }
  if (!take) return;
  // A newest peak 30 or more from the snapshot's restarts the stable count at 1. Otherwise a slot
  // with jitter under 30 adds one.
  if (tickDistance(slot.newestPeak(), snapshot.newestPeak()) >= 30) {
    iSnapshotDelayChanged = iCycleStart;
    iSnapshotStableCount = 1;
  } else if (slot.iPeakJitter < 30) {
    iSnapshotStableCount += 1;
  }
  copySlot(s, 4);
}
