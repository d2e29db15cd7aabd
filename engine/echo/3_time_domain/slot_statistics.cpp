// A filtered cycle's statistics of one slot: its error and estimate figures and ratios, the
// echo-path gain, divergence, cancellation, echo gain and peak jitter; slot 6's power averages,
// counters, delay lock and trim; and what they decide: promotion, first candidate, far echo
// and the two snapshots.
#include <algorithm>
#include <cstdlib>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"

using namespace echo;

void EchoCanceller::updateSlotStatistics(int32_t s, bool adapting) {
  FilterSlot& slot = aSlots[s];

  // 1. Means and spans.
  const int32_t n = std::max(1, iFilteredCount);
  iMeanAbsNear = iMeanAbsNear / n;
  iMeanAbsError = iMeanAbsError / n;
  const int64_t nearSpan = int64_t{iNearMax} - iNearMin;
  slot.iErrorSpan = saturatingAdd(0, int64_t{iErrorMax} - iErrorMin);
  slot.iEstimateSpan = saturatingAdd(0, int64_t{iEstimateMax} - iEstimateMin);
  slot.iErrorEnergy = iErrorEnergySum;
  slot.iEstimateEnergy = iEstimateEnergySum;
  const int64_t d = iNearEnergySum;
  const int64_t e = iErrorEnergySum;

  // 2. Instant ratios; a quiet cycle leaves them at the smoothed values.
  const int64_t floor = int64_t{n} * 10000 / 64;
  if (std::max(d, e) <= floor) {
    slot.iErrorSpanRatio = slot.iErrorSpanRatioAvg;
    slot.iErrorEnergyRatio = slot.iErrorEnergyRatioAvg;
  } else {
    const int64_t span = slot.iErrorSpan;
    const int64_t spanRatio = nearSpan > span || nearSpan >= 501
                                  ? span * 1000 / std::max<int64_t>(nearSpan, 1)
                                  : span * 1000 / std::min<int64_t>(500, nearSpan + 150);
    slot.iErrorSpanRatio = static_cast<int32_t>(std::min<int64_t>(spanRatio, 2000));
    const int64_t energyRatio = d > e || d > floor
                                    ? e / std::max<int64_t>(d / 1000, 1)
                                    : e / std::max<int64_t>(std::min(floor, d + 1500) / 1000, 1);
    slot.iErrorEnergyRatio = static_cast<int32_t>(std::min<int64_t>(energyRatio, 2000));
  }

  // 3. Smallest error span of the cycle's slots.
  iMinErrorSpan = std::min(iMinErrorSpan, slot.iErrorSpan);

  // 4. Smoothing: faster on a near end much louder than usual, not at all without reference.
  int32_t w = bNearSilent ? 1 : 5;
  if (iNearLevel > 4000 && int64_t{iNearLevel} > 2 * int64_t{iNearSpanA}) {
    const int64_t q = iNearPower / (int64_t{iNearPowerAvg} + 1);
    w = static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(q, 100) * q * 4, 1, 20));
  }
  if (slot.iRefLevel < 200) w = 0;
  const auto smooth = [w](int32_t& average, int32_t instant) {
    average = static_cast<int32_t>(((100 - w) * int64_t{average} + w * int64_t{instant}) / 100);
  };
  smooth(slot.iErrorSpanRatioAvg, slot.iErrorSpanRatio);
  smooth(slot.iErrorEnergyRatioAvg, slot.iErrorEnergyRatio);

  // 5. Echo-path gain from a slot that removes the echo well.
  if (!bNearSilent) {
    int64_t cap = kUnsetMinimum;
    if (bDelayAgreed && iEchoState >= 70 && iEchoPowerAvg / 8 > iNearSpeechPowerAvg &&
        iNearPower / 4 > iNearSpeechPowerAvg) {
      cap = int64_t{iMinEchoRatio} * 3 / 2;
    }
    const bool qualifies =
        (slot.iCancellation > 200 && slot.ratiosBelow(700, 900, 600, 800)) ||
        slot.ratiosBelow(600, 800, 500, 700);
    if (qualifies) {
      int64_t r = std::min<int64_t>(cap, int64_t{iNearLevel} * 1024 / std::max(slot.iRefLevel, 1));
      const int64_t k = slot.iCancellation < 301 ? 80 : kQ7One;  // Q7 weight of the new ratio
      const int32_t* history = aiSlotCancellationHistory[s];
      const int32_t here = history[iHistoryIndex];
      if (r > iMinEchoRatio && here > history[(iHistoryIndex + 4) % 5] &&
          here > history[(iHistoryIndex + 1) % 5]) {
        r = std::min<int64_t>(r, 65535);
        iMinEchoRatio = static_cast<int32_t>(((kQ7One - k) * iMinEchoRatio + k * r) >> kQ7Shift);
      }
      iMinEchoRatioTime = iCycleEnd;
    }
  }

  // 6. Slot 6's error energy against slot 0's, when both ran this cycle.
  if ((s == 0 || s == 6) && aSlots[0].iLastTick == aSlots[6].iLastTick) {
    const int64_t six = aSlots[6].iErrorEnergy;
    const int64_t zero = aSlots[0].iErrorEnergy;
    int64_t r = six >= 1000000 ? six / (zero / 1000 + 1) : (six + 1) * 1000 / (zero + 1);
    if (r < 0 || r > 2000) r = 2000;
    aiSlotEnergyRatio[0] = static_cast<int32_t>(r);
    if (!bNearSilent && iNearPower > iNearPowerAvg / 16) {
      smooth(aiSlotEnergyRatio[1], aiSlotEnergyRatio[0]);
    }
  }

  // 7. Divergence: an error much larger than the near end.
  const int64_t excess = int64_t{slot.iErrorSpan} - nearSpan;
  if (nearSpan < 1501 && excess > 3000) {
    slot.iDivergenceCount += static_cast<int32_t>(std::clamp<int64_t>(excess / 3000, 1, 4));
  } else if (slot.iErrorEnergyRatio >= 1501) {
    slot.iDivergenceCount +=
        bNearOverload ? 1 : static_cast<int32_t>(std::clamp<int64_t>(excess / 3000 + 1, 1, 4));
  } else if (slot.iErrorEnergyRatio < 1000) {
    slot.iDivergenceCount = 0;
  }

  // 8. Convergence of the main filter.
  if (s == 0) checkConvergence();

  // 9. Slot 6: long-term near-end powers and the counters the time-domain step reads.
  if (s == 6) {
    if (!bNearSilent) {
      uint32_t* average = nullptr;
      if (bEchoActive && iEchoState >= 1 && !bNearLow && ticksSince(iEchoHoldUntil, iCycleEnd) > 100) {
        average = &iEchoPowerAvg;
      } else if (bNearSpeech && iEchoState < 0) {
        average = &iNearSpeechPowerAvg;
      }
      if (average != nullptr) {
        *average = *average == 0 ? iNearPower : slowPowerAverage(*average, iNearPower);
      }
    }
    if (slot.iAdaptedCycles >= 51) {
      iSlot6Cycles += 1;
      if (iMeanAbsError > std::max(500, 5 * iMeanAbsNear)) iSlot6BadCycles += 1;
    }
    const FilterSlot& main = aSlots[0];
    if ((main.iAdaptedCycles >= 101 && main.ratiosBelow(800, 900, 700, 800)) || bNearSilent) {
      iSlot6MainGoodCycles += 1;
      if (adapting) {
        iSlot6AdaptCycles += 1;
        if (2 * int64_t{iMeanAbsError} > iMeanAbsNear &&
            int64_t{iMeanAbsError} < 12 * int64_t{iMeanAbsNear} / 10) {
          iSlot6CloseCycles += 1;
        }
        if (slot.iMaxUpdate > 65536) iSlot6BigUpdateCycles += 1;
      }
    }
  }

  // 10. Cancellation: how much the filter lowers the mean absolute near-end sample.
  if (iMeanAbsNear != iMeanAbsError && slot.iRefLevel >= 1001) {
    const int64_t c = std::max<int64_t>(
        (int64_t{iMeanAbsNear} - iMeanAbsError) * 1000 / std::max(10, iMeanAbsNear), -1000);
    slot.iCancellation = static_cast<int32_t>((95 * int64_t{slot.iCancellation} + 5 * c) / 100);
  }

  // 11. Quality of the locked delay.
  if (s == 0 && bDelayAgreed && slot.iCancellation >= 101) {
    iLastGoodLockTime = iCycleEnd;
    iLockedCancellation = std::max(iLockedCancellation, slot.iCancellation);
  }

  // 12. Echo gain.
  int32_t g;
  if ((bConverged && slot.iErrorEnergyRatio < 900) ||
      (slot.iErrorEnergyRatio < 700 && slot.iErrorEnergyRatioAvg < 700)) {
    g = 15;
  } else if (slot.iErrorEnergyRatio < 600) {
    g = 6;
  } else {
    g = slot.iErrorEnergyRatio < 900 ? 2 : 0;
  }
  if (g > 0) {
    const int64_t effective = int64_t{slotEchoGain(s)} * kQ7One;
    slot.iEchoGain = slot.iEchoGain < 1
                         ? saturatingAdd(0, effective)
                         : saturatingAdd(0, ((100 - g) * int64_t{slot.iEchoGain} + g * effective) / 100);
  }

  // 13. Adapted cycles and the peak's jitter.
  if (adapting) {
    slot.iUpdateLevel = static_cast<int32_t>(
        (995 * int64_t{slot.iUpdateLevel} + 5 * int64_t{slot.iMaxUpdate}) / 1000);
    slot.iAdaptedCycles += 1;
    if (slot.iPeak != 0) {
      if (bNearSilent) {
        slot.iPeakIndex = slot.iPeakIndex == 0 ? 9 : slot.iPeakIndex - 1;
      } else if (slot.iAdaptedCycles > 10) {
        const auto [low, high] = std::minmax_element(slot.aiPeakPos, slot.aiPeakPos + 10);
        slot.iPeakJitter = *high - *low;
        if (slot.iPeakJitter < 10 && slot.iAdaptedCycles < 100) slot.iAdaptedCycles += 2;
      }
    } else {
      slot.iPeakJitter = kNotMeasured;
    }
  }

  // 14. Slot 6 while adapting: delay lock, then the tap-edge histogram and the trim.
  if (s == 6 && adapting) lockAndTrimAdaptingSlot();

  if (s == 0) considerMainPromotion();
  if (s == 6 && adapting) considerFirstBest();
  if (s != 0 && s != 6) return;
  considerFirstCandidate(s);
  considerFarEcho(s);
  considerRisingSnapshot(s);
  considerBestRatioSnapshot(s);
}

