// The cycle gain ring: one record per cycle with the suppression gain the canceller wants for it,
// added by one of three rules (time-domain path, frequency-domain path, level mode), and handed
// out later by gainForCycle, which limits how fast the handed-out gain may fall. Also the
// level-mode counter that decides when the level-mode rule runs. Gains are Q7.
#include <algorithm>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/positive_mod.h"

using namespace echo;

// Keeps a ring of per-cycle gain records, one pushed each cycle by exactly one of the three
// advance methods. Each advance calls addGainRecord, which moves the head on, stores the state,
// flags and residual ratio, and smooths the level gain as (previous·7 + residual gain) >> 3; for
// example, previous 112 and residual 0 give 98. The head's gain and hold count are left to the
// caller, which sets them by its rule and then mostly calls limitHeadFall and floorHeadGain.
// gainForCycle later reads an older record by its cycle distance and stores an output gain in it
// that each later record may lower by at most 30.
GainRecord& EchoCanceller::addGainRecord(int32_t state, bool hold, bool filterReady) {
  const GainRecord& prev = aGainRing[iGainRingHead];
  iGainRingPrev = iGainRingHead;
  iGainRingHead = (iGainRingHead + 1) % kGainRingCycles;
  GainRecord& head = aGainRing[iGainRingHead];
  head.iState = state;
  head.bHoldFlag = hold ? 1 : 0;
  head.bFilterFlag = filterReady ? 1 : 0;
  head.iLevelRatio = iResidualRatio;
  head.iLevelGain = (prev.iLevelGain * 7 + iResidualGain) >> 3;
  return head;
}

void EchoCanceller::floorHeadGain() {
  GainRecord& head = aGainRing[iGainRingHead];
  // Until the cycle start reaches the near peak time the floor is 0, which still lifts the
  // negative gains that falls of 30 can leave.
  const int32_t floor = iCycleStart >= iNearPeakTime ? pContext->sAecMinGain : 0;
  head.iGain = std::max(head.iGain, floor);
}

void EchoCanceller::limitHeadFall(int32_t state, int32_t talkLevel, int32_t holdLevel) {
  GainRecord& head = aGainRing[iGainRingHead];
  const GainRecord& prev = aGainRing[iGainRingPrev];
  // Acts only on a falling gain still above the minimum, with a negative state and the near side
  // not low.
  if (!(prev.iGain > head.iGain && head.iGain > pContext->sAecMinGain && state < 0 && !bNearLow)) {
    return;
  }
  // With 16 as unity, v above 32 means a rise of more than two; for example, gain 100 and v 64
  // give 25. With no talk or hold level in play, v becomes the residual ratio alone.
  int64_t v = std::max(std::max(talkLevel, 1), holdLevel);
  if (v > 1) v = int64_t{iResidualLevel} * 16 / v;
  v = std::max<int64_t>(v, iResidualRatio);
  if (v > 32) head.iGain = static_cast<int32_t>(int64_t{head.iGain} * 16 / v);
}

void EchoCanceller::advanceGainRingTimeDomain() {
  // Counts consecutive cycles with state below -18; reaching 11 forces the fast fall below.
  iLowStateCount = iEchoState < -18 ? iLowStateCount + 1 : 0;
  GainRecord& head = addGainRecord(iEchoState, bEchoActive != 0, bConverged != 0);
  GainRecord& prev = aGainRing[iGainRingPrev];
  const bool loudHold = iCycleStart < iLoudHoldUntil;

  if (!isEchoActive()) {
    if (iEchoState == -25) {
      // State -25 zeroes the head and the two records before it, so gainForCycle finds zero for
      // those cycles too.
      aGainRing[positiveMod(iGainRingPrev - 1, kGainRingCycles)].iGain = 0;
      prev.iGain = 0;
      head.iGain = 0;
    } else if (loudHold && (iEchoFlags & 1) == 0) {
      head.iGain = prev.iGain;
    } else if (iEchoState < -34 || iLowStateCount >= 11) {
      head.iGain = prev.iGain - 30;
    } else if (ticksSince(iCycleStart, iLastOverloadTime) > 8000) {
      if (iEchoRun > 10 && iNearLevel > iEchoHoldLevel) {
        head.iGain = prev.iGain - 30;
      } else {
        head.iGain = iEchoState >= 0 ? prev.iGain : prev.iGain - 6;
      }
    } else {
      head.iGain = prev.iGain - 30;
    }
    const int32_t talkLevel = ticksSince(iCycleStart, iEchoHoldUntil) < 100 ? iEchoHoldLevel : 1;
    const int32_t holdLevel = ticksSince(iCycleStart, iLoudHoldUntil) < 100 ? iLoudHoldLevel : 1;
    limitHeadFall(iEchoState, talkLevel, holdLevel);
    floorHeadGain();
    // The hold count drops to 0 at the floor unless a loud hold runs; otherwise it decays by 2 per
    // cycle.
    if (head.iGain <= pContext->sAecMinGain && !loudHold) {
      head.iHoldCount = 0;
    } else {
      head.iHoldCount = std::max(prev.iHoldCount - 2, 0);
    }
    return;
  }

  // Without a hold limit the gain simply rises by 5 or 10 per cycle, up to kQ7One.
  if (iGainHoldLimit < 1) {
    head.iGain = std::min(prev.iGain + (iEchoState < -18 ? 5 : 10), kQ7One);
    return;
  }

  int32_t step = 0;
  if (bNearSilent) {
    step = -2;
  } else if (bEchoPathReset || bEchoOnly || bReferenceDominant) {
    step = 30;
  } else if (iEchoState >= 75 && bNearLoud) {
    step = 20;
  } else if (iEchoState >= 30 && bNearLoud) {
    step = 10;
  } else if (iEchoState > 0 || (iEchoState > -19 && iNearLevel <= iEchoHoldLevel)) {
    step = 2;
  }
  // The count stays in [0, 4·limit]; for example, with limit 5 it runs 0..20, and the gain climbs
  // by 30 only while the count is at least 5.
  head.iHoldCount = std::min(std::max(prev.iHoldCount + step, 0), 4 * iGainHoldLimit);
  if (!bEchoOnly && !bReferenceDominant) {
    head.iGain = head.iHoldCount < iGainHoldLimit ? prev.iGain : std::min(prev.iGain + 30, kQ7One);
  } else {
    head.iGain = kQ7One;
  }
}

