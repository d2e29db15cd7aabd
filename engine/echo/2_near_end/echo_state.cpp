// The echo state of a cycle: echo only (positive, the gain ring suppresses) or near-end speech
// (0 or negative), by the rule that decided; with the echo ratio estimate, the echo and loud
// holds and the sensitivity that scales the near-to-reference ratio.
#include <algorithm>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"

using namespace echo;

// Returns false while the newest gain-history entry shows no cancellation. Otherwise the near
// level, taken in Q10 over the reference level measured from the window's first tick across the
// window plus four cycles, must exceed the larger of 2048 and eight times the gain-history
// maximum. The 64-bit products keep the Q10 scaling from overflowing.
bool EchoCanceller::nearExceedsReference() const {
  if (aGainHistory[0].iCancellation < 1) return false;
  const int32_t reference =
      referenceLevel(iMinDelay * kCycleTicks, (iMaxDelay - iMinDelay + 4) * kCycleTicks);
  return int64_t{iNearLevel} * kQ10One / reference >
         std::max<int64_t>(2048, 8 * int64_t{iGainHistoryMax});
}

// Rules are tried in a fixed order, and most later stages act only while the state is still −10,
// the value for "no rule decided". The order of the blocks therefore sets their priority. Slot 0
// serves as the main filter, slot 6 as the adapting one and slot 1 as the best one. The estimate,
// sensitivity and holds written here are read again by the next cycle's call.
void EchoCanceller::decideEchoState() {
  FilterSlot& main = aSlots[0];
  FilterSlot& adapting = aSlots[6];
  const FilterSlot& best = aSlots[1];
  const int32_t previousState = iEchoState;
  const int64_t sinceOverload = ticksSince(iCycleStart, iLastOverloadTime);
  int32_t state = -10;

  // Derived flags and the scaled ratio.
  const auto cancels = [](const FilterSlot& s) {
    // A slot counts as cancelling only after more than 100 adapted cycles and with all four of its
    // ratios under the given limits.
    return s.iAdaptedCycles >= 101 && s.ratiosBelow(720, 720, 600, 600);
  };
  // Also requires that the near level has not grown more than fourfold since the previous cycle.
  const bool filtersCancel = !bNearSilent && main.iRefLevel >= 200 && iNearLevelPrev > iNearLevel / 4 &&
                             (cancels(main) || cancels(adapting));
  // True when the lag lies strictly inside the main slot. It is also true when the best slot was
  // touched within the last 16,000 ticks and the main slot lies wholly inside it.
  const bool insideMain =
      (iLagDelay > main.iStart && iLagDelay < main.iStart + main.iLength - 1) ||
      (ticksSince(iCycleStart, best.iLastTick) < 16000 && main.iStart >= best.iStart &&
       int64_t{main.iStart} + main.iLength <= int64_t{best.iStart} + best.iLength);
  const uint32_t loudestPower = std::max({iEchoPowerAvg, iNearPowerAvg, iNearSpeechPowerAvg});
  const bool echoDominates = best.iCancellation > 50 && iEchoPowerAvg / 4 > iNearSpeechPowerAvg;
  const bool echoQuiet = echoDominates && iEchoPowerAvg / 2 > iNearPower;
  int64_t scaledRatio;
  // Sensitivity is in thousandths. With sensitivity 750 and a Q10 ratio of 2048 the scaled ratio
  // is 1536. While the near end is low only iRatioQ10 is used and halved, giving 768. Flag bit 1
  // takes a further quarter off, so 1536 becomes 1152.
  if (bNearLow) {
    scaledRatio = int64_t{iSensitivity} * iRatioQ10 / 2 / 1000;
  } else {
    scaledRatio = int64_t{iSensitivity} * std::max(iRatioPerRef, iRatioQ10) / 1000;
    if ((iEchoFlags & 2) != 0) scaledRatio = scaledRatio * 3 / 4;
  }
  const int64_t r = std::min(iRatioQ10, iRatioPerRef);
  const bool weakCancellation = !bNearLow && main.iErrorSpanRatio < 300 && main.iErrorEnergyRatio < 250;

  // Loud echo raises the echo gains and the estimate.
  int64_t estimate = iEchoRatioEstimate;
  // m is the lowest of the estimate and the two slots' echo gains brought down from Q7. A raise
  // needs half the scaled ratio to exceed it.
  const int64_t m = std::min({estimate, int64_t{main.iEchoGain} / kQ7One, int64_t{adapting.iEchoGain} / kQ7One});
  // Only ever lifts values. The near-to-slot-0 reference ratio in Q10 becomes a floor for both
  // slots' echo gains (in Q7) and for the estimate. The gain-history maximum is lifted only when
  // it is already positive. The lambda captures this function's estimate, the same variable that
  // updateEchoRatioEstimate receives by reference.
  const auto raise = [&] {
    const int64_t q = int64_t{iNearLevel} * kQ10One / std::max(1, iSlot0RefLevel);
    main.iEchoGain = std::max(main.iEchoGain, saturatingAdd(0, q * kQ7One));
    adapting.iEchoGain = std::max(adapting.iEchoGain, saturatingAdd(0, q * kQ7One));
    estimate = std::max(estimate, q);
    if (iGainHistoryMax > 0) iGainHistoryMax = std::max<int32_t>(iGainHistoryMax, saturatingAdd(0, q));
  };
  if ((((iEchoFlags & 1) != 0 && main.iSlopeTurns < 50) ||
       (weakCancellation && main.iErrorSpanRatioAvg < 600 && main.iErrorEnergyRatioAvg < 400)) &&
      iNearLevel >= 6001 && iSlot0RefLevel >= 3001 &&
      int64_t{iMeanAbsError} * 100 < int64_t{iMeanAbsNear} * iErrorPercent && scaledRatio / 2 > m) {
    raise();
  }
  // v stays at the echo floor until the filter has converged.
  int64_t v = bConverged ? slotEchoGain(0) : iEchoFloor;

  updateEchoRatioEstimate(estimate, filtersCancel, m, raise);

  // Bounds of the estimate from the gain history and overloads.
  int64_t u = iMinEchoRatio;
  // The unbounded estimate is kept so that, within 8,000 ticks of a flagged overload, the bounds
  // below cannot pull it down.
  const int64_t beforeBounds = estimate;
  // While the newest history entry shows cancellation, the estimate and v are held within the
  // history's range, and u is raised to at least its maximum.
  if (aGainHistory[0].iCancellation > 0) {
    estimate = std::max<int64_t>(std::min<int64_t>(estimate, iGainHistoryMax), iGainHistoryMin);
    v = std::max<int64_t>(std::min<int64_t>(v, iGainHistoryMax), iGainHistoryMin);
    u = std::max<int64_t>(u, iGainHistoryMax);
  }
  // Halving first rounds down: u = 1001 becomes 1500.
  if (ticksSince(iCycleStart, best.iLastTick) < 80000 && best.iPeak >= 1) u = (u / 2) * 3;
  // Shortly after an overload, a steady main slot lifts the estimate to its echo gain or its peak.
  if (sinceOverload < 800 && main.iPeakJitter < 100 && main.iErrorEnergyRatio < 800 &&
      main.iErrorEnergyRatioAvg < 800) {
    estimate = std::max({estimate, int64_t{main.iEchoGain} / kQ7One, int64_t{main.iPeak}});
  }
  if (bRecentOverload && sinceOverload < 8000) estimate = std::max(estimate, beforeBounds);
  const int64_t f = std::max(estimate, v);

  // The rules.
  bool dominant = false;
  // From here the first matching branch wins. An r above max(8f, 2048) skips every rule and makes
  // the cycle dominant.
  if (bNearPeak) {
    state = -25;
  } else if (r <= std::max<int64_t>(8 * f, 2048)) {
    // With both reference levels under 100 the cycle is dominant unless three things hold: an
    // estimate exists, the near end is quiet but not silent, and the scaled ratio is at most twice
    // the estimate.
    if (std::max(iSlot0RefLevel, iSearchRefLevel) < 100 &&
        (!bEchoRatioEstimated || scaledRatio > 2 * estimate || !bNearQuiet || bNearSilent)) {
      dominant = true;
    } else if (bNearQuiet && scaledRatio < std::max(estimate, u)) {
      state = -30;
    } else if (bConverged && iMeanAbsError < 400 && int64_t{iMeanAbsError} * 9 < int64_t{iMeanAbsNear} * 8) {
      state = -32;
    } else if (bScanEnabled && iScanBestScore >= 2 && bScanEstimateSet && iRatioQ10 <= 4 * u) {
      state = -27;
    } else if (scaledRatio > 2 * f && !bNearQuiet && !weakCancellation) {
      state = 80;
    } else if (bDelayAgreed && bEchoActive && aGainHistory[0].iCancellation >= 1 &&
               2 * scaledRatio > 3 * int64_t{iGainHistoryMax} && !bNearLow && !weakCancellation) {
      state = 77;
    } else if (previousState >= 75 && 2 * scaledRatio > 3 * std::max<int64_t>(f, iGainHistoryMax) &&
               !bNearQuiet && !weakCancellation) {
      state = 75;
    } else if (int64_t{iMeanAbsError} * 100 >= int64_t{iMeanAbsNear} * iErrorPercent && !filtersCancel) {
      state = -10;
    } else if (scaledRatio < 2 * std::max<int64_t>(main.iPeak, estimate)) {
      const int64_t direct = int64_t{iNearLevel} * kQ10One / std::max(1, iSlot0RefLevel);
      const bool searchElsewhere = iSearchRefLevel > iSlot0RefLevel &&
                                   (iSearchStart >= main.iStart + main.iLength || iSearchEnd <= main.iStart);
      if (searchElsewhere && direct > std::max<int64_t>(slotEchoGain(0), estimate)) {
        scaledRatio = std::max(scaledRatio, direct);
      } else {
        state = -20;
      }
    }
  } else {
    dominant = true;
  }
  if (dominant) {
    // 100 only when the near end is loud, not quiet, and cancellation is not weak. The
    // reference-dominant flag is refreshed only on dominant cycles.
    state = bNearLoud && !bNearQuiet && !weakCancellation ? 100 : 70;
    bReferenceDominant = nearExceedsReference() ? 1 : 0;
  }

  // Long-term minimum of the echo ratio.
  if ((iEchoFlags & 2) == 0 && sinceOverload >= 80000 &&
      (iGainHistoryMin < 1 || iGainHistoryMax <= 4 * int64_t{iGainHistoryMin}) &&
      std::min<int64_t>(iRatioQ10, scaledRatio) > u) {
    // Applies without flag bit 1, long after any overload, and with a history spread of at most
    // fourfold. A ratio above u then turns an undecided −10 into 45. A negative state becomes 47
    // when the ratio exceeds 4u and the best slot shows no cancellation.
    if (state == -10) {
      state = 45;
    } else if (state < 0 && iRatioQ10 > 4 * u && best.iCancellation < 1) {
      state = 47;
    }
  }
  // This halving affects only the fallback rules and speech checks below, not states already
  // chosen.
  if (echoQuiet && iCycleStart > iEchoHoldUntil && !bNearQuiet) scaledRatio /= 2;

  // Fallbacks, in order of strength, for a still undecided state: a ratio above twice the estimate
  // gives 50, and above the estimate gives 40.
  if (state == -10 && !bNearQuiet) {
    if (scaledRatio > 2 * estimate) {
      state = 50;
    } else if (scaledRatio > estimate) {
      state = 40;
    } else if (iEchoFlags == 0 && std::max<int64_t>(iRatioBounded, scaledRatio) > estimate &&
               iEchoPowerAvg / 3 > iNearSpeechPowerAvg / 2 && iNearPower / 19 > iEchoPowerAvg / 16) {
      state = 38;
    } else if (sinceOverload >= 8001 && !bRecentOverload && (iEchoFlags & 2) == 0 &&
               main.iAdaptedCycles >= 101 &&
               int64_t{adapting.iMaxUpdate} > 10 * int64_t{std::max(adapting.iUpdateLevel, 1920)}) {
      // ticksSince / 4 < 33 holds for fewer than 132 ticks since the last 60-or-20 decision.
      const bool raisedRecently = ticksSince(iCycleStart, iLastRaiseTime) / 4 < 33;
      state = raisedRecently && main.iUpdateLevel >= 6001 &&
                      iNearPower / 3 >= std::max<uint32_t>(iEchoPowerAvg, 10000) / 2
                  ? 60
                  : 20;
      // A 60 pulls the estimate and the main slot's Q7 echo gain halfway down toward the current
      // ratio; neither is ever raised here.
      if (state == 60) {
        if (iRatioQ10 < estimate) estimate = (estimate + iRatioQ10) / 2;
        const int64_t gain = int64_t{iRatioQ10} * kQ7One;
        if (gain < main.iEchoGain) main.iEchoGain = static_cast<int32_t>((main.iEchoGain + gain) / 2);
      }
      // Stamped for both 60 and 20.
      iLastRaiseTime = iCycleStart;
    }
  }

  if (state == -10) state = stateFromDelayAndPath(scaledRatio, estimate);
  // Flag bit 0 without dominating echo turns the undecided case into −15.
  if (state == -10 && (iEchoFlags & 1) != 0 && !echoDominates) state = -15;

  // Near-end states from −20 to −1 skip the speech checks when the echo hold ends within 33 ticks
  // (or has already ended) and one of the listed signs of cancellation, overload or a falling near
  // level holds.
  const bool skipSpeechChecks =
      state >= -20 && state <= -1 && int64_t{iEchoHoldUntil} - iCycleStart < 33 &&
      (filtersCancel || (iEchoFlags & 1) != 0 || bNearLow || bRecentOverload || sinceOverload < 8000 ||
       (bDelayAgreed && iNearLevel <= iNearLevelPrev &&
        int64_t{iNearLevel10} - iNearLevel > iNearLevel10 / 8));
  if (!skipSpeechChecks) {
    state = speechChecks(state, insideMain, scaledRatio, loudestPower);
  }

  // The 64-bit working estimate goes through saturatingAdd(0, …) before it is stored.
  iEchoRatioEstimate = saturatingAdd(0, estimate);
  // updateHolds may still move the state by one and override activity; it is what stores
  // iEchoState and bEchoActive.
  updateHolds(state, filtersCancel, loudestPower);
}

