// Moving filters between slots: promotion to the best slot, the search window that follows the
// good slots, the main slot's window after a restore, the choice between the two adaptive slots
// and the recovery of a diverged main slot.
#include <algorithm>
#include <cstdlib>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"

using namespace echo;

namespace {

bool overlaps(const FilterSlot& a, const FilterSlot& b) {
  // Windows are half-open, so windows that only touch do not overlap.
  return a.iStart < b.iStart + b.iLength && b.iStart < a.iStart + a.iLength;
}

void setRatios(FilterSlot& slot, int32_t value) {
  slot.iErrorSpanRatio = slot.iErrorSpanRatioAvg = value;
  slot.iErrorEnergyRatio = slot.iErrorEnergyRatioAvg = value;
}

int32_t saturatingScale(int64_t score, int64_t numerator, int64_t denominator) {
  // Scales in 64 bits and passes the result through saturatingAdd from 0.
  return saturatingAdd(0, score * numerator / denominator);
}

}  // namespace

void EchoCanceller::promoteSlot(int32_t s) {
  FilterSlot& slot = aSlots[s];
  const FilterSlot& best = aSlots[1];
  const FilterSlot& previous = aSlots[2];
  // Promotion is skipped for a jittery slot when the near end is near silent and its level is
  // under 200.
  if (bNearSilent && iNearLevel < 200 && slot.iPeakJitter > 50) return;
  // Also skipped when the slot is loud (peak above 9/8 of iGainHistoryMax) but over 30 jitterier
  // than a best slot that was updated in the last 16000 ticks and whose cancellation is no more
  // than 50 below this slot's.
  if (8 * int64_t{slot.iPeak} > 9 * int64_t{iGainHistoryMax} &&
      int64_t{best.iPeakJitter} + 30 < slot.iPeakJitter &&
      ticksSince(iCycleEnd, best.iLastTick) < 16000 &&
      int64_t{best.iCancellation} + 50 > slot.iCancellation) {
    return;
  }

  // From here the slot is accepted and ends up copied into slot 1.
  iSelectedSlot = s;
  if (bEchoPathReset && (bConverged || slot.iCancellation > 50)) bEchoPathReset = 0;
  // The echo gain becomes the mean of its old value and kQ7One times the current estimate.
  slot.iEchoGain = saturatingAdd(0, (int64_t{slot.iEchoGain} + kQ7One * int64_t{slotEchoGain(s)}) / 2);
  if (slot.iCancellation > 200) resetLagTracking();
  // Within 40000 ticks of first activity, iMinEchoRatio can only rise, and only from slots with
  // cancellation over 100.
  if (iFirstActiveTime >= 0 && ticksSince(iCycleEnd, iFirstActiveTime) < 40000 &&
      slot.iEchoGain / kQ7One > iMinEchoRatio && slot.iCancellation > 100) {
    iMinEchoRatio = slot.iEchoGain / kQ7One;
  }

  const int32_t newest = slot.newestPeak();
  bool farEchoConfirmedGone = false;
  // A far echo is dropped once the lock has held for over 40000 ticks and the newest peak lies
  // within 50 of both the best and the previous peaks.
  if (bFarEchoFound && ticksSince(iCycleEnd, iLockedSince) >= 40001 &&
      tickDistance(newest, best.newestPeak()) <= 50 && tickDistance(newest, previous.newestPeak()) <= 50) {
    bFarEchoFound = 0;
    iEchoFlags &= ~1;
    farEchoConfirmedGone = true;
  }
  if (!farEchoConfirmedGone && !bDelayAgreed && !bFarEchoFound && slot.iCancellation >= 201) {
    // Distance of the peak outside the search window. For example, window 1000..1300 and peak 1400
    // give 100, which counts as found.
    const int64_t distance =
        std::max(int64_t{newest} - iSearchEnd, int64_t{iSearchStart} - newest);
    const bool found = distance >= 65 ||
                       (best.iCancellation > 200 && tickDistance(newest, best.newestPeak()) > 640) ||
                       (previous.iCancellation >= 201 &&
                        tickDistance(newest, previous.newestPeak()) >= 801);
    if (found) {
      // Bit 0 of iEchoFlags is set only when a quarter of the echo power average is below the near
      // speech average.
      if (iEchoPowerAvg / 4 < iNearSpeechPowerAvg) iEchoFlags |= 1;
      bFarEchoFound = 1;
    }
  }

  // A peak within 30 ticks of the locked delay keeps the lock and raises its best cancellation;
  // any other peak restarts the lock.
  if (tickDistance(newest, iLockedDelay) <= 30) {
    iLockedCancellation = std::max(iLockedCancellation, slot.iCancellation);
  } else {
    iLockedSince = slot.iLastTick;
    iLockedCancellation = slot.iCancellation;
    iLockedDelay = newest;
  }
  updateSearchWindow(s);
  // The old best is archived in slot 2 before being overwritten, but only when it is more than 400
  // ticks older.
  if (best.iPeak != 0 && ticksSince(slot.iLastTick, best.iLastTick) > 400) copySlot(1, 2);
  copySlot(s, 1);
}

