// The canceller's one entry per cycle: the time base and near levels, the gain-floor ramp, the
// coarse delay scan, then in a fixed order the delay tracking, the near-end peak test, the
// time-domain step, the frequency-domain stage, the residual level, the path and gain decisions
// and the output line.
#include <algorithm>
#include <cstdlib>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"

using namespace echo;

void EchoCanceller::processCycle(int32_t cycle) {
  if (pPartner == nullptr) return;  // never reset: no reference to cancel
  ChannelContext& c = *pContext;
  const CycleRing& ring = *c.pCycleRing;
  // A nonzero high nibble of the mode word turns on the frequency-domain work below: its step, the
  // spectral stages, the placement suggestions and the path choice. Mode word 0x21 gives 2.
  const uint32_t highNibble = (iModeWord >> 4) & 0x0F;

  iCurrentCycle = cycle;
  iCycleEnd = ring.absoluteTime(cycle);
  // The cycle covers kCycleTicks ticks and ends inclusively at iCycleEnd.
  iCycleStart = iCycleEnd - (kCycleTicks - 1);
  iRefNewest = pPartner->pSampleRing->writePosition() - 1;

  // The smoothing reads iNearLevel before it is replaced, so it averages in the previous cycle's
  // level at one quarter weight. Smooth 100 and level 200 give (300 + 200) >> 2 = 125.
  iNearLevelSmooth = (3 * iNearLevelSmooth + iNearLevel) >> 2;
  iNearLevelPrev = iNearLevel;
  iNearLevel = ring.peakToPeak(cycle, 4);
  iNearLevel2 = ring.peakToPeak(cycle, 2);
  iNearLevel10 = ring.peakToPeak(cycle, 10);
  iNearSpanA = ring.trackers[6].high - ring.trackers[6].low;
  iNearSpanB = ring.trackers[7].high - ring.trackers[7].low;
  // Cleared before this cycle's steps, so bEchoOnly below only sees a value set during this cycle.
  bReferenceDominant = 0;

  // The gain floor comes back once the canceller has found its feet.
  if (iGainRamp > 0 &&
      (ticksSince(iCycleStart, iFirstActiveTime) > 160000 || (highNibble != 0 && bFdConverged) ||
       (highNibble == 0 && aSlots[1].iCancellation > 100) ||
       (iFirstRefActiveTime >= 0 &&
        ticksSince(iCycleEnd - kCycleTicks * iMinDelay, iFirstRefActiveTime) > 80000))) {
    // The floor climbs 10 per cycle up to the target, and the ramp stops once the floor reaches
    // it. Floor 100 with target 115 becomes 110, then 115 with iGainRamp 0.
    c.sAecMinGain = static_cast<int16_t>(std::min<int32_t>(c.sAecMinGain + 10, iGainRampTarget));
    iGainRamp = c.sAecMinGain >= iGainRampTarget ? 0 : 1;
  }

  // Clearing bScanEnabled here also keeps the scan off in later cycles, because the scan runs only
  // while the flag is set.
  if (aSlots[1].iCancellation < 50 && bScanEnabled) {
    coarseScan();
  } else {
    bScanEnabled = 0;
  }

  if (iFirstActiveTime < 0 && iNearLevel >= 11) iFirstActiveTime = iCycleStart;
  const int32_t previousOverload = iLastOverloadTime;
  // An overload restarts the tracking of the minimum echo ratio.
  if (iNearLevel >= 65000) {
    iLastOverloadTime = iCycleEnd;
    iMinEchoRatio = kI16Max;
    iMinEchoRatioTime = -1;
  }
  bNearOverload = iNearLevel >= kI16Max && ticksSince(iCycleStart, iLastOverloadTime) < 2000;
  // On the first overload only, and only when no estimate was set, the estimate is capped at twice
  // the echo floor.
  if (previousOverload < 1 && iLastOverloadTime >= 1 && !bEchoEstimateSet) {
    iEchoRatioEstimate = static_cast<int32_t>(std::min<int64_t>(iEchoRatioEstimate, 2 * int64_t{iEchoFloor}));
  }

  trackDelay();
  if (c.sAecParamD > 0) testNearPeak();

  // Defaults are the raw near level and full gain. The steps below can only lower them, through
  // min.
  iResidualLevel = iNearLevel;
  iResidualGain = kQ7One;
  const bool fdLeads = frequencyDomainInCharge();
  if (!fdLeads) {
    timeDomainStep();
    // The span is at least 1, so it can divide. The gain is the residual's share of the near span
    // in Q7: residual 300 over span 1200 gives kQ7One / 4.
    const int64_t span = std::max<int64_t>(int64_t{iNearMax} - iNearMin, 1);
    iResidualLevel = static_cast<int32_t>(std::min<int64_t>({iResidualLevel, span, iMinErrorSpan}));
    iResidualGain = static_cast<int32_t>(std::min<int64_t>(kQ7One, int64_t{iResidualLevel} * kQ7One / span));
  }
  // A hop boundary is a cycle whose next tick is a multiple of iStepTicks. With iStepTicks 128,
  // iCycleEnd 255 qualifies.
  const bool hopBoundary = (int64_t{iCycleEnd} + 1) % iStepTicks == 0;
  if (highNibble != 0 && hopBoundary) {
    frequencyDomainStep();
    if (bSpectralStage) spectralPostFilter();
    const float residual = std::min({fNearP2p, fError1P2p, fError2P2p});
    const int32_t f = truncateToI32(residual);
    iResidualLevel = std::min(iResidualLevel, f);
    iResidualGain = static_cast<int32_t>(std::min<int64_t>(
        iResidualGain, int64_t{f} * kQ7One / std::max(truncateToI32(fNearP2p), 1)));
  }
  // The ratio is in sixteenths of the average from before this cycle. It is taken before the 7/8
  // update, so a level of 200 against an average of 100 gives 32.
  iResidualRatio = static_cast<int32_t>(int64_t{iResidualLevel} * 16 / std::max(iResidualAverage, 1));
  iResidualAverage = static_cast<int32_t>((7 * int64_t{iResidualAverage} + iResidualLevel) >> 3);

  const FilterSlot& main = aSlots[0];
  const bool stableEcho = main.iPeakJitter < 33 && bDelayAgreed && main.iErrorSpanRatio > 900 &&
                          main.iErrorEnergyRatio > 900 && main.iErrorSpanRatioAvg < 400 &&
                          main.iErrorEnergyRatioAvg < 400;
  // A ratio of 128 means the residual is at least eight times its running average.
  bEchoOnly = (iEchoFlags & 1) == 0 && !bNearLow && iResidualRatio >= 128 &&
              (iEchoState == 70 || iEchoState == 100) && (bReferenceDominant || stableEcho);
  if (highNibble != 0 && (fPeakRatio2 < 0.7f || fEnergyRatio2 < 0.7f)) bEchoOnly = 0;

  updateLevelModeCounter();
  if (!fdLeads && highNibble != 0) {
    suggestPlacements();
    choosePaths();
  }
  // Level mode takes precedence over the frequency-domain path, which takes precedence over the
  // time-domain path.
  if (bDelayAgreed && iLevelModeCount >= iLevelModeThreshold + 30) {
    advanceGainRingLevelMode();
  } else if (iOutputPath == 2) {
    advanceGainRingFrequencyDomain();
  } else {
    advanceGainRingTimeDomain();
  }
  if (highNibble != 0 && bSpectralStage && hopBoundary) synthesiseSpectralOutput();
  // Mode word 1 produces no output line.
  if (iModeWord != 1) writeOutput();
}