// The estimate update of a cycle: from a loud, cancelled echo, from the main slot's echo gain, or
// from the best slot; the coarse scan's gain; the echo floor while nothing is known.
template <typename Raise>
void EchoCanceller::updateEchoRatioEstimate(int64_t& estimate, bool filtersCancel, int64_t m,
                                            Raise raise) {
  const FilterSlot& main = aSlots[0];
  const FilterSlot& best = aSlots[1];
  const FilterSlot& adapting = aSlots[6];
  // A cancelled echo at an agreed delay, with slot 0's reference above 100 and a ratio above m,
  // raises directly and skips all blending.
  if (filtersCancel && bDelayAgreed && iSlot0RefLevel >= 101 && iRatioQ10 > m) {
    raise();
  } else {
    bool fallback = true;
    if (main.iAdaptedCycles > 100 && iMeanAbsError < iMeanAbsNear && main.iPeakJitter < 200 &&
        main.iEchoGain >= 1) {
      // Early on, within 40,000 ticks of first activity and before any estimate exists, a
      // jittering main peak defers to the fallback.
      fallback = !bEchoRatioEstimated && ticksSince(iCycleStart, iFirstActiveTime) < 40001 &&
                 main.iPeakJitter != 0;
      const int64_t g0 = slotEchoGain(0);
      if (!fallback && g0 >= estimate && main.iCancellation < -99) fallback = true;
      const int64_t g = std::min<int64_t>(g0, main.iEchoGain / kQ7One);
      // A main gain at least four times the smaller of the history maximum and the estimate is
      // rejected. The exception is a well-adapted, cancelling main slot with a loud but not silent
      // near end.
      if (!fallback && g >= 4 * std::min<int64_t>(iGainHistoryMax, estimate) &&
          !(main.iCancellation >= 1 && bNearLoud && !bNearSilent && main.iAdaptedCycles >= 101 &&
            main.ratiosBelow(1000, 1200, 1000, 1200))) {
        fallback = true;
      }
      if (!fallback) {
        bEchoRatioEstimated = bEchoEstimateSet = 1;
        // Each blend moves the estimate part of the way toward the best-qualified slot: estimate
        // 400 with slot 6's gain of 800 gives (1200 + 800) >> 2 = 500.
        if (adapting.iCancellation > 100 && adapting.iAdaptedCycles > 100 &&
            adapting.ratiosBelow(800, 900, 700, 800)) {
          estimate = (3 * estimate + adapting.iEchoGain / kQ7One) >> 2;
        } else if (best.iCancellation > 100) {
          // Weights of 1:4:3 over eight for main gain, estimate and best gain.
          estimate = (main.iEchoGain / kQ7One + 4 * estimate + 3 * (best.iEchoGain / kQ7One)) >> 3;
        } else if (main.iCancellation > 50) {
          estimate = (3 * estimate + main.iEchoGain / kQ7One) >> 2;
        }
        // When converged, strong main cancellation averages the estimate with slot 0's gain.
        // Otherwise a gain under four times the estimate moves it a quarter of the way.
        if (bConverged) {
          if (main.iCancellation >= 101) {
            estimate = (estimate + g0) >> 1;
          } else if (g0 < 4 * estimate) {
            estimate = (3 * estimate + g0) >> 2;
          }
        }
      }
    }
    // Weights of 5:3 over eight toward the best slot, used only when it cancels by more than 100.
    if (fallback && best.iCancellation > 100) {
      bEchoRatioEstimated = bEchoEstimateSet = 1;
      estimate = (5 * estimate + 3 * (best.iEchoGain / kQ7One)) >> 3;
    }
  }

  const int64_t sinceOverload = ticksSince(iCycleStart, iLastOverloadTime);
  // The coarse scan can only raise the estimate. After any recorded overload it also needs more
  // than 16,000 ticks since that overload, a score of at least 50 and a reference level above
  // 1000.
  if (bScanEnabled && iScanBestScore >= 11 && iScanRefLevel >= 201 &&
      !(iLastOverloadTime >= 0 && (sinceOverload < 16001 || iScanBestScore < 50 || iScanRefLevel < 1001)) &&
      iScanGain > estimate) {
    // endCycle is the last cycle of the scan's best span, capped at the window's maximum: minimum
    // 0 and index 2 give 0 + 12 − 3 + 15 = 24, ending at tick 767. The time from the first
    // reference activity to the cycle end must exceed that tick by more than 320.
    const int64_t endCycle = std::min(iMinDelay + 6 * iScanBestIndex - 3 + 15, iMaxDelay);
    if (iFirstRefActiveTime >= 0 && int64_t{iCycleEnd} - (32 * endCycle - 1) - iFirstRefActiveTime > 320) {
      bEchoRatioEstimated = bScanEstimateSet = 1;
      // Moves a quarter of the way toward the scan gain: 400 and 800 give 500.
      estimate = (iScanGain + 3 * estimate) / 4;
    }
  }
  if (!bEchoRatioEstimated && !bEchoEstimateSet) {
    // When nothing has been estimated, the estimate is the echo floor, plus a quarter within
    // 16,000 ticks of an overload (a floor of 646 gives 807).
    estimate = iEchoFloor + (sinceOverload < 16000 ? iEchoFloor / 4 : 0);
  }
}