void EchoCanceller::updateSearchWindow(int32_t s) {
  const FilterSlot& slot = aSlots[s];
  const int32_t c = slot.iCancellation;
  // A weak slot adds nothing when the latest history entry is under 500 ticks old.
  if (c < 100 && ticksSince(iCycleStart, aiWindowHistTime[iWindowHistIndex]) < 500) return;

  // A better slot fills more of the history.
  int32_t repeats = std::max(1, (c + 100) / 200);
  if (bDelayAgreed && !bFarEchoFound) repeats = std::min(repeats, 3);
  if (bFarEchoFound) repeats = std::min(repeats, 2);
  for (int32_t r = 0; r < repeats; ++r) {
    iWindowHistIndex = (iWindowHistIndex + 1) % kWindowHistory;
    iWindowHistCount = std::min(kWindowHistory, iWindowHistCount + 1);
    aiWindowHistStart[iWindowHistIndex] = slot.iStart;
    aiWindowHistEnd[iWindowHistIndex] = slot.iStart + slot.iLength - 1;
    aiWindowHistTime[iWindowHistIndex] = iCycleStart;
  }
  const int32_t newest = slot.newestPeak();
  // A peak position is recorded no more often than every 8000 ticks, into a ring of 10.
  if (ticksSince(iCycleStart, aiPeakHistTime[iPeakHistIndex]) >= 8000) {
    iPeakHistIndex = (iPeakHistIndex + 1) % 10;
    aiPeakHistTime[iPeakHistIndex] = iCycleStart;
    aiPeakHistPos[iPeakHistIndex] = newest;
  }

  // start and end build the union of the recorded windows, and innerStart and innerEnd build their
  // intersection.
  int64_t start = kNotMeasured;
  int64_t end = 0;
  int64_t innerStart = 0;
  int64_t innerEnd = kNotMeasured;
  for (int32_t i = 0; i < iWindowHistCount; ++i) {
    const int32_t e = (iWindowHistIndex - i + kWindowHistory) % kWindowHistory;
    start = std::min<int64_t>(start, aiWindowHistStart[e]);
    end = std::max<int64_t>(end, aiWindowHistEnd[e]);
    innerStart = std::max<int64_t>(innerStart, aiWindowHistStart[e]);
    innerEnd = std::min<int64_t>(innerEnd, aiWindowHistEnd[e]);
  }
  // Slots 0 to 2 with a peak join the union unless the delay is agreed without a far echo.
  if (!(bDelayAgreed && !bFarEchoFound)) {
    for (int32_t k = 0; k <= 2; ++k) {
      const FilterSlot& other = aSlots[k];
      if (other.iPeak <= 0) continue;
      start = std::min<int64_t>(start, other.iStart);
      end = std::max<int64_t>(end, int64_t{other.iStart} + other.iLength - 1);
      innerStart = std::max<int64_t>(innerStart, other.iStart);
      innerEnd = std::min<int64_t>(innerEnd, int64_t{other.iStart} + other.iLength);
    }
  }
  if (bFarEchoFound) {
    // The window grows on both sides by the spread of the recorded windows.
    start = 2 * start - innerStart;
    end = 2 * end - innerEnd;
  } else if ((iEchoFlags & 2) != 0 && !bDelayAgreed) {
    start -= 128;
    end += 128;
  }

  const int64_t lo = int64_t{iMinDelay} * kCycleTicks;
  const int64_t hi = int64_t{iMaxDelay} * kCycleTicks - 1;
  const bool unsure = ((iEchoFlags & 2) != 0 && iGainHistoryMax > 5000) || bFarEchoFound ||
                      ticksSince(iCycleEnd, iLastOverloadTime) < 160000;
  // The spread of recent peaks is used only while the window does not already cover the whole
  // delay range.
  if (!(start <= lo && end >= hi) && unsure) {
    // Room for the spread of the recent peak positions around the newest one.
    int64_t top = newest;
    int64_t bottom = newest;
    for (int32_t i = 0; i < 10; ++i) {
      // Only peaks recorded in the last 80000 ticks count, and a time of 0 or below marks an empty
      // entry.
      if (aiPeakHistTime[i] <= 0 || ticksSince(iCycleStart, aiPeakHistTime[i]) >= 80000) continue;
      const int64_t p = aiPeakHistPos[i];
      if (p > top) {
        top = p;
      } else if (p < bottom) {
        bottom = p;
      }
    }
    const int64_t spread = top - bottom;
    // For example, newest 1000, peaks 900..1100 and a window width of 300: the spread of 200 gives
    // 400 > 300, so the window widens to 568..1432.
    if (2 * spread > end - start) {
      start = std::min(start, newest - 2 * spread - 32);
      end = std::max(end, newest + 2 * spread + 32);
    }
  }
  // Both ends are clamped to the delay range, and the main slot is treated as inside again.
  iSearchStart = static_cast<int32_t>(std::clamp(start, lo, hi));
  iSearchEnd = static_cast<int32_t>(std::clamp(end, lo, hi));
  bMainOutsideWindow = 0;
}

