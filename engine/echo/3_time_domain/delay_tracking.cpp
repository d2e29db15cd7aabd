// Delay tracking by onset correlation: a sudden change of the near-end level is compared with
// the reference level at every candidate delay one cycle earlier; the lag scores lead the
// delay search, which moves the adaptive slots, the probe or the frequency-domain window there.
#include <algorithm>
#include <iterator>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/positive_mod.h"

using namespace echo;

bool EchoCanceller::frequencyDomainInCharge() const {
  return ((iModeWord >> 4) & 0x0F) <= 1 && bFdConverged && iPreferredFilterAge > 2500 &&
         iPreferredFilter != 1;
}

void EchoCanceller::resetLagTracking() {
  iLagUpdates = 0;
  iLagBestIndex = 0;
  iLagDelay = iMinDelay * kCycleTicks;
  iLagBestScore = 0;
  std::fill(std::begin(aiLagScore), std::end(aiLagScore), 0);
  iLagStartTime = iCycleStart;
}

void EchoCanceller::delayUpdateHook() {}

void EchoCanceller::trackDelay() {
  const CycleRing& nearRing = *pContext->pCycleRing;
  const CycleRing& refRing = *pPartner->pCycleRing;
  const bool fdInCharge = frequencyDomainInCharge();

  iNearSpan1Prev = iNearSpan1;
  iNearSpan1 = nearRing.peakToPeak(iCurrentCycle, 1);
  bDelayCheckPending = 0;

  // The reference level by delay: a ring that moves one entry per cycle.
  iRefLevelIndex = (iRefLevelIndex + 1) % iDelayWidth;
  aiRefLevelByLag[iRefLevelIndex] = kNotMeasured;
  const int32_t lag = std::max(iMinDelay, (iCycleEnd - iRefNewest) >> 5);
  int32_t c = positiveMod(iCurrentCycle - lag, CycleRing::kCycles);
  int32_t e = positiveMod(iRefLevelIndex - (lag - iMinDelay), iDelayWidth);
  const bool firstActiveUnknown = iFirstRefActiveTime < 0;
  for (int32_t n = 0; n < iDelayWidth && aiRefLevelByLag[e] == kNotMeasured && refRing.isInWindow(c);
       ++n) {
    aiRefLevelByLag[e] = refRing.peakToPeak(c, 1);
    if (aiRefLevelByLag[e] > 10 && firstActiveUnknown) {
      iFirstRefActiveTime = refRing.absoluteTime(c) - (kCycleTicks - 1);
    }
    c = previousCycle(c);
    e = positiveMod(e - 1, iDelayWidth);
  }

  if (bFarEchoFound && !bFarEchoQuietSeen && std::max(iNearLevel, iNearSpanA) < 3000) {
    bFarEchoQuietSeen = 1;
    iLoudHoldUntil = -1;
    iEchoHoldUntil = -1;
  }

  const bool pastDelayWindow = int64_t{iCycleStart} > int64_t{iMaxDelay} * kCycleTicks;
  const bool allowed =
      fdInCharge ? pastDelayWindow && fNearP2p >= 1000.0f &&
                       !(fNearP2p < 3000.0f && fNearP2pSq < fNearFloorSq / 36.0f) && !bNearPeak
                 : pastDelayWindow && !bNearSilent && !bNearPeak && iEchoState < 100;
  const bool loudEcho = !bFarEchoFound &&
                        int64_t{iRatioQ10} > 8 * int64_t{std::max(600, iMinEchoRatio)} &&
                        ticksSince(iCycleEnd, iMinEchoRatioTime) < 40000 && iEchoState >= 70;

  bool scored = false;
  if (allowed) scored = scoreOnset(fdInCharge, loudEcho);
  if (iNearLevel < 1000 && !bNearPeak) {
    // A loud reference meeting a quiet near end speaks against that delay.
    const int32_t threshold = std::max(8000, 16 * iNearLevel);
    iLagBestScore = 0;
    iLagBestIndex = 0;
    iLagUpdates += 1;
    // The reference level of lag k - 1, walking the ring down from its newest entry.
    int32_t at = iDelayWidth > 1 ? positiveMod(iRefLevelIndex, iDelayWidth) : 0;
    for (int32_t k = 1; k < iDelayWidth; ++k) {
      const int32_t r = aiRefLevelByLag[at];
      at = at == 0 ? iDelayWidth - 1 : at - 1;
      if (r != kNotMeasured && r > threshold) aiLagScore[k] -= 16;
      if (aiLagScore[k] > iLagBestScore) {
        iLagBestScore = aiLagScore[k];
        iLagBestIndex = k;
      }
    }
    scored = true;
  }
  iLagDelay = (iLagBestIndex + iMinDelay - 1) * kCycleTicks;

  if (scored) decideOnLags(fdInCharge, loudEcho);

  // Stale profiles.
  if (fdInCharge) {
    if (iLagUpdates > 450 && fEnergyRatio1Smooth > 1.1f &&
        ticksSince(iCycleStart, iLagStartTime) >= 80001 && iNearLevel < 3000) {
      resetLagTracking();
    }
  } else if (iLagUpdates > 450 && int64_t{iSearchEnd} - iSearchStart > 1024 &&
             !(aSlots[1].iCancellation < 200 && ticksSince(iCycleStart, iLagStartTime) < 80001) &&
             !(std::max(iNearLevel, iNearSpanA) >= 3000 && iEchoState != 100)) {
    resetLagTracking();
  }
  if (iLagUpdates > 300 && aSlots[0].holds(iLagDelay)) resetLagTracking();
  delayUpdateHook();
}