void EchoCanceller::advanceGainRingFrequencyDomain() {
  GainRecord& head = addGainRecord(iNearTalkState, bNearTalkHold != 0, bFdConverged != 0);
  GainRecord& prev = aGainRing[iGainRingPrev];
  // While talk is active the gain rises by 5 or 10 per cycle and skips the fall limits and floor.
  const bool active = bNearTalkHold || (bSpectralStage && iSpectralState > 0 && bNearEndHold);
  if (active) {
    head.iGain = std::min(prev.iGain + (iNearTalkState < 1 ? 5 : 10), kQ7One);
    return;
  }

  if (iNearTalkState == -25) {
    aGainRing[positiveMod(iGainRingPrev - 1, kGainRingCycles)].iGain = 0;
    prev.iGain = 0;
    head.iGain = 0;
  } else if (iNearTalkState <= -35) {
    head.iGain = prev.iGain - 30;
  } else if (prev.iState >= 0 && prev.iState <= 10) {
    head.iGain = prev.iGain - 30;
  } else if (prev.iGain >= 1 && iNearTalkState < -9 && !bNearLow && iResidualRatio >= 33) {
    // Ratio at least 33 means at least halving; for example, 96 · 16 / 48 gives 32.
    head.iGain = prev.iGain * 16 / iResidualRatio;
  } else if (iNearTalkState < -19) {
    head.iGain = prev.iGain - 15;
  } else {
    head.iGain = iNearTalkState >= 0 ? prev.iGain : prev.iGain - 6;
  }
  const int32_t talkLevel = ticksSince(iCycleStart, iNearTalkHoldUntil) < 100 ? iNearTalkLevel : 1;
  limitHeadFall(iNearTalkState, talkLevel, 1);
  floorHeadGain();
}

void EchoCanceller::advanceGainRingLevelMode() {
  iLowStateCount = iEchoState < -18 ? iLowStateCount + 1 : 0;
  GainRecord& head = addGainRecord(iEchoState, false, bConverged != 0);
  const GainRecord& prev = aGainRing[iGainRingPrev];
  // Frequency-domain talk needs a nonzero mode nibble in bits 4 to 7 and a near peak-to-peak above
  // 3000, or above 1000 with its square over a ninth of the floor's.
  const bool fdTalk = ((iModeWord >> 4) & 0x0F) != 0 &&
                      (fNearP2p > 3000.0f ||
                       (fNearP2p > 1000.0f && fNearP2p <= 3000.0f && fNearP2pSq > fNearFloorSq / 9.0f));

  const auto copyPrev = [&] {
    head.bHoldFlag = prev.bHoldFlag;
    head.iGain = prev.iGain;
    head.iHoldCount = prev.iHoldCount;
  };
  if (bNearSilent && !fdTalk) {
    copyPrev();
  } else if (iResidualGain < 61) {
    if (iResidualGain >= 20) {
      copyPrev();
      if (prev.bHoldFlag) head.iGain = prev.iGain + 5;
    } else {
      // A low residual first spends the hold count, one per cycle; the gain falls by 6 only once
      // it is spent.
      head.iHoldCount = std::max(prev.iHoldCount - 1, 0);
      if (head.iHoldCount != 0) {
        head.iGain = prev.iGain;
        head.bHoldFlag = prev.bHoldFlag;
      } else {
        head.iGain = prev.iGain - 6;
        head.bHoldFlag = 0;
      }
    }
  } else {
    // Three high-residual cycles in a row set the hold flag.
    head.iHoldCount = std::min(prev.iHoldCount + 1, 3);
    head.iGain = prev.iGain + (iResidualGain <= 90 ? 10 : 30);
    head.bHoldFlag = head.iHoldCount == 3 ? 1 : prev.bHoldFlag;
  }
  floorHeadGain();
  head.iGain = std::min(head.iGain, kQ7One);
}

