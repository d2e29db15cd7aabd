// The delay search: when the filters do not cancel, the lag scores become a narrow window around
// the best delay for the main slots, the probe or the frequency-domain window, or a wide probe
// around the best delay.
#include <algorithm>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"

using namespace echo;

// Whether the filters' state calls for a search at all; sets probe and fdMove for the search.
bool EchoCanceller::searchWanted(bool fdInCharge, bool& probe, bool& fdMove) const {
  // With the frequency domain in charge the answer rests on it alone: no search while the smoothed
  // second energy ratio is under 0.7, a search whenever the recorded peak lies outside
  // iWindowStart..iWindowEnd, else only when both smoothed energy ratios exceed 1.1.
  const FilterSlot& main = aSlots[0];
  const FilterSlot& best = aSlots[1];
  const FilterSlot& adapting = aSlots[6];
  const FilterSlot& prober = aSlots[7];
  if (fdInCharge) {
    if (fEnergyRatio2Smooth < 0.7f) return false;
    if (iRecordedPeak < iWindowStart || iRecordedPeak > iWindowEnd) return true;
    return std::min(fEnergyRatio2Smooth, fEnergyRatio1Smooth) > 1.1f;
  }

  const int32_t mainNewest = main.newestPeak();
  // Before the delay is agreed, slots that agree on a peak within 50 ticks and jitter under 50
  // block a search; otherwise any one listed doubt is enough, including a lock taken less than
  // 80001 ticks ago.
  if (!bDelayAgreed) {
    const bool agreeing = !bFarEchoFound && tickDistance(mainNewest, best.newestPeak()) <= 50 &&
                          tickDistance(mainNewest, adapting.newestPeak()) <= 50 &&
                          (main.iErrorSpanRatio < 1000 || main.iErrorSpanRatioAvg < 1200 ||
                           main.iErrorEnergyRatio < 1000 || main.iErrorEnergyRatioAvg < 1200) &&
                          std::max({main.iPeakJitter, best.iPeakJitter, adapting.iPeakJitter}) < 50;
    if (!agreeing &&
        ((iEchoState < 1 && !bNearSilent) || best.iCancellation < 201 ||
         ticksSince(iCycleStart, best.iLastTick) >= 48000 ||
         tickDistance(best.newestPeak(), mainNewest) >= 30 || main.iPeakJitter >= 30 ||
         tickDistance(iLockedDelay, mainNewest) >= 30 || ticksSince(iCycleStart, iLockedSince) < 80001)) {
      return true;
    }
  }

  // Needs bits 4 to 7 of iModeWord at 3 or more and a near end that is not small; a peak-to-peak
  // of 2000 still counts as small when its square is at most a ninth of fNearFloorSq.
  if (((iModeWord >> 4) & 0x0F) >= 3 && !bNearSilent &&
      !(fNearP2p <= 1000.0f || (fNearP2p <= 3000.0f && fNearP2pSq <= fNearFloorSq / 9.0f))) {
    const bool outsideSearch = iLagDelay < iSearchStart || iLagDelay > iSearchEnd;
    if (ticksSince(main.iLastTick, best.iLastTick) > 16000 && outsideSearch &&
        main.ratiosAtLeast(1100, 1010, 1100, 1010) && fPeakRatio2 >= 1.1f &&
        fPeakRatio2Smooth >= 1.01f && fEnergyRatio2 >= 1.1f && fEnergyRatio2Smooth >= 1.01f) {
      // fdMove makes placeNarrowWindow align the window's end to step blocks instead of moving the
      // main slot.
      fdMove = true;
      return true;
    }
  }

  const bool outsideMain = !main.holds(iLagDelay);
  const bool outsideSearch = iLagDelay < iSearchStart || iLagDelay > iSearchEnd;
  // The probe slot counts as covering the lag only if it ran within the last 8000 ticks and its
  // window holds iLagDelay.
  const bool recentProbeCovers =
      ticksSince(iCycleStart, prober.iLastTick) <= 8000 && prober.holds(iLagDelay);
  // Three probe triggers, checked only with iSbtLevel of 1 or more, no probe at state 16 or above
  // and the main slot inside the window; any one sets probe.
  if (pContext->iSbtLevel >= 1 && iProbeState < 16 && !bMainOutsideWindow) {
    if (iLagBestScore >= 51 && !recentProbeCovers && outsideMain && outsideSearch) probe = true;
    if (iLagBestScore >= 51 && main.iDivergenceCount >= 5 && adapting.iDivergenceCount >= 5 &&
        main.iErrorEnergyRatioAvg >= 1050 && adapting.iErrorEnergyRatioAvg >= 1050 && outsideMain) {
      probe = true;
    }
    if (iLagBestScore >= 101 && !recentProbeCovers && main.iErrorEnergyRatioAvg >= 1100 &&
        adapting.iErrorEnergyRatioAvg >= 1100 && outsideMain) {
      probe = true;
    }
    if (probe) return true;
  }
  // The last trigger skips the iSbtLevel test but needs a score of 101 or more, every ratio of
  // both slots at 1100 or more and a probe idle for over 40000 ticks.
  if (iProbeState < 16 && !bMainOutsideWindow && iLagBestScore >= 101 &&
      main.ratiosAtLeast(1100, 1100, 1100, 1100) &&
      adapting.ratiosAtLeast(1100, 1100, 1100, 1100) &&
      ticksSince(iCycleStart, prober.iLastTick) > 40000 && outsideMain && outsideSearch) {
    probe = true;
    return true;
  }
  return false;
}