// The lock test, and the trim of slot 6 once its taps have settled (not while the peak still
// wanders without a steady improvement).
void EchoCanceller::lockAndTrimAdaptingSlot() {
  FilterSlot& slot = aSlots[6];
  if (!bNearSilent && slot.iAdaptedCycles >= 11) {
    const int32_t p = slot.aiPeakPos[(slot.iPeakIndex + 1) % 10];
    const FilterSlot& best = aSlots[1];
    const FilterSlot& previous = aSlots[2];
    const int32_t a = best.newestPeak();
    const int32_t b = previous.newestPeak();
    const bool agree = best.iPeakJitter < 30 && previous.iPeakJitter < 30 &&
                       tickDistance(a, b) < 30 && tickDistance(a, p) < 30 &&
                       tickDistance(b, p) < 30;
    bDelayAgreed = agree ? 1 : 0;
    if (agree) iLockedDelay = p;
  }

  const int32_t gain = slot.iCancellation - aiSlotCancellationHistory[6][(iHistoryIndex + 1) % 5];
  if (!bConverged && !bFarEchoFound) {
    if (slot.iCancellation >= 101 && gain >= 11) {
      const bool spread = int64_t{iMeanAbsError} * 100 >= 70 * int64_t{iMeanAbsNear} ||
                          slot.iTapsAboveHalfPeak >= 50 || slot.iHalfPeakLobes >= 10;
      if (spread && slot.iPeakJitter >= 50) return;
    } else if (slot.iPeakJitter >= 50) {
      return;
    }
  }

  const bool tidy = (iModeWord & 0x0F) < 4 && pContext->iSbtLevel == 0 && slot.iLength >= 128 &&
                    slot.ratiosBelow(500, 800, 400, 800);
  const int32_t divisor = edgeDivisor(slot.iLength) - (slotSettled(slot) ? 2 : 0);
  const int32_t threshold = slot.iPeak / divisor;
  if (!tidy && threshold >= 1) {
    iTapEdgeCycles += 1;
    const float limit = static_cast<float>(threshold);
    for (int32_t k = 0; k < slot.iLength && std::abs(slot.afTaps[k]) <= limit; ++k) {
      aiTapEdgeCount[k] += 1;
    }
    for (int32_t k = slot.iLength - 1; k > 0 && std::abs(slot.afTaps[k]) <= limit; --k) {
      aiTapEdgeCount[k] += 1;
    }
  }
  if (iTapEdgeCycles >= 10 || tidy) trimSlot(6, tidy);
}
