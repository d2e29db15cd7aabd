// The time-domain half of a cycle: slot trims, the reference window, the near-end cycle, the
// echo-path and convergence checks, the echo state, the step size, the adapting, main and probe
// slots, the main filter's gain history and the choice between the adaptive slots.
#include <algorithm>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/sample_ring.h"

using namespace echo;

// Order matters here. Placements come first, then this cycle's reference window and near-end
// samples, which the checks and state decisions read. The step size is judged before slot 6 adapts
// with it. The slot choice comes last, after the main and probe slots have run.
void EchoCanceller::timeDomainStep() {
  const ChannelContext& c = *pContext;
  FilterSlot& main = aSlots[0];
  FilterSlot& adapting = aSlots[6];
  // Re-read each cycle from the partner channel's ring; the slots' estimates read the reference
  // through it.
  psReference = pPartner->pSampleRing->asTicks;

  // A placement the frequency-domain filter asked for.
  if (iSlotPlacementRequest >= 0) {
    // The window opens 64 ticks before the requested tick but not before the minimum delay. It
    // runs 160 ticks, cut at the maximum delay. Example: request 1000 with a lower bound of 0
    // gives start 936 and length 160.
    const int32_t start = std::max(iSlotPlacementRequest - 64, iMinDelay * kCycleTicks);
    const int32_t length = start + 160 > iMaxDelay * kCycleTicks ? iMaxDelay * kCycleTicks - start : 160;
    placeMainWindow(start, length);
    iWindowUnionStart = std::min(iWindowUnionStart, start);
    iWindowUnionEnd = std::max(iWindowUnionEnd, start + length);
    // -1 marks the request as handled, so it is placed only once.
    iSlotPlacementRequest = -1;
  }
  // The main slot shrinks to 256 taps around a peak that both adaptive slots agree on.
  if (((iModeWord & 0x0F) == 1 || c.iSbtLevel == 0) && main.iLength > 256 &&
      tickDistance(main.newestPeak(), adapting.newestPeak()) < 32 && main.iPeakJitter < 10 &&
      adapting.iPeakJitter < 10 && main.iAdaptedCycles > 100 && adapting.iAdaptedCycles > 100 &&
      main.ratiosBelow(900, 900, 800, 800) && adapting.ratiosBelow(900, 900, 800, 800)) {
    const int32_t p = main.newestPeak();
    const int32_t lo = std::max(p - 128, main.iStart);
    // Keeps p-128 .. p+127, clipped to the current window. Example: window 1000..1511 with peak
    // 1200 gives 1072..1327, 256 taps. 512 > 256 + 129, so it is placed. A 300-tap window would
    // stay.
    const int32_t hi = std::min(p + 127, main.iStart + main.iLength - 1);
    if (main.iLength > hi - lo + 129) placeMainWindow(lo, hi - lo + 1);
  }

  iRefEnergyIndex = (iRefEnergyIndex + 1) % kDelayCycles;
  // The new cycle's entry is marked -1 before updateReferenceWindow runs for this cycle.
  aiRefEnergyRing[iRefEnergyIndex] = -1;
  updateReferenceWindow();
  if (iCycleStart % 1024 == 0) {
    iTrimCounterPrev = iTrimCounter;
    iTrimCounter = 0;
  }
  const auto requestResync = [this] {
    bResyncPending = 1;
    iResyncTime = std::min(iResyncTime, iCycleStart);
  };
  // While no countdown runs, a resync is requested on each cycle that ends on a 1024-tick
  // boundary.
  if (iResyncCountdown < 1 && (iCycleEnd & 1023) == 1023) requestResync();
  loadNearCycle();
  // Overload is recent within 80000 ticks of the last one, and only when slot 1 last ran before
  // it.
  bRecentOverload = iLastOverloadTime > 0 && ticksSince(iCycleStart, iLastOverloadTime) < 80000 &&
                    aSlots[1].iLastTick >= 1 && aSlots[1].iLastTick < iLastOverloadTime;

  checkEchoPathChange();
  checkConvergence();
  updateReferenceLevels();
  decideEchoState();
  updateReferenceOnly();

  iSelectedSlot = -1;
  adapting.iMaxUpdate = 0;
  adapting.iErrorSpan = main.iErrorSpan = 65535;

  bool recovered = false;
  // Recovery needs a resync request, a near end that is neither silent nor peaking, and a search
  // reference level above 1000. It also needs either a loud reference (above 2000) or a wait of
  // over 1000 ticks with a low echo state and an active near end.
  if (bResyncPending && !bNearSilent && !bNearPeak && iSearchRefLevel > 1000 &&
      (iSearchRefLevel > 2000 ||
       (ticksSince(iCycleStart, iResyncTime) > 1000 && iEchoState < 100 && iNearLevel > 1000))) {
    recoverFromDivergence(190);
    recovered = true;
  }
  if (!recovered && iSlot6Cycles >= 20) {
    // The step size grows while slot 6 adapts cleanly and shrinks when it diverges.
    if (int64_t{iSlot6BadCycles} * 100 <= int64_t{iSlot6Cycles} * 25 &&
        (int64_t{iSlot6BigUpdateCycles} * 100 <= int64_t{iSlot6AdaptCycles} * 25 || iSlot6AdaptCycles < 11)) {
      if (int64_t{iSlot6CloseCycles} * 100 > int64_t{iSlot6AdaptCycles} * 50 && iSlot6MainGoodCycles >= 11) {
        // Grows by 3% up to 1.2 (0.5 → 0.515). The else branch shrinks it by 10%, never below 0.1
        // (0.11 → 0.1).
        dStepSize = std::min(dStepSize * 1.03, 1.2);
      }
    } else {
      dStepSize = std::max(dStepSize / 1.1, 0.1);
      if (iResyncCountdown < 1) requestResync();
    }
    // The counters restart whatever the outcome, so each judgement covers only the cycles since
    // the last one.
    iSlot6BadCycles = iSlot6Cycles = iSlot6CloseCycles = 0;
    iSlot6MainGoodCycles = iSlot6BigUpdateCycles = iSlot6AdaptCycles = 0;
  }

  iHistoryIndex = (iHistoryIndex + 1) % 5;
  // Five-entry ring of cancellations for slots 0, 6 and 7. After the increment, index+1 is the
  // oldest entry, which checkConvergence reads.
  for (int32_t s : {0, 6, 7}) aiSlotCancellationHistory[s][iHistoryIndex] = aSlots[s].iCancellation;
  iMinErrorSpan = kUnsetMinimum;

  // Slot 6 runs first, so its error span is available to copy when the main slot skips this cycle.
  updateSlot(6, true);
  if ((iModeWord & 0x0F) != 4 && c.iSbtLevel < 10 && ticksSince(iCycleEnd, main.iLastTick) <= 32) {
    main.iErrorSpan = adapting.iErrorSpan;  // the main slot runs every second cycle
  } else {
    updateSlot(0, false);
  }
  if (iProbeState > 0) watchProbe();

  if (iResyncCountdown > 0) {
    iResyncCountdown -= 1;
    // Reaching zero requests a resync exactly once; the countdown then stays at 0.
    if (iResyncCountdown == 0) requestResync();
  }
  if (iEchoState < 70 && main.iCancellation >= 101) {
    const GainHistoryEntry& h = aGainHistory[iGainHistoryIndex];
    // Steady means jitter below the last recorded entry's jitter plus 30 (at most 100), over 100
    // adapted cycles, and low ratios.
    const bool steady = main.iPeakJitter < std::min<int64_t>(int64_t{h.iPeakJitter} + 30, 100) &&
                        main.iAdaptedCycles > 100 && main.ratiosBelow(1000, 1200, 1000, 1200);
    const bool ragged = main.iSlopeTurns >= 150 &&
                        (main.iAdaptedCycles < 101 || !main.ratiosBelow(600, 800, 500, 700) || bNearSilent);
    // An entry is skipped as the same when cancellation rose by fewer than 51 within 2000 ticks of
    // the last entry.
    const bool same = int64_t{main.iCancellation} - h.iCancellation < 51 &&
                      ticksSince(main.iLastTick, h.iTime) < 2001;
    if (steady && !ragged && !same) pushGainHistory();
  }
  selectSlot();
}