void EchoCanceller::placeMainFromHistory(bool tight) {
  FilterSlot& main = aSlots[0];
  if (tight) {
    // A tight placement just takes the best slot's window.
    copySlot(1, 0);
  } else {
    int32_t start = aiWindowHistStart[iWindowHistIndex];
    int32_t length = aiWindowHistEnd[iWindowHistIndex] - start + 1;
    const int32_t historyTime = aiWindowHistTime[iWindowHistIndex];
    const int32_t fdTime = aiWindowHistoryTick[iWindowHistoryIndex];
    // The newest of four times chooses the source. On ties slot 4 wins, then slot 1, then the
    // recorded window.
    const int32_t t = std::max({historyTime, fdTime, aSlots[1].iLastTick, aSlots[4].iLastTick});
    // If nothing is recent (older than 80000 ticks, or unset), a fresh delay search starts.
    if (t <= 0 || ticksSince(iCycleEnd, t) >= 80000) {
      searchDelay(false);
    } else if (t == aSlots[4].iLastTick) {
      start = aSlots[4].iStart;
      length = aSlots[4].iLength;
    } else if (t == aSlots[1].iLastTick) {
      start = aSlots[1].iStart;
      length = aSlots[1].iLength;
    } else if (t == fdTime) {
      start = aiWindowHistoryStart[iWindowHistoryIndex];
      length = aiWindowHistoryEnd[iWindowHistoryIndex] - start + 1;
    }
    // Any positive time applies the window picked above; when that time was too old, this is the
    // history entry's window.
    if (t >= 1) {
      main.iStart = start;
      main.iLength = std::clamp(length, 1, kMaxTaps);
    } else if (iProbeState == 0 && iDelayWidth * kCycleTicks - kMaxTaps >= 64 &&
               main.iStart == aSlots[3].iStart) {
      copySlot(0, 7);
      FilterSlot& probe = aSlots[7];
      probe.iStart = aSlots[3].iStart + aSlots[3].iLength;
      probe.iLength = std::min(kMaxTaps, iMaxDelay * kCycleTicks - probe.iStart);
      iProbeStart = iCycleStart;
      iProbeState = 6;
    }
  }

  // At iSbtLevel 0, an overlong main slot is cut to 256 taps, starting 128 before a locked delay
  // when there is one.
  if (pContext->iSbtLevel == 0 && main.iLength > kMaxTaps) {
    if (iLockedDelay >= 1 && iLockedCancellation >= -99) {
      main.iStart = std::max(iMinDelay * kCycleTicks, iLockedDelay - 128);
    }
    main.iLength = std::min(256, iMaxDelay * kCycleTicks - main.iStart);
  }
  // If the newest peak falls outside the main window, the peak is reset to the window start and
  // its jitter to kUnsetMinimum.
  if (main.iPeakJitter < 512 && !main.holds(main.newestPeak())) {
    main.aiPeakPos[main.iPeakIndex] = main.iStart;
    main.iPeakJitter = kUnsetMinimum;
  }
}

