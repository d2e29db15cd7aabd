// Echo-path change: the near level over the delay window against the reference at its far end
// (the echo ratio) falls far below what the filters expect when the path has changed; the
// filters that no longer fit are cleared, or the canceller restarts its search.
#include <algorithm>
#include <iterator>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"

using namespace echo;

// Sets iEchoRatio on every call. It stays kUnsetMinimum until the canceller has been active for a
// whole delay window. After that it is (near level over the window + 100) × 16384 / reference
// level. Example: a near level of 900 over a reference of 2000 gives 1000 × 16384 / 2000 = 8192.
void EchoCanceller::checkEchoPathChange() {
  FilterSlot& main = aSlots[0];
  iEchoRatio = kUnsetMinimum;
  if (iFirstActiveTime < 0 || ticksSince(iCycleEnd, iFirstActiveTime) < int64_t{iMaxDelay} * kCycleTicks) return;

  // The share of the expected gain below which the ratio counts as lost. It is 20 percent by
  // default, 33 when slot 0 cancels at most 100 and flag 4 is clear, and 50 when slot 0's
  // cancellation is below -800.
  int64_t percent = 20;
  if (main.iCancellation < 101 && (iEchoFlags & 4) == 0) percent = main.iCancellation < -800 ? 50 : 33;

  const CycleRing& nearRing = *pContext->pCycleRing;
  iWindowNearLevel = 0;
  iWindowRefLevel = 1;
  const bool lockedCase = bDelayAgreed && !bFarEchoFound && main.iCancellation >= 301 &&
                          main.iPeakJitter < 30 && ticksSince(iCycleEnd, iLockedSince) >= 80001;
  // After a long, steady lock the window spans the locked delay ±160 ticks, widened to the search
  // window and counted in cycles by the shift of 5. Example: lock 1000 with search 900..1300 gives
  // hi 41, lo 26, and 19 near cycles.
  if (lockedCase) {
    const int32_t hi = (std::max(iLockedDelay + 160, iSearchEnd) >> 5) + 1;
    const int32_t lo = std::min(iLockedDelay - 160, iSearchStart) >> 5;
    iWindowNearLevel = nearRing.peakToPeak(iCurrentCycle, hi - lo + 4);
    iWindowRefLevel = referenceLevel(kCycleTicks * hi, 96);
    iRefPeakHold = 65535;
    bRefRising = 0;
  } else {
    iWindowNearLevel = nearRing.peakToPeak(iCurrentCycle, iDelayWidth);
    iWindowRefLevel = referenceLevel((iMaxDelay - 4) * kCycleTicks, 96);
    // A peak and trough follower of the reference level.
    const int64_t level = iWindowRefLevel;
    const int64_t hold = iRefPeakHold;
    // A follower with hysteresis. While rising, it follows new highs and turns to falling only
    // below both 13/16 of the hold and the hold minus 1000. While falling, it mirrors this above
    // both the hold plus 1000 and 19/16 of the hold. Example: hold 8000 and level 6400 is below
    // 6500, so the hold becomes 6400 and falling.
    if (bRefRising) {
      if (level > hold) {
        iRefPeakHold = iWindowRefLevel;
      } else if (level < std::min(hold * 13 / 16, hold - 1000)) {
        iRefPeakHold = iWindowRefLevel;
        bRefRising = 0;
      }
    } else if (level < hold) {
      iRefPeakHold = iWindowRefLevel;
    } else if (level > std::max(hold + 1000, hold * 19 / 16)) {
      iRefPeakHold = iWindowRefLevel;
      bRefRising = 1;
    }
  }
  // A near level of 65535 or more leaves the ratio unset.
  if (iWindowNearLevel < 65535) {
    int64_t ratio = (int64_t{iWindowNearLevel} + 100) * 16384 / std::max(1, iWindowRefLevel);
    if (bNearSilent && iWindowNearLevel < 3001 && iWindowRefLevel < 3001) ratio *= 2;
    iEchoRatio = saturatingAdd(0, ratio);
  }

  // The smallest echo ratio seen while the reference rose.
  const auto dcRecent = [this](const ChannelContext& c) {
    // A channel whose sample ring locked its DC within the last 80000 ticks blocks the minimum
    // update.
    const int32_t since = c.pSampleRing->iDcLockTime;
    return since >= 0 && ticksSince(iCycleStart, since) < 80000;
  };
  const int64_t sinceOverload = ticksSince(iCycleStart, iLastOverloadTime);
  const int64_t r = iEchoRatio / 16;
  if (bRefRising && iWindowRefLevel >= iRefPeakHold && !bFarEchoFound && !bDelayAgreed && !lockedCase &&
      !dcRecent(*pContext) && !dcRecent(*pPartner) && r < iMinEchoRatio) {
    // The candidate is the ratio / 16 raised by 9/8. It doubles for a silent near end, and doubles
    // again after a recent overload or when the gain history spans more than 4×. It is kept only
    // if it is not above the current minimum, and it is averaged in unless the minimum still holds
    // 65535.
    int64_t candidate = r * 9 / 8;
    if (bNearSilent) candidate *= 2;
    if (sinceOverload < 80000 ||
        (iGainHistoryMin > 0 && iGainHistoryMax > 4 * int64_t{iGainHistoryMin})) {
      candidate *= 2;
    }
    if (candidate <= iMinEchoRatio && (!bNearSilent || iWindowRefLevel >= 3001)) {
      iMinEchoRatio = static_cast<int32_t>(iMinEchoRatio == 65535 ? candidate : (iMinEchoRatio + candidate) / 2);
    }
    iMinEchoRatioTime = iCycleEnd;
  } else if (iWindowRefLevel >= iSearchRefLevel && ticksSince(iCycleEnd, iMinEchoRatioTime) >= 80001) {
    // Without a new minimum for 80001 ticks, the minimum drifts 10/128 of the way toward ratio /
    // 16. Example: minimum 500 and ratio 16000 give (59000 + 10000) >> 7 = 539.
    iMinEchoRatio = static_cast<int32_t>(
        (118 * int64_t{iMinEchoRatio} + 10 * std::min<int64_t>(iEchoRatio, 65535) / 16) >> 7);
  }

  const int64_t g = std::max({slotEchoGain(0), slotEchoGain(1), slotEchoGain(2)});
  bRefLowBandOnly = 0;
  bRefSpectrumDone = 0;
  // Inside the low-band period only the spectrum may be captured. Outside it, every history gain
  // and the gains of slots 0 and 1 are capped at the ratio, slot 0's and slot 1's in Q7.
  if (iEchoRatio < iGainHistoryMax / 2 && std::max(iWindowNearLevel, iWindowRefLevel) > 3000) {
    // A near end quieter than the filters expect: their gains come down to what it shows.
    if (iEchoRatio < percent * g / 100) captureReferenceSpectrum();
    if (iCycleStart > iRefLowBandUntil) {
      for (GainHistoryEntry& e : aGainHistory) e.iGain = std::min(e.iGain, iEchoRatio);
      iGainHistoryMax = iEchoRatio;
      iGainHistoryMin = std::min(iGainHistoryMin, iEchoRatio);
      iEchoRatioEstimate = std::min(iEchoRatioEstimate, iEchoRatio);
      const int32_t gain = saturatingAdd(0, int64_t{iEchoRatio} * kQ7One);
      main.iEchoGain = std::min(main.iEchoGain, gain);
      aSlots[1].iEchoGain = std::min(aSlots[1].iEchoGain, gain);
    }
  }

  // The reference must be loud for either test. The filter test needs the largest gain of slots 0
  // to 2 above 100. The history test compares against the current history entry.
  const bool filtersLost = iWindowRefLevel > 5000 && iEchoRatio < percent * g / 100 && g > 100;
  const bool historyLost = iWindowRefLevel >= 5001 && aGainHistory[0].iCancellation >= 1 &&
                           iEchoRatio < percent * aGainHistory[iGainHistoryIndex].iGain / 100;
  if (!filtersLost && !historyLost) return;
  if (!bRefSpectrumDone) captureReferenceSpectrum();
  if (iCycleStart <= iRefLowBandUntil) return;  // a low-band reference explains a quiet near end

  if (filtersLost) {
    // Slot 0 is cleared last, so that the loop that follows can refill it from slot 1, or from
    // slot 2 when slot 1 was cleared too. The full restart runs only when slot 0 is still empty.
    for (int32_t s : {2, 1, 0}) {
      if (iEchoRatio < percent * slotEchoGain(s) / 100) copySlot(3, s);  // slot 3 is blank
    }
    for (int32_t s : {1, 2}) {
      if (main.iPeak == 0 && aSlots[s].iPeak > 0) {
        copySlot(s, 0);
        iResyncCountdown = 1;
      }
    }
    if (main.iPeak != 0) return;
  }
  restartAfterPathChange();
}