void EchoCanceller::updateReferenceOnly() {
  bNearSpeech = iEchoState < 0 && iSearchRefLevel > 2000 && !bNearPeak && (!bEchoActive || bNearSilent);
}

// The probe on a second delay region: it ends when the main slots already hold its peak or do
// well, and wins (onto slots 0 and 6) when it clearly does better.
void EchoCanceller::watchProbe() {
  FilterSlot& main = aSlots[0];
  FilterSlot& adapting = aSlots[6];
  FilterSlot& probe = aSlots[7];
  const auto end = [&] {
    probe.iPeak = 0;
    iProbeState = 0;
  };
  // The probe is redundant once the main window covers its peak and that peak is stable enough
  // (jitter under 512).
  if (main.holds(probe.newestPeak()) && probe.iPeakJitter < 512) {
    end();
    return;
  }
  if (adapting.ratiosBelow(900, 900, 800, 800) && !bNearSilent &&
      main.iPeakJitter < std::max(probe.iPeakJitter, 100)) {
    end();
    return;
  }
  if (iNearEnergySum < 5001) {
    // Moving the start forward keeps quiet cycles, and cycles with a low probe reference level,
    // out of the probe's age.
    iProbeStart += kCycleTicks;  // quiet cycles do not count
  } else {
    updateSlot(7, true);
    if (probe.iRefLevel < 200) iProbeStart += kCycleTicks;
  }

  const int64_t age = ticksSince(iCycleStart, iProbeStart);
  const bool fdConfirms = iFdDelayStableTicks >= 801 && tickDistance(iFdDelay, probe.newestPeak()) <= 64;
  // The early check starts after 320 ticks, or after 4000 in state 2. It is skipped when the
  // frequency-domain delay has been stable for over 800 ticks within 64 of the probe's peak.
  if (age >= (iProbeState == 2 ? 4000 : 320) && !fdConfirms && main.iPeakJitter < std::max(probe.iPeakJitter, 100) &&
      probe.iRefLevel >= 200 && !bNearSilent &&
      !(std::min(probe.iErrorEnergyRatio, probe.iErrorEnergyRatioAvg) < 1001 &&
        main.iErrorEnergyRatioAvg >= 900 && probe.iErrorEnergyRatioAvg <= main.iErrorEnergyRatioAvg)) {
    // Weak means the probe's average energy ratio exceeds 15/16 of the better of slots 0 and 6.
    const bool weak = int64_t{probe.iErrorEnergyRatioAvg} * 16 >
                      int64_t{std::min(adapting.iErrorEnergyRatioAvg, main.iErrorEnergyRatioAvg)} * 15;
    const bool mainBetter = main.ratiosBelow(probe.iErrorSpanRatio, probe.iErrorSpanRatioAvg,
                                             probe.iErrorEnergyRatio, probe.iErrorEnergyRatioAvg);
    if (age >= 640 || weak || mainBetter) {
      end();
      return;
    }
  }

  // A win copies the probe onto slots 0 and 6 and restarts slot 6's step-size counters. withHolds
  // also widens the search window over the probe and shortens the holds.
  const auto win = [&](bool withHolds) {
    if (withHolds) {
      iSearchStart = std::min(iSearchStart, probe.iStart);
      iSearchEnd = std::max(iSearchEnd, probe.iStart + probe.iLength - 1);
    }
    copySlot(7, 0);
    copySlot(7, 6);
    clearSlotScratch();
    iSlot6BadCycles = iSlot6Cycles = iSlot6CloseCycles = 0;
    iSlot6MainGoodCycles = iSlot6BigUpdateCycles = iSlot6AdaptCycles = 0;
    aiSlotEnergyRatio[0] = aiSlotEnergyRatio[1] = kPermilleOne;
    if (withHolds) {
      if ((iEchoFlags & 1) != 0) {
        // Halves the remaining loud hold. Example: a hold ending 100 ticks after iCycleStart now
        // ends 49 ticks after.
        iLoudHoldUntil = static_cast<int32_t>(iCycleStart + ((int64_t{iLoudHoldUntil} - iCycleStart) >> 1) - 1);
      }
      if (probe.iErrorSpanRatio < 900) {
        iSensitivity = iSensitivityBase;
        iEchoHoldMin = iCycleStart + 100;
        iEchoHoldUntil = iCycleStart - 1;
      }
    }
    end();
  };
  if (isOutperformed(7, 6)) {
    end();
    return;
  }
  if (isOutperformed(6, 7)) {
    win(true);
    return;
  }

  // Late judgement of a probe that has run its time.
  int64_t limit = iProbeState >= 5 && !fdConfirms ? 800 : 8800;
  if (pContext->iSbtLevel != 0) limit += 640;
  if (ticksSince(iCycleStart, iProbeStart) < limit) return;
  const auto clearlyBelow = [&](const FilterSlot& other) {
    return probe.iErrorSpanRatio + 10 < other.iErrorSpanRatio &&
           probe.iErrorSpanRatioAvg + 20 < other.iErrorSpanRatioAvg &&
           probe.iErrorEnergyRatio + 20 < other.iErrorEnergyRatio &&
           probe.iErrorEnergyRatioAvg + 70 < other.iErrorEnergyRatioAvg;
  };
  bool wins = probe.iPeakJitter <= std::min(adapting.iPeakJitter, 30) &&
              std::min(main.iErrorEnergyRatioAvg, adapting.iErrorEnergyRatioAvg) >= 1020 &&
              probe.iErrorEnergyRatioAvg < 981 && clearlyBelow(main) && clearlyBelow(adapting);
  // With iSbtLevel nonzero, within 320 ticks after the limit, a probe averaging 950 or more must
  // beat the main slot by 200 on both averages.
  if (wins && pContext->iSbtLevel != 0 && ticksSince(iCycleStart, iProbeStart) < limit + 320 &&
      probe.iErrorEnergyRatioAvg >= 950) {
    wins = probe.iErrorSpanRatio < main.iErrorSpanRatio &&
           probe.iErrorSpanRatioAvg + 200 < main.iErrorSpanRatioAvg &&
           probe.iErrorEnergyRatio < main.iErrorEnergyRatio &&
           probe.iErrorEnergyRatioAvg + 200 < main.iErrorEnergyRatioAvg;
  }
  if (!wins) {
    // Fallback: a steady probe may still win against a jittery slot 6 (jitter 128 or more) by
    // clear margins on the current ratios.
    wins = iProbeState < 6 && !bNearLow && probe.iPeakJitter < 31 && adapting.iPeakJitter >= 128 &&
           probe.iErrorSpanRatio + 50 <= std::min(main.iErrorSpanRatio, 1000) &&
           probe.iErrorSpanRatio + 300 <= adapting.iErrorSpanRatio &&
           probe.iErrorEnergyRatio + 300 <= adapting.iErrorEnergyRatio;
  }
  if (wins) {
    win(false);
  } else {
    end();
  }
}