bool EchoCanceller::isOutperformed(int32_t a, int32_t b) const {
  const FilterSlot& current = aSlots[a];
  const FilterSlot& candidate = aSlots[b];
  const int64_t spanGap = int64_t{current.iErrorSpan} - candidate.iErrorSpan;
  // A big gain needs the candidate's energy ratio under 2/3 of the current one and an error span
  // more than 3000 lower.
  const bool big =
      3 * int64_t{candidate.iErrorEnergyRatio} < 2 * int64_t{current.iErrorEnergyRatio} &&
      spanGap > 3000;
  // Right after a probe starts (320 ticks), only a big gain counts.
  if (ticksSince(iCycleStart, iProbeStart) < 320 && !big) return false;
  if (candidate.iErrorEnergyRatioAvg >= 900 || candidate.iPeakJitter >= 100 ||
      candidate.iErrorEnergyRatio >= 900) {
    return false;
  }
  if (candidate.iErrorEnergyRatioAvg >= current.iErrorEnergyRatioAvg) return false;
  const bool steady = big || candidate.iPeakJitter <= std::min(current.iPeakJitter, 10);
  if (!steady) return false;

  int64_t energyFactor = 14;
  if (int64_t{current.iErrorSpan} - iNearSpan1 > 3000 && spanGap > 1000) {
    energyFactor = 16;
  } else if (spanGap > 3000) {
    energyFactor = 15;
  }
  const int64_t spanFactor = bFarEchoFound && big ? 16 : 15;
  // Every ratio must fall below factor/16 of the current one. For example, with factor 14 and a
  // current average of 800, the candidate needs under 700.
  return 16 * int64_t{candidate.iErrorEnergyRatioAvg} < energyFactor * current.iErrorEnergyRatioAvg &&
         16 * int64_t{candidate.iErrorEnergyRatio} < energyFactor * current.iErrorEnergyRatio &&
         16 * int64_t{candidate.iErrorSpanRatioAvg} < spanFactor * current.iErrorSpanRatioAvg &&
         16 * int64_t{candidate.iErrorSpanRatio} < spanFactor * current.iErrorSpanRatio;
}