// States from the delay lock and the echo path while no rule has fired.
int32_t EchoCanceller::stateFromDelayAndPath(int64_t scaledRatio, int64_t estimate) const {
  const FilterSlot& adapting = aSlots[6];
  const FilterSlot& best = aSlots[1];
  if (!bNearLow && !bRecentOverload && bDelayAgreed) {
    // Reads the entry after iPeakIndex in slot 6's ten-entry ring. 25 marks a peak that sat within
    // 30 ticks of the locked delay but whose newest position is more than 50 ticks away, with
    // jitter of 51 or more.
    const int32_t oldest = adapting.aiPeakPos[(adapting.iPeakIndex + 1) % 10];
    if (adapting.iPeakJitter >= 51 && tickDistance(oldest, iLockedDelay) <= 30 &&
        tickDistance(adapting.newestPeak(), iLockedDelay) > 50) {
      return 25;
    }
    // 27 while a delay check is pending.
    if (bDelayCheckPending) return 27;
  }
  // A reset echo path whose ratio exceeds the smaller of slot 0's gain and the estimate gives 35.
  // So does an unconverged filter after tick 20,000 with no best peak.
  if (bEchoPathReset && scaledRatio > std::min<int64_t>(slotEchoGain(0), estimate)) return 35;
  if (!bConverged && iCycleStart >= 20001 && best.iPeak == 0 && aGainHistory[0].iCancellation >= 1 &&
      scaledRatio > std::min<int64_t>(iGainHistoryMax, estimate)) {
    return 35;
  }
  return -10;
}