void EchoCanceller::searchDelay(bool force) {
  // Set before the early return, so the search time moves on even when no search is wanted.
  iLastSearchTime = iCycleStart;
  const bool fdInCharge = frequencyDomainInCharge();
  bool probe = false;
  bool fdMove = false;
  if (!searchWanted(fdInCharge, probe, fdMove)) return;

  FilterSlot& main = aSlots[0];
  const FilterSlot& best = aSlots[1];
  const FilterSlot& adapting = aSlots[6];
  // Share of the best score that a lag needs to belong to the window, per mille.
  const bool wide = bFarEchoFound || force;
  // Per-mille share of the best score a lag needs to join the window; with iDelayWidth 50 and
  // iLagBestIndex 60 the narrow case gives 600 + 10 - 10 = 600.
  int32_t pm = 600 + iDelayWidth * 20 / 100;
  if (!wide) {
    pm -= ((2 * iLagBestIndex) / 100) * 10;
  } else {
    pm += 100;
    if (fdInCharge) {
      if (fEnergyRatio2Smooth > 0.95f && iFdDelayStableTicks < 800) pm += 100;
    } else if ((main.iCancellation < 0 && main.iPeakJitter >= 51 && best.iLength == kMaxTaps) ||
               (best.iPeak == 0 && main.iCancellation == 0 && main.iPeakJitter >= 513 &&
                main.iLength == kMaxTaps)) {
      pm += 100;
    }
  }
  int32_t q;
  if (fdInCharge) {
    // A ratio of 0.9 takes truncateToI32(2.5) = 2 off pm; a ratio above 1 raises q, capped at 800
    // before the stability steps.
    q = std::min(800, pm - truncateToI32((1.0f - fEnergyRatio1Smooth) * 25.0f));
    if (iFdDelayStableTicks > 8000) q -= 70;
    if (fEnergyRatio1Smooth < 1.01f && iFdDelayStableTicks >= 801 && q >= 401) q = 400;
  } else {
    // With pm 610 and cancellation 400, q = 600; main jitter 10 takes 56 and adapting jitter 0
    // takes 30, leaving 514, then 400 if the main and best peaks lie within 100 ticks.
    q = pm - main.iCancellation * 25 / 1000;
    if (fdMove) {
      q += 70;
    } else {
      if (main.iPeakJitter < 50) q -= (50 - main.iPeakJitter) * 70 / 50;
      if (adapting.iPeakJitter < 50) q -= (50 - adapting.iPeakJitter) * 30 / 50;
      if (main.iCancellation > -50 && tickDistance(main.newestPeak(), best.newestPeak()) <= 100 &&
          q >= 401) {
        q = 400;
      }
    }
    q = std::min(q, 800);
  }

  // A best score of 1000 with q 514 gives a cut of 514; only lags with a positive score strictly
  // above it count.
  const uint32_t cut = static_cast<uint32_t>(iLagBestScore) * static_cast<uint32_t>(q) / 1000u;
  const auto above = [&](int32_t k) {
    return aiLagScore[k] > 0 && static_cast<uint32_t>(aiLagScore[k]) > cut;
  };
  // With no lag above the cut, lo stays 0 and hi stays iDelayWidth, and the clamps below leave the
  // best index plus or minus m, bounded to 1 .. iDelayWidth - 1.
  int32_t lo = 0;
  for (int32_t k = 1; k < iDelayWidth; ++k) {
    if (above(k)) {
      lo = k;
      break;
    }
  }
  int32_t hi = iDelayWidth;
  for (int32_t k = iDelayWidth - 1; k >= 1; --k) {
    if (above(k)) {
      hi = k;
      break;
    }
  }
  // Margin around the best lag: 5 lags for a wide search, 3 otherwise; a far echo first adds one
  // lag on each side.
  const int32_t m = wide ? 5 : 3;
  if (bFarEchoFound) {
    lo -= 1;
    hi += 1;
  }
  hi = std::min(std::max(hi, iLagBestIndex + m), iDelayWidth - 1);
  lo = std::max(std::min(lo, iLagBestIndex - m), 1);

  // Narrow only when the lags span fewer than 15 and their ticks fit in kMaxTaps; otherwise the
  // wide probe may run instead.
  if (hi - lo < 15 && (hi - lo + 1) * kCycleTicks <= kMaxTaps) {
    placeNarrowWindow(lo, hi, probe, fdMove);
    return;
  }
  placeWideProbe(force, lo, hi);
  // Lag tracking restarts only after 300 updates, unless the main slot is short and cancels at
  // -500 or better.
  if (fdInCharge) {
    if (fEnergyRatio1Smooth > 1.09f && iLagUpdates >= 300) resetLagTracking();
  } else if (iLagUpdates >= 300 && !(main.iCancellation >= -500 && main.iLength < 416)) {
    resetLagTracking();
  }
}