// One onset pass: a clear rise or fall of the near end scores every delay at which the
// reference moved the same way one cycle earlier. True when a pass ran.
bool EchoCanceller::scoreOnset(bool fdInCharge, bool loudEcho) {
  const int32_t shift = bFarEchoFound || loudEcho ? 4 : 6;
  iRiseRatio = 0;
  int32_t sign = 0;
  if (int64_t{iNearSpan1Prev} - iNearSpan1 > std::max(25, iNearSpan1 >> shift)) {
    sign = -1;
  } else if (iNearSpan1 > iNearSpan1Prev &&
             int64_t{iNearSpan1} - iNearSpan1Prev > std::max(25, iNearSpan1Prev >> shift)) {
    sign = 1;
    if (iNearSpan1 >= 3000) {
      const int64_t before = std::max({1, iNearSpan1Prev, iNearLevelPrev});
      iRiseRatio = static_cast<int32_t>(int64_t{iNearSpan1} * 112 / before);
      if (iRiseRatio < 180) iRiseRatio = 0;
    }
  }
  if (sign == 0) return false;

  // A steep rise arms a check of the delay the filters already hold.
  int64_t check = -1;
  if (iRiseRatio >= 180) {
    if (fdInCharge) {
      if (bPeakRecorded && !bNearTalkHold && ticksSince(iCycleStart, iRecordedPeakSince) >= 16001) {
        check = iRecordedPeak / kCycleTicks + 1;
        bDelayCheckPending = 1;
      }
    } else if (bDelayAgreed && aSlots[6].iErrorEnergyRatio < 950 &&
               ticksSince(iCycleStart, iLockedSince) >= 16001) {
      check = iLockedDelay / kCycleTicks + 1;
      bDelayCheckPending = 1;
    }
  }

  int64_t level;
  int64_t big;
  if (fdInCharge) {
    level = iNearSpan1 / 8;
    big = iRiseRatio > 0 ? level : 1000;
  } else {
    const int64_t g = std::max({aSlots[1].iPeak, aSlots[0].iPeak, std::max(1, iGainHistoryMax)});
    const int64_t scaled = (iNearSpan1 / g) * 256;
    level = iNearSpan1 >= 3000 && aSlots[1].iCancellation < 101 ? 1000 : scaled;
    big = iRiseRatio > 0 ? scaled : 1000;
  }

  iLagBestScore = 0;
  iLagBestIndex = 0;
  iLagUpdates += 1;
  // The reference levels of lags k - 1 and k, walking the ring down from its newest entry.
  int32_t at = iDelayWidth > 1 ? positiveMod(iRefLevelIndex, iDelayWidth) : 0;
  for (int32_t k = 1; k < iDelayWidth; ++k) {
    const int32_t next = at == 0 ? iDelayWidth - 1 : at - 1;
    const int64_t r = aiRefLevelByLag[at];
    const int64_t later = aiRefLevelByLag[next];
    at = next;
    if (r != kNotMeasured) {
      if (bFarEchoFound && r < level) {
        aiLagScore[k] -= 2;
      } else if (r > level) {
        int32_t step;
        if (r > later) {
          step = 2;  // the reference rose into this cycle
          if (iRiseRatio > 0 && r > big && r * kQ7One / std::max<int64_t>(1, later) > iRiseRatio) {
            step = 8;
            if (check >= 0 && tickDistance(k, static_cast<int32_t>(check)) < 2) bDelayCheckPending = 0;
          }
        } else {
          step = iRiseRatio > 0 ? -8 : -2;
        }
        aiLagScore[k] += sign * step;
      }
    }
    if (aiLagScore[k] > iLagBestScore) {
      iLagBestScore = aiLagScore[k];
      iLagBestIndex = k;
    }
  }
  return true;
}