// Windows of 12 cycles every 6 cycles across the delay window: a near-end onset that matches a
// reference onset in level scores the window; the best window may place the probe or the
// frequency-domain window far out.
void EchoCanceller::coarseScan() {
  const uint32_t highNibble = (iModeWord >> 4) & 0x0F;
  // Once the frequency domain has converged in frequency-domain mode, the scan shuts itself off
  // for good.
  if (highNibble != 0 && bFdConverged) {
    bScanEnabled = 0;
    return;
  }
  // A near onset needs the 4-cycle level to exceed eight times tracker span A, and span A to
  // exceed span B.
  const bool nearOnset = iNearLevel / 8 > iNearSpanA && iNearSpanA > iNearSpanB;
  iScanBestScore = -9999;
  iScanBestIndex = -1;
  iScanRefLevel = 1;
  iScanNearLevel = iNearLevel;
  iScanNearAverage = (127 * iScanNearAverage + iScanNearLevel) >> 7;
  // A digitally silent microphone drives the average to 0: the divisor stays at least 1.
  const int64_t nearRatio = int64_t{iScanNearLevel} * 1024 / std::max(iScanNearAverage, 1);

  int32_t available = 0;
  int32_t bestLevel = 0;
  int32_t bestLevelScore = -2147483647;
  int32_t bestV = 0;
  for (int32_t w = 0; w < kScanWindows; ++w) {
    // Windows start 6 cycles apart and each spans 12, so neighbours overlap by half. With
    // iMinDelay 10, windows start at 7, 13, 19 and so on.
    const int32_t s = iMinDelay - 3 + 6 * w;
    ScanWindow& window = aScanWindows[w];
    const int32_t level = referenceLevel(kCycleTicks * s, 384);
    window.iAverage = std::max((127 * window.iAverage + level) >> 7, 1);
    const int64_t from = std::max<int64_t>(int64_t{iCycleStart} - kCycleTicks * (s + 12), iRefOldest);
    const int64_t to = std::min<int64_t>(iRefNewest, int64_t{iCycleEnd} - kCycleTicks * s);
    // A window counts as available when its reference ticks still lie in the ring.
    if (from < to) available += 1;

    int32_t& score = aiScanScore[w];
    // The closer the reference rise ratio is to the near rise ratio, the more it scores, up to 10.
    // nearRatio 4096 and q 4608 give d 512 and v 8.
    if (nearOnset && level > 100 && level / 8 > window.iAverage) {
      const int64_t q = int64_t{level} * 1024 / window.iAverage;
      const int64_t d = std::max<int64_t>(std::llabs(q - nearRatio), 1);
      const int32_t v = static_cast<int32_t>(std::min<int64_t>(10, nearRatio / d));
      if (v > 0) {
        score += v;
        if (score > bestLevelScore || (score == bestLevelScore && level > bestLevel)) {
          bestLevelScore = score;
          bestLevel = level;
        }
        if (v > bestV || (v == bestV && level > iScanRefLevel)) {
          bestV = v;
          iScanRefLevel = level;
        }
      }
    } else if (level / 2 > std::max(window.iAverage, 100) && iScanNearLevel < iScanNearAverage) {
      score -= 2;
    }
    const bool atEdge = int64_t{iCycleStart} - kCycleTicks * (s + 12) - iRefOldest < 161;
    // Windows within 161 ticks of the oldest reference win only with a score of at least 31.
    if (score > iScanBestScore && !(atEdge && score < 31)) {
      iScanBestScore = score;
      iScanBestIndex = w;
    }
    if (s + 12 >= iMaxDelay) break;
  }
  // The reference level is trusted only when more than four windows had data.
  iScanRefLevel = available > 4 ? std::max(bestLevel, iScanRefLevel) : 1;
  if (iScanRefLevel > 100) {
    int64_t gain = int64_t{iNearLevel} * 1024 / iScanRefLevel;
    if (int64_t{iCycleEnd} - kCycleTicks * int64_t{iMaxDelay} < 0 || iScanRefLevel < 1000) gain /= 2;
    iScanGain = saturatingAdd(0, gain);
  }

  if (!bScanEnabled || iScanBestScore < 11 || iScanRefLevel < 1001 || iWindowHistCount != 1) return;
  // The span runs from the best window's start minus 1 to 15 cycles past it, clipped to the delay
  // limits: b = 20 gives cycles 19 to 35.
  const int32_t b = iMinDelay + 6 * iScanBestIndex - 3;
  const int32_t first = std::max(b - 1, iMinDelay);
  const int32_t last = std::min(b + 15, iMaxDelay);
  const int32_t start = kCycleTicks * first;
  const int32_t endTick = kCycleTicks * last - 1;
  const int32_t length = kCycleTicks * (last - first);
  const bool referenceOldEnough =
      iFirstRefActiveTime >= 0 && int64_t{iCycleEnd} - endTick - iFirstRefActiveTime > 320;
  const FilterSlot& main = aSlots[0];
  const bool overlapsMain = start < main.iStart + main.iLength && main.iStart < start + length;
  // The probe slot takes precedence, and the return keeps the frequency-domain window from also
  // moving.
  if (pContext->iSbtLevel >= 1 && iProbeState == 0 && !bMainOutsideWindow && referenceOldEnough &&
      !overlapsMain) {
    placeSlot(7, start, length);
    iProbeStart = iCycleStart;
    iProbeState = 2;
    return;
  }
  // The frequency-domain window moves only when all four ratios are at least 0.95 and the span
  // misses the current window.
  if (highNibble != 0 && !bFdConverged && iWindowHistoryCount == 1 && fPeakRatio2 >= 0.95f &&
      fPeakRatio2Smooth >= 0.95f && fEnergyRatio2 >= 0.95f && fEnergyRatio2Smooth >= 0.95f &&
      referenceOldEnough && !(iWindowStart <= endTick && iWindowEnd >= start)) {
    placeWindow(start, endTick);
    iCoarsePlacementTick = iCycleStart;
  }
}