void EchoCanceller::placeNarrowWindow(int32_t lo, int32_t hi, bool probe, bool fdMove) {
  FilterSlot& main = aSlots[0];
  const int32_t sbtLevel = pContext->iSbtLevel;
  // Lag indices become ticks offset by iMinDelay: lo 5 with iMinDelay 1 starts at 5 * kCycleTicks.
  int32_t start = (lo + iMinDelay - 1) * kCycleTicks;
  int32_t length = (hi - lo + 1) * kCycleTicks;
  // Without iSbtLevel a window of 257 ticks or more is cut to lag - 128 .. lag + 127; the max
  // keeps the length at least 1 when they do not meet.
  if (sbtLevel == 0 && length >= 257) {
    const int32_t end = std::min(start + length - 1, iLagDelay + 127);
    start = std::max(start, iLagDelay - 128);
    length = std::max(end - start + 1, 1);
  }
  const int32_t mainNewest = main.newestPeak();
  if (sbtLevel >= 1 && main.iPeakJitter < 10 && main.iCancellation >= 51 &&
      (mainNewest < start || mainNewest >= start + length)) {
    // A steady main peak just outside: the window stretches to take it in.
    const int32_t a = mainNewest - (start + length - 1) + 32;
    const int32_t b = start - mainNewest + 32;
    const int32_t reach = std::max(a, b);
    if (reach < 64 && length + reach < 416) {
      if (a > 0) {
        length += a;
      } else if (b > 0) {
        start -= b;
      }
    }
  }
  // Keeps the window inside iMinDelay * kCycleTicks .. iMaxDelay * kCycleTicks.
  start = std::max(start, iMinDelay * kCycleTicks);
  length = std::min(length, iMaxDelay * kCycleTicks - start);
  iSearchWinStart = start;
  iSearchWinLength = length;

  if (fdMove) {
    const int32_t block = iStepTicks;
    // The end rounds up to the block after: start 100, length 200, block 64 give (298 / 64 + 1) *
    // 64 - 1 = 319.
    placeWindow(start, ((start + length + block - 2) / block + 1) * block - 1);
    leaveConverged(false);
  } else if (!(start == main.iStart && length == main.iLength)) {
    const bool newOutsideMain = mainNewest < start || mainNewest >= start + length;
    const bool lagElsewhere = !main.holds(iLagDelay) &&
                              (iLagDelay < iSearchStart || iLagDelay > iSearchEnd);
    // A window that would drop the main peak while the lag lies outside both the main slot and the
    // search range turns into a probe.
    if (!probe && sbtLevel >= 1 && iProbeState < 16 && !bMainOutsideWindow && newOutsideMain &&
        lagElsewhere) {
      probe = true;
    }
    if (!probe) {
      const bool recentProbeHoldsMain =
          ticksSince(iCycleStart, iProbeStart) < 320 && aSlots[7].holds(mainNewest);
      // Before the main slot moves off a steady, cancelling peak, slot 6 is copied to 7 with state
      // 24, unless a probe started under 320 ticks ago already holds that peak.
      if (sbtLevel > 0 && iProbeState == 0 && main.iPeakJitter < 10 && main.iCancellation >= 71 &&
          newOutsideMain && !recentProbeHoldsMain) {
        copySlot(6, 7);
        iProbeStart = iCycleStart;
        iProbeState = 24;
      }
      placeMainWindow(start, length);
    } else {
      // A running probe is stopped first so slot 7 can restart from the adapting slot's copy at
      // the new window.
      if (iProbeState != 0) stopProbe();
      copySlot(6, 7);
      placeSlot(7, start, length);
      iProbeStart = iCycleStart;
      iProbeState = 16;
    }
  }
  // The slot window is asked to grow when the new range leaves iWindowStart..iWindowEnd.
  if (!fdMove && (start < iWindowStart || start + length - 1 > iWindowEnd)) bSlotWindowRequest = 1;

  if (!bDelayAgreed) {
    // Settled means 80000 ticks past an overload, gain history within a factor of 4 (or a minimum
    // under 1), no far echo and no echo flags; only then does the search range not widen.
    const bool settled = ticksSince(iCycleEnd, iLastOverloadTime) >= 80000 &&
                         (iGainHistoryMin < 1 || int64_t{iGainHistoryMax} <= 4 * int64_t{iGainHistoryMin}) &&
                         !bFarEchoFound && iEchoFlags < 1;
    if (!settled) {
      iSearchStart = std::min(iSearchStart, start);
      iSearchEnd = std::max(iSearchEnd, start + length - 1);
    }
  }
  clearSlotScratch();
  resetLagTracking();
  delayUpdateHook();
}