void EchoCanceller::checkConvergence() {
  const FilterSlot& main = aSlots[0];
  // Cleared each call, so every early return leaves the canceller unconverged for this cycle.
  bConverged = 0;
  if (main.iAdaptedCycles <= 100) return;
  // A long slot (416 taps or more) counts only with cancellation above 200.
  if (main.iLength >= 416 && main.iCancellation < 201) return;
  const int64_t e = iMeanAbsError;
  const int64_t d = iMeanAbsNear;
  if (!(e < d && main.ratiosBelow(800, 900, 700, 800))) return;
  if (bEchoPathReset && main.iCancellation < 11) return;

  const auto shapeBelow = [&](int32_t above, int32_t lobes, int32_t turns) {
    return main.iTapsAboveHalfPeak < above && main.iHalfPeakLobes < lobes && main.iSlopeTurns < turns;
  };
  // The second test needs the mean absolute error below 35% of the near end's (e*100 < d*35), and
  // allows a looser tap shape.
  bool converged = shapeBelow(50, 10, 100) || (e * 100 < (d * 70) / 2 && shapeBelow(100, 20, 200));
  const int32_t* history = aiSlotCancellationHistory[0];
  const int32_t oldest = history[(iHistoryIndex + 1) % 5];
  if (main.iCancellation > 200 && int64_t{main.iCancellation} - oldest > 20 && shapeBelow(75, 15, 150)) {
    converged = true;
  }
  if (main.iCancellation > 200 && !bNearSilent && int64_t{main.iCancellation} - oldest >= 50) {
    bool rising = true;
    // Rising means each of the four steps from oldest to newest gains at least 5.
    for (int32_t j = 1; j < 5; ++j) {
      rising = rising && history[(iHistoryIndex + 1 + j) % 5] >= history[(iHistoryIndex + j) % 5] + 5;
    }
    if (rising) converged = true;
  }
  bConverged = converged ? 1 : 0;
}