int32_t EchoCanceller::gainForCycle(int32_t cycle, int32_t* levelGainOut) {
  if (pPartner == nullptr) {  // never reset: the ring's reset content
    if (levelGainOut != nullptr) *levelGainOut = kQ7One;
    return kQ7One;
  }
  // d counts records back from the head: d = 0 reads the head.
  const int32_t d = pContext->pCycleRing->distance(cycle, iCurrentCycle) - 1;
  const int32_t r = positiveMod(iGainRingHead - d, kGainRingCycles);
  GainRecord& rec = aGainRing[r];
  const GainRecord& prev = aGainRing[positiveMod(r - 1, kGainRingCycles)];
  const int32_t floor = pContext->sAecMinGain;
  const bool lineCarriesCycle =
      (bLineIsEstimate || bLineIsOutput) && iEstimateStartTick <= iCycleStart;

  rec.iOutputGain = rec.iGain;
  if (rec.iState == 70) {
    // State 70 ramps from the older record's output gain by 10 per record.
    rec.iOutputGain = std::min(prev.iOutputGain + 10, kQ7One);
    if (levelGainOut != nullptr) *levelGainOut = kQ7One;
    return rec.iOutputGain;
  }
  // A cycle in a near-talk hold just after it ended, with the residual risen: its gain and that
  // of the newer cycles shrink by the rise.
  if (!lineCarriesCycle && d < 7 && rec.bHoldFlag && !aGainRing[iGainRingHead].bHoldFlag &&
      rec.iLevelRatio >= 48 && rec.iState < 0 && rec.iGain > floor) {
    const int32_t ratio = rec.iLevelRatio;
    // Walks from the record forward to the head inclusive; a ratio of at least 48 cuts each gain
    // to a third or less.
    for (int32_t j = r;; j = (j + 1) % kGainRingCycles) {
      aGainRing[j].iGain = aGainRing[j].iGain * 16 / ratio;
      if (j == iGainRingHead) break;
    }
  }
  if (!lineCarriesCycle && rec.iGain > floor && rec.iLevelGain < 120) {
    // A level gain below 120 scales the output as a Q7 product.
    rec.iOutputGain = (rec.iGain * rec.iLevelGain) >> kQ7Shift;
  }
  // Because iOutputGain is stored, calls for successive cycles chain this limit of 30 per record.
  rec.iOutputGain = std::max(rec.iOutputGain, prev.iOutputGain - 30);
  if (levelGainOut != nullptr) *levelGainOut = rec.iLevelGain;
  return rec.iOutputGain;
}

void EchoCanceller::updateLevelModeCounter() {
  int32_t& c = iLevelModeCount;
  int32_t& t = iLevelModeThreshold;
  const FilterSlot& main = aSlots[0];
  const FilterSlot& adapting = aSlots[6];
  if (bNearOverload || bFarEchoFound || iEchoFlags >= 1) {
    // A negative count fails every test below that needs c ≥ 0 or c > 0, so counting stops here.
    c = -100;
  } else if (c >= 0 && c < t && !bNearLow && iLastOverloadTime < 0 && bNearLoud &&
             int64_t{iSearchEnd} - iSearchStart < 128 && iResidualGain < 10 &&
             !(iResidualGain >= 6 && c < 1) && fNearP2p > 1000.0f &&
             (fNearP2p > 10000.0f || fNearP2pSq > fNearFloorSq)) {
    c += 1;
  } else if (c > 0 && c < t) {
    // A partial count that misses a qualifying cycle restarts from zero.
    c = 0;
  } else if (c >= 1 && iResidualRatio >= 65 &&
             std::min(main.iErrorSpanRatio, adapting.iErrorSpanRatio) > 1600 &&
             fPeakRatio2 >= 1.6f &&
             std::min(main.iErrorEnergyRatio, adapting.iErrorEnergyRatio) > 1600 &&
             std::min(fEnergyRatio1, fEnergyRatio2) >= 1.6f) {
    c = 0;
    // Strong error and energy ratios restart the count and raise the threshold by 15.
    t += 15;
  }
  // Once the threshold is reached, counting goes on for up to 30 more cycles while the residual
  // and the adapting peak stay low; otherwise the count restarts and the threshold grows by 15.
  if (c >= t && c < t + 30) {
    if ((iResidualGain < 61 || iResidualLevel < 501) && adapting.iPeak < 15001) {
      c += 1;
    } else {
      c = 0;
      t += 15;
    }
  }
}