void EchoCanceller::placeWideProbe(bool force, int32_t lo, int32_t hi) {
  const FilterSlot& main = aSlots[0];
  const FilterSlot& adapting = aSlots[6];
  FilterSlot& prober = aSlots[7];
  // Does nothing without iSbtLevel, with a probe at state 16 or above, with the main slot outside
  // the window or already holding the lag.
  if (pContext->iSbtLevel < 1 || iProbeState >= 16 || bMainOutsideWindow || main.holds(iLagDelay)) {
    return;
  }
  const int32_t e = std::min(main.iErrorEnergyRatioAvg, adapting.iErrorEnergyRatioAvg);
  const auto probeCovers = [&](int64_t within) {
    return ticksSince(iCycleStart, iProbeStart) < within && prober.holds(iLagDelay);
  };
  const bool outsideSearch = iLagDelay < iSearchStart || iLagDelay > iSearchEnd;
  const int64_t bestAge = ticksSince(iCycleStart, aSlots[1].iLastTick);
  const int64_t probeAge = ticksSince(iCycleStart, prober.iLastTick);
  const bool wanted =
      (iLagBestScore > 50 && std::max(main.iCancellation, adapting.iCancellation) < 0 && e >= 901 &&
       outsideSearch && !probeCovers(320)) ||
      (iLagBestScore > 50 && (bestAge > 40000 || aSlots[1].iPeak == 0) && probeAge > 4000 &&
       main.ratiosAtLeast(990, 990, 990, 990) && adapting.ratiosAtLeast(990, 990, 990, 990)) ||
      (iLagBestScore > 50 && main.iDivergenceCount >= 5 && adapting.iDivergenceCount >= 5 && e >= 1100) ||
      (iLagBestScore > 100 && e >= 1100 && !probeCovers(8000)) ||
      (bFarEchoFound && iLagBestScore >= 11 && main.iCancellation < 0 &&
       int64_t{iNearLevel} > 2 * int64_t{iNearSpanA} &&
       int64_t{iNearLevel} - iNearLevelSmooth > std::max(3000, iNearLevelSmooth)) ||
      (iLagBestScore >= 41 && e >= 1051 && aSlots[1].iLastTick == 0 && probeAge > 8000 && hi - lo < 50) ||
      (force && e >= 1050 && adapting.iPeakJitter >= 51 && ticksSince(iCycleStart, iProbeStart) >= 321) ||
      pContext->iSbtLevel == 10;
  if (!wanted) return;

  // The probe spans lag - 128 .. lag + 127, or 384 ticks from lag - 192 with a far echo, then
  // clamps to the delay range.
  int32_t start = iLagDelay - 128;
  int32_t span = 256;
  if (bFarEchoFound) {
    start -= 64;
    span += 128;
  }
  start = std::max(start, iMinDelay * kCycleTicks);
  const int32_t length = std::min(span, iMaxDelay * kCycleTicks - start);
  const bool confirmedByFd = iFdDelay >= 1 && iFdDelayStableTicks >= 801 &&
                             tickDistance(prober.newestPeak(), iFdDelay) <= 64;
  // A young probe (state under 5) that holds the lag, started under 8000 ticks ago and is not
  // confirmed within 64 ticks by the frequency-domain delay keeps its start and state.
  const bool stays = iProbeState < 5 && prober.holds(iLagDelay) &&
                     ticksSince(iCycleStart, iProbeStart) < 8000 && !confirmedByFd;
  if (!stays) stopProbe();
  // Whether it stays or restarts, the probe's figures reset to neutral before its window moves.
  prober.iCancellation = 0;
  prober.iDivergenceCount = 0;
  prober.iErrorSpanRatio = prober.iErrorSpanRatioAvg = kPermilleOne;
  prober.iErrorEnergyRatio = prober.iErrorEnergyRatioAvg = kPermilleOne;
  placeSlot(7, start, length);
  if (!stays) {
    iProbeStart = iCycleStart;
    iProbeState = 18;
  }
}