// The decisions after a scoring pass: a search, or a restart of the lag profile.
void EchoCanceller::decideOnLags(bool fdInCharge, bool loudEcho) {
  if (iLagUpdates == 1) iLagStartTime = iCycleStart;
  const bool bad = fdInCharge ? fEnergyRatio2Smooth > 0.95f : aSlots[0].iCancellation < 100;
  const int64_t sinceGoodLock = ticksSince(iCycleStart, iLastGoodLockTime);
  const int64_t sinceWindow = ticksSince(iCycleStart, aiWindowHistTime[iWindowHistIndex]);

  if (bad && sinceGoodLock > 2000 && iLagUpdates > 90) {
    const bool weak = (iLagBestScore <= 25 && loudEcho) || (iLagBestScore <= 10 && sinceWindow < 8001);
    if (!weak && iLagUpdates % 5 == 0) {
      searchDelay(false);
      return;
    }
  }

  if (pContext->iSbtLevel > 0 && bad && sinceGoodLock > 40000 && sinceWindow > 8000) {
    const bool covered = aSlots[0].holds(iLagDelay) || (iProbeState != 0 && aSlots[7].holds(iLagDelay));
    bool strong = false;
    if (!covered && iLagUpdates > 20) {
      strong = (iLagBestScore >= 50 && int64_t{iNearSpanA} > 4 * int64_t{iNearSpanB}) ||
               (iLagBestScore >= 25 &&
                iNearLevel > std::max({4000, 4 * iNearSpanB, 2 * iNearLevelSmooth, 3 * iNearLevelPrev / 2}));
    }
    if (strong && ticksSince(iCycleStart, iLastSearchTime) >= 160) {
      // The reference is loud inside the delay range and quiet beyond it.
      const int32_t inside = referenceLevel(iMinDelay * kCycleTicks, (iMaxDelay - iMinDelay + 4) * kCycleTicks);
      const int32_t beyond = referenceLevel((iMaxDelay + 5) * kCycleTicks, 16000);
      if (inside > 2000 && int64_t{inside} > 2 * int64_t{beyond}) {
        searchDelay(true);
        return;
      }
    }
  }

  if (iLagUpdates >= 301 && iLagBestScore < 1) {
    resetLagTracking();
    return;
  }
  // The restarts below belong to a far echo: without one the profile keeps collecting, so that
  // a moved echo path can build up a score at its new delay.
  if (!bFarEchoFound) return;
  if (bad && sinceGoodLock >= 2001 && iLagUpdates >= 31 && iLagUpdates % 5 == 0) {
    searchDelay(false);
    return;
  }
  if (ticksSince(iCycleStart, iLagStartTime) < 80001) {
    if (bFarEchoQuietSeen && iNearLevel > std::max(3000, 4 * iNearSpanA)) {
      resetLagTracking();
      bFarEchoQuietSeen = 0;
      return;
    }
    if (iLagUpdates >= 101 && iNearLevel < 3000) resetLagTracking();
  } else {
    resetLagTracking();
  }
}