// Slot 6's history and the spectra: signs of near-end speech or of echo the rules missed.
int32_t EchoCanceller::speechChecks(int32_t state, bool insideMain, int64_t scaledRatio,
                                    uint32_t loudestPower) {
  const FilterSlot& main = aSlots[0];
  const FilterSlot& adapting = aSlots[6];
  // Only for an undecided state, with slot 6 adapted, holding a peak and cancelling worse than
  // −100.
  if (state == -10 && adapting.iAdaptedCycles >= 101 && adapting.iPeak >= 1 && adapting.iCancellation < -100) {
    const int32_t* history = aiSlotCancellationHistory[6];
    int64_t rise = -2147483647;
    int64_t fall = -2147483647;
    bool rising = true;
    bool falling = true;
    // Walks the five history entries starting after iHistoryIndex. rise and fall are the largest
    // differences between the current cancellation and any entry. rising and falling require every
    // step between consecutive entries to be at least 10. For example, entries −400, −380, −360,
    // −340, −320 with current −300 are rising with a rise of 100, giving −35 when the error energy
    // ratio is under 950.
    for (int32_t j = 0; j < 5; ++j) {
      const int32_t entry = history[(iHistoryIndex + 1 + j) % 5];
      rise = std::max<int64_t>(rise, int64_t{adapting.iCancellation} - entry);
      fall = std::max<int64_t>(fall, int64_t{entry} - adapting.iCancellation);
      if (j > 0) {
        const int32_t before = history[(iHistoryIndex + j) % 5];
        rising = rising && entry >= before + 10;
        falling = falling && entry <= before - 10;
      }
    }
    if ((rise >= 101 || (rising && rise >= 11)) && adapting.iErrorEnergyRatio < 950) {
      state = -35;
    } else if (adapting.iCancellation < -200 && insideMain && (fall >= 101 || (falling && fall >= 11))) {
      state = 18;
    }
  }

  // Cleared on every call so the tests below see only this cycle's comparison.
  bSpectraCompared = 0;
  bSpectraMatch = 0;
  // Compares at most once per call, and only if the last match time lies more than 160 ticks
  // before the cycle start.
  const auto compareWhenDue = [this](int32_t strictness) {
    if (ticksSince(iCycleStart, iSpectraMatchTime) > 160 && !bSpectraCompared) compareSpectra(strictness);
  };
  const bool holdsOver = state < 1 && iCycleStart > std::max(iEchoHoldUntil, iLoudHoldUntil);
  // Applies unless a non-echo state falls after both holds. A state below 100 other than 70, with
  // slot 6's peak steady at an agreed delay and near power above twice the loudest average, gets
  // the strict comparison; a match within 160 ticks of the cycle end gives −23.
  if (!holdsOver && state < 100 && state != 70 && bDelayAgreed && adapting.iPeakJitter < 10 &&
      iNearPower / 2 > loudestPower && !bNearLow) {
    compareWhenDue(10);
    if (ticksSince(iCycleEnd, iSpectraMatchTime) <= 160) state = -23;
  }

  // Skipped for the near-peak state −25 and for high near or history-minimum levels.
  if (iNearLevel < 60000 && iGainHistoryMin < 45000 && scaledRatio > iGainHistoryMin / 4 && state != -25) {
    if (state == -10 && bDelayAgreed && iNearPower > loudestPower && !bNearLow) {
      compareWhenDue(0);
      // A comparison that finds no match turns the undecided state into 4, an echo state.
      if (bSpectraCompared && !bSpectraMatch) state = 4;
    } else if ((state == -20 || state == -10) && main.iSlopeTurns < 41 && main.iCancellation >= 101 &&
               iNearSpeechLevel >= 1) {
      const int64_t level = iNearSpeechLevel;
      const bool wideQuiet = int64_t{iSearchEnd} - iSearchStart + 1 >= 225 && iNearPower / 2 <= loudestPower &&
                             3 * level >= iMeanAbsError;
      // Requires a near speech level under two thirds of the mean error, a main slot shorter than
      // 225 ticks, and no wide, quiet search span.
      if (3 * level < 2 * int64_t{iMeanAbsError} && main.iLength < 225 && !wideQuiet) {
        const bool strict = iCycleStart <= iEchoHoldUntil && bConverged &&
                            int64_t{iMeanAbsError} * 100 < int64_t{iMeanAbsNear} * 60;
        compareWhenDue(strict ? 10 : 0);
        if (bSpectraCompared && !bSpectraMatch) state = 2;
      }
    }
  }
  return state;
}