void EchoCanceller::selectSlot() {
  FilterSlot& main = aSlots[0];
  FilterSlot& adapting = aSlots[6];
  const auto clearSlot6Counters = [this] {
    iSlot6BadCycles = iSlot6Cycles = iSlot6CloseCycles = 0;
    iSlot6MainGoodCycles = iSlot6BigUpdateCycles = iSlot6AdaptCycles = 0;
  };

  // 1. Both diverged: restart from the best scoring slot.
  if (int64_t{adapting.iDivergenceCount} + adapting.iAdaptedCycles > 100) {
    const int32_t d = std::min(main.iDivergenceCount, adapting.iDivergenceCount);
    const int32_t e = std::min(main.iErrorEnergyRatioAvg, adapting.iErrorEnergyRatioAvg);
    if (e > 1500 || (d >= 6 && e > 1000) || d >= 11) {
      int32_t start = main.iStart;
      int32_t length = main.iLength;
      // A full-length or jittery main slot with a usable lag score is moved to 256 taps starting
      // 128 before iLagDelay. For example, 1000 gives 872..1127. With a far echo it is 384 taps
      // from 808.
      if ((length == kMaxTaps || main.iPeakJitter >= 51) && iLagBestScore > 10) {
        start = iLagDelay - 128;
        int32_t span = 256;
        if (bFarEchoFound) {
          start -= 64;
          span += 128;
        }
        start = std::max(start, iMinDelay * kCycleTicks);
        length = std::min(span, iMaxDelay * kCycleTicks - start);
      }
      iTrimCounter += 1;
      // The recovery may return early or move slots, so the new window is applied only after it,
      // while no best slot exists and main is still full length.
      recoverFromDivergence(160);
      clearSlotScratch();
      clearSlot6Counters();
      if (aSlots[1].iPeak == 0 && main.iLength == kMaxTaps) {
        main.iStart = start;
        main.iLength = length;
      }
      // Copying is skipped only when slot 6 already matches main in time, window and error energy.
      const bool same = adapting.iLastTick == main.iLastTick && adapting.iStart == main.iStart &&
                        adapting.iLength == main.iLength &&
                        adapting.iErrorEnergy == main.iErrorEnergy;
      if (!same) copySlot(0, 6);
      aiSlotEnergyRatio[0] = aiSlotEnergyRatio[1] = kPermilleOne;
      return;
    }
  }

  const int64_t spanGap = int64_t{main.iErrorSpan} - adapting.iErrorSpan;
  if (aiSlotEnergyRatio[0] <= 1000) {
    // 2. Slot 6 is not worse: it replaces slot 0 once it is clearly better.
    const bool grown = main.iPeak != 0 && adapting.iPeak - main.iPeak > main.iPeak / 4;
    int64_t average = aiSlotEnergyRatio[1];
    int32_t limit = 900;
    bool fast = false;
    const bool good = adapting.iErrorSpanRatio < 700 && adapting.iErrorSpanRatioAvg < 800 &&
                      adapting.iErrorEnergyRatio < 600 && adapting.iErrorEnergyRatioAvg < 700;
    if (adapting.iErrorSpan > 1000 && !bNearSilent && adapting.iErrorEnergyRatio > 900 &&
        spanGap < 3000) {
      limit = 750;
    } else if (spanGap > 3000) {
      // The average becomes slot 6's energy average as a per-mille of main's. For example,
      // 600*1000/801 gives 749.
      average = std::min<int64_t>(average, int64_t{adapting.iErrorEnergyRatioAvg} * 1000 /
                                               (int64_t{main.iErrorEnergyRatioAvg} + 1));
      limit = 950;
      fast = true;
    } else if (grown && !good) {
      limit = 750;
    }
    const bool take = average < limit && aiSlotEnergyRatio[0] < limit &&
                      adapting.iErrorEnergyRatioAvg < 1000 &&
                      (fast || adapting.iErrorEnergyRatio < 1000);
    // A jump happens when main's span exceeds iNearSpan1 by over 3000 and slot 6's span is over
    // 1000 lower; it replaces main even without passing the limits.
    const bool jump = int64_t{main.iErrorSpan} - iNearSpan1 > 3000 && spanGap > 1000;
    if (!take && !jump) return;
    copySlot(6, 0);
    aiSlotEnergyRatio[0] = aiSlotEnergyRatio[1] = kPermilleOne;
    if ((iEchoFlags & 1) != 0) {
      // The remaining loud hold is halved. For example, 1000 ticks left become 499.
      const int64_t remaining = ticksSince(iLoudHoldUntil, iCycleStart);
      iLoudHoldUntil = static_cast<int32_t>(iCycleStart + (remaining >> 1) - 1);
    }
    // A slot 6 with a span ratio under 900 also resets the sensitivity and closes the echo hold.
    if (adapting.iErrorSpanRatio < 900) {
      iSensitivity = iSensitivityBase;
      iEchoHoldMin = iCycleStart + 100;
      iEchoHoldUntil = iCycleStart - 1;
    }
    return;
  }

  // 3. Slot 0 is better: it replaces slot 6 once slot 6 has clearly failed.
  int32_t lo = 1050;
  int32_t hi = 1100;
  const bool recentBest = aSlots[1].iPeak != 0 && ticksSince(iCycleEnd, aSlots[1].iLastTick) < 80001;
  const bool slot6Ahead = int64_t{adapting.iAdaptedCycles} - main.iAdaptedCycles >= 10 ||
                          int64_t{main.iDivergenceCount} - adapting.iDivergenceCount >= 10;
  // The wider 1000/1200 band applies when there is no recent best slot and slot 6 is not ahead. It
  // also applies when main is far jitterier than slot 6 without being 10 divergences worse.
  if (!recentBest && !slot6Ahead) {
    lo = 1000;
    hi = 1200;
  } else if (int64_t{main.iPeakJitter} > std::max<int64_t>(30, 2 * int64_t{adapting.iPeakJitter}) &&
             int64_t{main.iDivergenceCount} - adapting.iDivergenceCount < 10) {
    lo = 1000;
    hi = 1200;
  }
  if (main.iErrorEnergyRatio < lo && aiSlotEnergyRatio[0] > hi) {
    // If the averages do not confirm, slot 6 is replaced only if it has diverged at least 11 times
    // and its span is at least 3001 above main's.
    if (!(main.iErrorEnergyRatioAvg < lo && aiSlotEnergyRatio[1] > hi)) {
      if (adapting.iDivergenceCount < 11 || -spanGap < 3001) return;
    }
    copySlot(0, 6);
    aiSlotEnergyRatio[0] = aiSlotEnergyRatio[1] = kPermilleOne;
  }
}