// Clears the window and peak histories and leaves one window covering the whole delay range. The
// search window is set to that range.
void EchoCanceller::restartAfterPathChange() {
  bEchoPathReset = 1;
  iEchoRatioEstimate = iEchoRatio;
  bEchoRatioEstimated = 0;
  resetGainHistory(iEchoRatio);
  iWindowHistIndex = 0;
  iWindowHistCount = 1;
  std::fill(std::begin(aiWindowHistStart), std::end(aiWindowHistStart), 0);
  std::fill(std::begin(aiWindowHistEnd), std::end(aiWindowHistEnd), 0);
  std::fill(std::begin(aiWindowHistTime), std::end(aiWindowHistTime), 0);
  aiWindowHistStart[0] = iMinDelay * kCycleTicks;
  aiWindowHistEnd[0] = iMaxDelay * kCycleTicks - 1;
  iSearchStart = aiWindowHistStart[0];
  iSearchEnd = aiWindowHistEnd[0];
  std::fill(std::begin(aiPeakHistPos), std::end(aiPeakHistPos), 0);
  std::fill(std::begin(aiPeakHistTime), std::end(aiPeakHistTime), 0);
  iPeakHistIndex = 0;
  bEchoEstimateSet = 0;
  bScanEstimateSet = 0;
}