// Activity, the loud and echo runs, and the holds that carry echo decisions over short gaps.
void EchoCanceller::updateHolds(int32_t state, bool filtersCancel, uint32_t loudestPower) {
  const FilterSlot& best = aSlots[1];
  const FilterSlot& adapting = aSlots[6];
  const ChannelContext& c = *pContext;
  const int64_t sinceOverload = ticksSince(iCycleStart, iLastOverloadTime);

  bool active = state >= 1;
  if (active) {
    // The run grows on each echo cycle and is cleared on a non-echo cycle only once the echo hold
    // has passed.
    iEchoRun += 1;
  } else if (iCycleStart > iEchoHoldUntil) {
    iEchoRun = 0;
  }
  // A three-entry sign shift. signsAgree needs this cycle to be echo and at least two of the three
  // entries positive, since three ±1 values sum to 1 or more only then.
  aiEchoSign[0] = aiEchoSign[1];
  aiEchoSign[1] = aiEchoSign[2];
  aiEchoSign[2] = active ? 1 : -1;
  const bool signsAgree = active && aiEchoSign[0] + aiEchoSign[1] + aiEchoSign[2] >= 1;

  // Below 75 the loud run halves rather than clearing.
  if (state < 75) {
    iLoudRun >>= 1;
  } else if (bNearLoud && iNearPower > loudestPower / 32) {
    // A new loud run restarts the level unless a loud hold still has more than a quarter of
    // iAecParamF ticks left.
    if (iLoudRun == 0 &&
        !(iCycleStart < iLoudHoldUntil && int64_t{iLoudHoldUntil} - iCycleStart > c.iAecParamF / 4)) {
      iLoudLevelNext = 0;
    }
    iLoudLevelNext = std::max(iLoudLevelNext, iNearSpan1);
    iLoudRun += 1;
  }
  iEchoLevelNext = state > 0 ? std::max(iEchoLevelNext, iNearSpan1) : 0;

  // Loud hold shortened by near-end speech.
  if (iCycleStart < iLoudHoldUntil) {
    // Setting a hold to the cycle start minus 1 ends it at once. Otherwise the remaining time is
    // cut to a quarter or to a half.
    const int64_t remaining = int64_t{iLoudHoldUntil} - iCycleStart;
    if (sinceOverload < 8001 && state < -19) {
      iLoudHoldUntil = iCycleStart - 1;
    } else if (iCycleStart > iEchoHoldUntil) {
      if ((state < -19 && iNearLevel / 2 > iLoudHoldLevel) ||
          (state < 0 && !bDelayAgreed && 2 * int64_t{iNearLevel} > 3 * int64_t{iLoudHoldLevel})) {
        iLoudHoldUntil = static_cast<int32_t>(iCycleStart + remaining / 4);
      } else if ((iQuietRun >= 51 && state < -19) || (state < 0 && iNearLevel / 8 > iLoudHoldLevel)) {
        iLoudHoldUntil = static_cast<int32_t>(iCycleStart + remaining / 2);
      }
    }
  }
  // Echo hold shortened likewise.
  if (iCycleStart < iEchoHoldUntil) {
    // The echo hold ends at once, ends with this cycle (iCycleEnd), or keeps an eighth or a half
    // of its remaining time.
    const int64_t remaining = int64_t{iEchoHoldUntil} - iCycleStart;
    if (sinceOverload < 8000 && state <= -20) {
      iEchoHoldUntil = iCycleStart - 1;
    } else if (filtersCancel && iNearLevel / 4 > iEchoHoldLevel) {
      iEchoHoldUntil = iCycleStart - 1;
    } else if (state < 0) {
      if (sinceOverload < 8000 &&
          iNearLevel > std::min<int64_t>(int64_t{iEchoHoldLevel} + 10000, 2 * int64_t{iEchoHoldLevel})) {
        iEchoHoldUntil = iCycleStart - 1;
      } else if (iEchoRun < 5 && !bDelayAgreed && iNearLevel > (iEchoHoldLevel / 2) * 3) {
        iEchoHoldUntil = iCycleEnd;
      } else if (bEchoHoldShort || (iQuietCount >= 11 && iNearLevel > iEchoHoldLevel)) {
        iEchoHoldUntil = static_cast<int32_t>(iCycleStart + remaining / 8);
      } else if (iNearLevel / 4 > iEchoHoldLevel) {
        iEchoHoldUntil = static_cast<int32_t>(iCycleStart + remaining / 2);
      }
    }
  }
  if (state == 100 && iCycleStart < iNearPeakTime) iNearPeakTime /= 2;

  const bool overloadBeforeBest = sinceOverload < 80000 && best.iLastTick < iLastOverloadTime;
  if (!active) {
    if (bNearQuiet && !bNearSilent) iQuietCount += 1;
    // Inside the echo hold a non-echo cycle still counts as echo, and its state rises by one (−20
    // becomes −19). This does not apply to −25 or to states below −34.
    if (iCycleStart < iEchoHoldUntil && state >= -34 && state != -25) {
      // Inside the echo hold the cycle still counts as echo.
      active = true;
      state += 1;
      // When an overload came before the best slot's last tick, the sensitivity eases down by 10,
      // but not below base + 150.
      if (overloadBeforeBest) iSensitivity = std::max(iSensitivity - 10, iSensitivityBase + 150);
    } else {
      if (state < -19 && !bNearQuiet) {
        iTalkEndLevel = iNearLevel;
        iTalkEndTime = iCycleStart;
        bTalkEndPending = 1;
      }
      if ((iEchoFlags & 1) != 0 && state < -15 && iNearLevel >= 5001 && iCycleStart < iLoudHoldUntil) {
        iLoudHoldUntil = static_cast<int32_t>(iCycleStart + (int64_t{iLoudHoldUntil} - iCycleStart) / 2 - 1);
      }
      // Outside the hold the sensitivity falls by 5 or 10 per cycle, not below base − 100 (650 for
      // a base of 750).
      const int32_t step =
          overloadBeforeBest && iSensitivity > iSensitivityBase && iQuietCount >= 11 ? 10 : 5;
      iSensitivity = std::max(iSensitivity - step, iSensitivityBase - 100);
      // For 100 ticks after a non-echo cycle, echo verdicts are checked by the veto below.
      iEchoHoldMin = iCycleStart + 100;
      if (bNearPeak) iEchoHoldUntil = iCycleStart;
    }
  } else if ((iCycleStart < iEchoHoldMin && state < 70 && !signsAgree) || iCycleStart < iNearPeakTime) {
    // An echo verdict below 70 without sign agreement inside that window, or any verdict before
    // iNearPeakTime, is vetoed and the state drops by one.
    active = false;
    state -= 1;
  } else {
    if (bNearLoud) iQuietCount = 0;
    const bool loudRunLong =
        iLoudRun >= 12 ||
        (iLoudRun >= 8 && bDelayAgreed &&
         (iCycleEnd < iLoudHoldUntil ||
          (adapting.iErrorSpanRatioAvg < 700 && adapting.iErrorSpanRatio >= 951)));
    if (loudRunLong) {
      // A long loud run holds loud for at least max(iAecParamF, 200) ticks at the run's level.
      iLoudHoldUntil = std::max(iLoudHoldUntil, iCycleStart + std::max(c.iAecParamF, 200));
      iLoudHoldLevel = iLoudLevelNext;
    }
    const auto holdUpdate = [&] {
      iEchoHoldLevel = iEchoLevelNext;
      bEchoHoldShort = bNearLow && state < 75 ? 1 : 0;
    };
    if (iCycleStart > iEchoHoldUntil && (iCycleStart > iEchoHoldMin || state >= 75)) {
      // A new hold lasts iAecParamE ticks for states of 18 and up, otherwise min(iAecParamE / 8,
      // 100); with iAecParamE at 2000 that is 2000 or 100.
      iEchoHoldUntil = iCycleStart + (state >= 18 ? c.iAecParamE : std::min(c.iAecParamE / 8, 100));
      holdUpdate();
    } else if (state >= 75) {
      // States of 75 and above extend the hold to at least max(iAecParamE / 2, 200) ticks ahead
      // and clear the short-hold flag.
      iEchoHoldUntil = std::max(iEchoHoldUntil, iCycleStart + std::max(c.iAecParamE / 2, 200));
      iEchoHoldLevel = std::max(iEchoHoldLevel, iEchoLevelNext);
      bEchoHoldShort = 0;
    } else if (iCycleStart > iEchoHoldUntil && signsAgree) {
      iEchoHoldUntil = iCycleStart + 64;
      holdUpdate();
    }
    // Each echo cycle raises the sensitivity by 10, up to base + 300 (1050 for a base of 750) and
    // never past 10,000.
    iSensitivity = std::min({iSensitivity + 10, iSensitivityBase + 300, 10000});
  }
  // Flag bit 0 halves the remaining loud hold on every negative state.
  if ((iEchoFlags & 1) != 0 && iCycleStart < iLoudHoldUntil && state < 0) {
    iLoudHoldUntil = static_cast<int32_t>(iCycleStart + (int64_t{iLoudHoldUntil} - iCycleStart) / 2);
  }
  iEchoState = state;
  bEchoActive = active ? 1 : 0;
}