void EchoCanceller::recoverFromDivergence(int32_t factor) {
  // Recovery is skipped while a far echo is found and both the main reference and the near level
  // are under 3000.
  if (bFarEchoFound && iSlot0RefLevel < 3000 && iNearLevel < 3000) return;
  bResyncPending = 0;
  iResyncTime = kUnsetMinimum;

  FilterSlot& main = aSlots[0];
  const int64_t pk = std::max(aSlots[1].iPeak, iEchoRatioEstimate);
  int64_t sumNear = 0;
  for (int32_t v : aiNear) sumNear += std::abs(v);
  const bool tight = bDelayAgreed && aSlots[6].iPeakJitter < 30;
  // A score at or above refuse marks a slot as poor. For example, factor 160 from selectSlot.
  const int64_t refuse = sumNear * factor / kQ7One;
  int32_t best = 0;
  int64_t bestScore = 9999999;
  int64_t mainScore = 9999999;
  const int32_t mainNewest = main.newestPeak();

  // Slot 0 is scored first, and its score sets the bar the other slots must beat.
  for (int32_t s = 0; s < kSlots; ++s) {
    const FilterSlot& slot = aSlots[s];
    const bool peak = slot.iPeak != 0;
    const int32_t newest = slot.newestPeak();
    // A slot is stale when it is older than 80000 ticks and its peak lies more than 100 ticks from
    // both main's and slot 4's peaks.
    const bool stale = peak && ticksSince(iCycleEnd, slot.iLastTick) > 80000 &&
                       tickDistance(newest, mainNewest) > 100 &&
                       tickDistance(newest, aSlots[4].newestPeak()) > 100;
    const bool staleRise = s == 5 && (ticksSince(main.iLastTick, slot.iLastTick) > 16000 ||
                                      2 * int64_t{main.iPeakJitter} < slot.iPeakJitter);
    // Slots whose peak lies elsewhere are excluded. This means 50 or more ticks away from main's
    // peak with no overlap, while main has some cancellation or a steady peak, or the slot is at
    // least twice as jittery.
    const bool elsewhere = tickDistance(newest, mainNewest) >= 50 && !overlaps(slot, main) &&
                           (main.iCancellation >= 100 || main.iPeakJitter < 51 ||
                            2 * int64_t{main.iPeakJitter} <= slot.iPeakJitter);
    // Excluded slots keep kUnsetMinimum, the same value that caps computed scores.
    int64_t score = kUnsetMinimum;
    if (!(stale || staleRise || elsewhere)) {
      if (peak) {
        score = 0;
        float estimate[kCycleTicks];
        cycleEstimates(s, estimate);
        for (int32_t i = 0; i < kCycleTicks; ++i) {
          // The score is the sum of absolute differences between the near samples and the slot's
          // estimate for the cycle.
          score += std::abs(int64_t{aiNear[i]} - truncateToI32(estimate[i]));
        }
        score = std::min<int64_t>(score, kUnsetMinimum);
      } else {
        // A slot without a peak scores as four times the near magnitude.
        score = std::min<int64_t>(4 * sumNear, kUnsetMinimum);
      }
    }

    if (score < bestScore) {
      const bool overlapping = overlaps(slot, main);
      // A strong overlapping slot that does not clearly cancel is doubled. A weak side slot is
      // raised by half while main is not diverging. A small, overlapping slot that cancels well
      // away from overload gets 29/32.
      if (slot.iPeak > 2 * pk && !bRecentOverload &&
          !(slot.iCancellation >= 0 && score <= sumNear) && overlapping) {
        score = saturatingScale(score, 2, 1);
      } else if (s != 0 && s != 6 && peak && main.iDivergenceCount < 5 &&
                 slot.iErrorEnergyRatioAvg > std::min(1100, main.iErrorEnergyRatioAvg + 100)) {
        score = saturatingScale(score, 3, 2);
      } else if (peak && !bRecentOverload && slot.iCancellation > 0 && score < sumNear &&
                 2 * int64_t{slot.iPeak} < pk && ticksSince(iCycleEnd, iLastOverloadTime) > 4000 &&
                 overlapping) {
        score = (score / 32) * 29;
      }
    }

    if (s == 0) {
      bestScore = score;
      // Others must beat 27/32 of main's score, and less when main's ratios are good. For example,
      // 3200 gives 2700, then (2700/16)*13 = 2184.
      mainScore = (score / 32) * 27;
      const int32_t smoothedLow = std::min(main.iErrorSpanRatioAvg, main.iErrorEnergyRatioAvg);
      const int32_t instantLow = std::min(main.iErrorSpanRatio, main.iErrorEnergyRatio);
      if (smoothedLow < 600 && instantLow < 1500) {
        mainScore = (mainScore / 16) * 13;
      } else if (smoothedLow < 900 && instantLow < 900) {
        mainScore = (mainScore / 16) * 15;
      }
    } else if (peak) {
      const bool poor = score >= refuse &&
                        std::max(slot.iErrorSpanRatioAvg, slot.iErrorEnergyRatioAvg) >= 1500;
      if (score < std::min(bestScore, mainScore) && !poor) {
        best = s;
        bestScore = score;
      }
    } else if (score < (bestScore / kQ7One) * 90 && main.iCancellation < -500) {
      best = s;
      bestScore = score;
    }
  }

  // Fallbacks: a main slot that fails on every ratio restarts from a snapshot or blank.
  const int64_t bestAge = ticksSince(iCycleEnd, aSlots[1].iLastTick);
  const int64_t snapshotAge = ticksSince(iCycleEnd, aSlots[4].iLastTick);
  // When main fails every ratio and no slot scored below refuse, the choice is a recent, newer
  // snapshot (slot 4), otherwise slot 3 if the best slot is old or weak, otherwise slot 1.
  if (bestScore >= refuse && !bNearSilent && main.iErrorSpanRatio >= 950 &&
      main.iErrorSpanRatioAvg >= 1150 && main.iErrorEnergyRatio >= 950 &&
      main.iErrorEnergyRatioAvg >= 1150) {
    if (aSlots[4].iLastTick > aSlots[1].iLastTick && snapshotAge < 80000) {
      best = 4;
    } else if (bestAge >= 80000 || aSlots[1].iCancellation < 100) {
      best = 3;
    } else {
      best = 1;
    }
  } else if (aSlots[1].iPeak == 0) {
    const FilterSlot& chosen = aSlots[best];
    // With no best slot, slot 3 is also taken after repeated trims with nothing recent, or when
    // the winner is poor, jittery and diverging.
    if (best == 0 && bestScore >= 2 * sumNear && iTrimCounter + iTrimCounterPrev > 5 &&
        bestAge > 80000 && snapshotAge > 80000) {
      best = 3;
    } else if (2 * bestScore >= 3 * sumNear && chosen.iPeakJitter >= 51 &&
               chosen.iErrorEnergyRatioAvg >= 1501 && bestAge >= 80001 && snapshotAge >= 80001) {
      best = 3;
    }
  }

  // A best of 0 leaves main in place; the resync countdown is disabled either way.
  if (best > 0) placeBestSlotOnMain(best, tight);
  iResyncCountdown = -1;
}

// The chosen slot becomes slot 0; slot 6 follows unless it already sits on slot 0's window.
// False when the chosen slot was slot 6 itself.
bool EchoCanceller::placeBestSlotOnMain(int32_t best, bool tight) {
  FilterSlot& main = aSlots[0];
  const FilterSlot& chosen = aSlots[best];
  // Sameness is checked before the copy, because the copy overwrites main's window.
  const bool same = main.iStart == chosen.iStart && main.iLength == chosen.iLength &&
                    iSearchStart == main.iStart && iSearchEnd == main.iStart + main.iLength - 1;
  copySlot(best, 0);
  if (best == 6) return false;

  std::fill(aiSlotCancellationHistory[0], aiSlotCancellationHistory[0] + 5, 0);
  iHistoryIndex = 4;
  // A recently updated copy keeps half its cancellation, and its ratios move halfway to 1000. For
  // example, 600 becomes 800. Otherwise everything is reset to neutral.
  if (ticksSince(iCycleEnd, main.iLastTick) <= 10000) {
    main.iCancellation /= 2;
    main.iErrorSpanRatio = (main.iErrorSpanRatio + 1000) / 2;
    main.iErrorSpanRatioAvg = (main.iErrorSpanRatioAvg + 1000) / 2;
    main.iErrorEnergyRatio = (main.iErrorEnergyRatio + 1000) / 2;
    main.iErrorEnergyRatioAvg = (main.iErrorEnergyRatioAvg + 1000) / 2;
    main.iAdaptedCycles = std::min(main.iAdaptedCycles, same ? 100 : 90);
  } else {
    main.iCancellation = 0;
    setRatios(main, kPermilleOne);
    main.iAdaptedCycles = std::min(main.iAdaptedCycles, 90);
  }
  // A chosen slot without a peak takes its window from the history.
  if (main.iPeak == 0) placeMainFromHistory(tight);

  FilterSlot& adapting = aSlots[6];
  const bool sixOnMain = main.holds(adapting.newestPeak());
  // Slot 6 stays where it is when its window is within 20 ticks of main's and its peak lies in
  // main.
  const bool unchanged = std::abs(adapting.iStart - main.iStart) < 21 &&
                         std::abs(adapting.iLength - main.iLength) < 21 && sixOnMain;
  if (!unchanged) {
    // With iSbtLevel above 0, slot 6 is saved into the probe slot before being overwritten, unless
    // its peak is on main or a running probe is kept.
    if (pContext->iSbtLevel > 0) {
      const bool allRatiosHigh = adapting.iErrorSpanRatio >= 1050 &&
                                 adapting.iErrorSpanRatioAvg >= 1050 &&
                                 adapting.iErrorEnergyRatio >= 1050 &&
                                 adapting.iErrorEnergyRatioAvg >= 1050;
      const bool probeGaveWay =
          best == 7 && iProbeState == 2 && !allRatiosHigh &&
          std::max(chosen.iErrorSpanRatio, chosen.iErrorEnergyRatio) >= 1001 &&
          std::max(chosen.iErrorSpanRatioAvg, chosen.iErrorEnergyRatioAvg) >= 1001;
      const bool keepProbe = iProbeState != 0 && !probeGaveWay;
      if (!(sixOnMain || keepProbe)) {
        copySlot(6, 7);
        FilterSlot& probe = aSlots[7];
        probe.iCancellation = 0;
        probe.iDivergenceCount = 0;
        setRatios(probe, kPermilleOne);
        iProbeStart = iCycleStart;
        // State 2 is kept; any other state becomes 22.
        if (iProbeState != 2) iProbeState = 22;
      }
    }
    copySlot(0, 6);
  }
  clearSlotScratch();
  iSlot6BadCycles = iSlot6Cycles = iSlot6CloseCycles = 0;
  iSlot6MainGoodCycles = iSlot6BigUpdateCycles = iSlot6AdaptCycles = 0;
  aiSlotEnergyRatio[0] = aiSlotEnergyRatio[1] = kPermilleOne;

  if (int64_t{iSearchStart} < int64_t{main.iStart} + main.iLength + 500 &&
      int64_t{iSearchEnd} + 500 > main.iStart) {
    bMainOutsideWindow = 0;
  } else {
    // Unlike in placeMainWindow, the time of leaving is recorded only for a main slot without a
    // peak.
    if (!bMainOutsideWindow && main.iPeak == 0) iMainOutsideSince = iCycleStart;
    bMainOutsideWindow = 1;
  }
  // The reference level is measured over main's window widened by iWindowExtension.
  iSlot0RefLevel = referenceLevel(main.iStart, main.iLength + iWindowExtension);
  return true;
}
