// The output-path decisions between the time-domain slots and the frequency-domain filter: the
// placements each filter suggests to the other, the preferred filter (what the output line
// carries) and the output path (which gain rule runs, whose near-talk hold the spectral stage
// follows). Both decisions count votes before they switch; two trackers remember cycles in which
// both filters report (strong) near talk.
#include <algorithm>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"

using namespace echo;

namespace {

// A slot statistic s (per mille) reaches a frequency-domain ratio r by a factor f, or lies below
// it by that factor.
bool reaches(int32_t s, float r, float f) { return static_cast<float>(s) >= 1000.0f * r * f; }
// With a factor above 1 the two tests leave a band where neither holds: for r = 1.0 and f = 1.2,
// reaches needs s ≥ 1200 and below needs s ≤ 833, so s = 1000 passes neither.
bool below(int32_t s, float r, float f) { return static_cast<float>(s) * f <= 1000.0f * r; }

}  // namespace

// True only when all four slot-6 statistics reach their frequency-domain counterparts. The first
// and third factors scale the instantaneous ratios, and the second and fourth scale the averages.
bool EchoCanceller::slot6Reaches(float peak, float peakSmooth, float energy,
                                 float energySmooth) const {
  const FilterSlot& s = aSlots[6];
  return reaches(s.iErrorSpanRatio, fPeakRatio2, peak) &&
         reaches(s.iErrorSpanRatioAvg, fPeakRatio2Smooth, peakSmooth) &&
         reaches(s.iErrorEnergyRatio, fEnergyRatio2, energy) &&
         reaches(s.iErrorEnergyRatioAvg, fEnergyRatio2Smooth, energySmooth);
}

bool EchoCanceller::slot6Below(float peak, float peakSmooth, float energy,
                               float energySmooth) const {
  const FilterSlot& s = aSlots[6];
  return below(s.iErrorSpanRatio, fPeakRatio2, peak) &&
         below(s.iErrorSpanRatioAvg, fPeakRatio2Smooth, peakSmooth) &&
         below(s.iErrorEnergyRatio, fEnergyRatio2, energy) &&
         below(s.iErrorEnergyRatioAvg, fEnergyRatio2Smooth, energySmooth);
}

// Loud means above 1000, and either above 3000 or with a square over a ninth of the floor's
// square, i.e. above a third of the floor. The nearQuietFd test in choosePaths checks the opposite
// conditions.
bool EchoCanceller::fdNearLoud() const {
  return fNearP2p > 1000.0f && (fNearP2p > 3000.0f || fNearP2pSq > fNearFloorSq / 9.0f);
}

// Two independent requests. Slot 0 is steered to the frequency-domain check delay when slot 6
// beats the frequency-domain filter by 20%. The window is steered to slot 0's newest peak when
// slot 0 beats that filter by 20%. Failing conditions leave an earlier request in place.
void EchoCanceller::suggestPlacements() {
  const FilterSlot& main = aSlots[0];
  const bool nearLoud =
      fNearP2p > 10000.0f || (fNearP2p > 1000.0f && fNearP2pSq > fNearFloorSq);

  if (!main.holds(iFdDelayCheck) && iFdDelayCheck > 0 && iFdDelayCheckStableTicks > 800 &&
      fPeakRatio2 < 0.9f && fEnergyRatio2 < 0.9f && main.iErrorEnergyRatioAvg > 900 &&
      slot6Reaches(1.2f, 1.2f, 1.2f, 1.2f) &&
      (nearLoud || (fEnergyRatio2Smooth < 0.9f && main.iErrorEnergyRatioAvg > 1500))) {
    iSlotPlacementRequest = iFdDelayCheck;
  }

  // Comparing p with kNotMeasured keeps a peak that was never measured from moving the window.
  const int32_t p = main.newestPeak();
  // Each frequency-domain ratio must be at least 1.2 times slot 0's per-mille value. For example,
  // a span ratio of 700 needs fPeakRatio2 ≥ 0.84.
  const bool fdWorse = 1000.0f * fPeakRatio2 >= 1.2f * main.iErrorSpanRatio &&
                       1000.0f * fPeakRatio2Smooth >= 1.2f * main.iErrorSpanRatioAvg &&
                       1000.0f * fEnergyRatio2 >= 1.2f * main.iErrorEnergyRatio &&
                       1000.0f * fEnergyRatio2Smooth >= 1.2f * main.iErrorEnergyRatioAvg;
  if ((p < iWindowStart || p > iWindowEnd) && p < kNotMeasured && main.iErrorSpanRatio < 900 &&
      main.iErrorEnergyRatio < 900 && fEnergyRatio2Smooth > 0.9f && fdWorse &&
      (nearLoud || (main.iErrorEnergyRatioAvg < 900 && fEnergyRatio2Smooth > 1.5f))) {
    iRequestedWindowPos = p;
  }
}

// The preferred filter is voted first, then the output path, and the talk trackers last. The hold
// windows tested in the path choice therefore see the tracker ticks from the previous call.
void EchoCanceller::choosePaths() {
  const int32_t t = iCycleEnd;
  const uint32_t highNibble = (iModeWord >> 4) & 0x0F;
  const uint32_t lowNibble = iModeWord & 0x0F;
  // Both ages grow on every call and reset to 0 on a switch, so an age below 16 marks a recent
  // switch.
  iPreferredFilterAge += 1;
  iOutputPathAge += 1;
  // After an echo-path reset, fdPoor triggers sooner. A smoothed peak ratio of 0.9 counts as poor
  // with k = 0.8 but not with k = 1.05.
  const float k = bEchoPathReset ? 0.8f : 1.05f;
  const bool fdPoor = fPeakRatio2 > 1.4f * k || fEnergyRatio2 > 1.4f * k || fPeakRatio2Smooth > k ||
                      fEnergyRatio2Smooth > k;
  const bool nearQuietFd =
      fNearP2p <= 1000.0f || (fNearP2p <= 3000.0f && fNearP2pSq <= fNearFloorSq / 9.0f);

  // The preferred filter.
  if (bSpectralStage) {
    // Filter 2 is forced here without touching the switch count or the age.
    iPreferredFilter = 2;
  } else if (!(iPreferredFilter == 2 && lowNibble < 2)) {
    // m is added to the slot-6 factors in both votes below, so it changes how far slot 6 must
    // differ from the frequency-domain filter.
    float m = iPreferredFilterAge < 16 || nearQuietFd ? 0.2f : 0.0f;
    const bool fdWeak = fPeakRatio2 > 1.05f * k || fEnergyRatio2 > 1.05f * k ||
                        fPeakRatio2Smooth > k || fEnergyRatio2Smooth > k;
    if (fdWeak && iPreferredFilter != 1) m = 0.0f;
    const bool strongNear = fPeakRatio2Smooth > 0.75f && fPeakRatio2 > 1.05f &&
                            iResidualRatio >= 33 && fNearP2p > 2000.0f &&
                            fNearP2pSq > 4.0f * fNearFloorSq &&
                            uint64_t{iNearPower} > 4 * uint64_t{iNearPowerAvg};
    bool decided = false;
    // Lower frequency-domain ratios allow looser tiers. For example, at fPeakRatio2 0.3 and m 0,
    // the third tier needs a slot-6 span ratio of at least 1000 × 0.3 × 1.3 = 390.
    if (iPreferredFilter != 2 && !fdPoor) {
      const bool pass =
          (fPeakRatio2Smooth < 0.8f && slot6Reaches(m + 1.05f, 0.95f, m + 1.05f, 0.95f)) ||
          (fPeakRatio2 < 0.7f && fEnergyRatio2 < 0.5f && slot6Reaches(m + 0.8f, 0.9f, m + 0.8f, 0.9f)) ||
          (fPeakRatio2 < 0.4f && fEnergyRatio2 < 0.3f && slot6Reaches(m + 1.3f, 0.7f, m + 1.3f, 0.7f));
      if (pass) {
        decided = true;
        // Setting the count to 3 switches to filter 2 in this same cycle.
        if (!bNearLow && iResidualRatio > 32 && fPeakRatio2 < 0.4f) {
          iFilterSwitchCount = 3;
        } else {
          // One counter serves both directions. A cycle with neither a pass nor a vote zeroes it
          // at 127 or 130, so the votes must come in consecutive cycles.
          iFilterSwitchCount += 1;
        }
        if (iFilterSwitchCount >= 3) {
          iFilterSwitchCount = 0;
          iPreferredFilter = 2;
          iPreferredFilterAge = 0;
        }
      }
    }
    if (!decided) {
      // Switching to filter 1 needs a high nibble of at least 3.
      if (iPreferredFilter != 1 && highNibble >= 3) {
        const bool vote = fdPoor || std::min(iBackgroundDivergence, iForegroundDivergence) >= 6 ||
                          (fEnergyRatio2Smooth > 1.05f && slot6Below(m + 1.05f, 1.05f, 1.05f, 1.05f)) ||
                          strongNear;
        if (vote) {
          // Strong near talk sets the count straight to 5, so one such cycle switches to filter 1.
          iFilterSwitchCount = strongNear ? 5 : iFilterSwitchCount + 1;
          if (iFilterSwitchCount >= 5) {
            iFilterSwitchCount = 0;
            iPreferredFilter = 1;
            iPreferredFilterAge = 0;
          }
        } else {
          iFilterSwitchCount = 0;
        }
      } else {
        iFilterSwitchCount = 0;
      }
    }
  }

  // The output path: first the choice c.
  if (highNibble == 1 && iPreferredFilter == 2) {
    if (iOutputPath != 2) iOutputPathAge = 0;
    iOutputPath = 2;
    // This return also skips the talk trackers, so their counts neither grow nor reset in this
    // cycle.
    return;
  }
  const float hi = iOutputPathAge >= 16 && !bNearLow && !nearQuietFd ? 1.3f : 1.5f;
  const float lo = 1.2f;
  const bool tdHold = bEchoActive || iCycleStart < iLoudHoldUntil;
  const bool fdHold = bNearTalkHold != 0;
  int32_t c;
  bool consultHold = false;
  // The first matching case decides c. This case and the next one set iOutputPath directly,
  // without votes.
  if (bEchoOnly || bReferenceDominant || iEchoState == 70) {
    iOutputPath = 1;
    c = 1;
  } else if (ticksSince(iCycleStart, iFdStableTick) < 80000) {
    iOutputPath = 2;
    c = 2;
  } else if (tdHold == fdHold && !bFarEchoFound) {
    c = iOutputPath;
    if (!tdHold && !fdHold && fdPoor && iOutputPath != 1) c = bNearLow ? iOutputPath : 1;
  } else if (((bFarEchoFound || iSelectedSlot != -1) && !bEchoPathReset) || (iEchoFlags & 4) != 0) {
    c = !fdHold && tdHold ? 2 : 1;
    // Adding 4 before the +1 at 226 gives 5. That meets the usual 3 votes at once, but needs one
    // more cycle when 6 votes are required.
    if (c != iOutputPath) iPathSwitchCount += 4;
  } else if (!fdHold && iNearTalkState < -10) {
    c = 2;
  } else if (!tdHold && !bNearLow && iResidualRatio >= 97 &&
             int64_t{iNearLevel} > 2 * int64_t{iNearSpanA} && slot6Below(1.1f, 1.0f, 1.0f, 1.0f)) {
    c = 1;
    if (iOutputPath != 1) iPathSwitchCount += 4;
  } else if (!tdHold && iEchoState != -30 && iEchoState < -20) {
    c = 1;
  } else if (fdHold) {
    c = 1;
    consultHold = true;
  } else if (slot6Below(hi, lo, lo, lo)) {
    c = 1;
  } else if (iEchoState > 80 && ticksSince(iCycleStart, iLastOverloadTime) >= 8001 &&
             iNearTalkState == -10 && !bNearLow) {
    c = 1;
    if (iOutputPath != 1) iPathSwitchCount += 4;
  } else {
    c = 2;
  }

  // With the frequency-domain near-talk hold set the path follows the talk trackers.
  if (consultHold) {
    // The context's iAecParamE and iAecParamF are tick windows compared with the time since the
    // last both-talk and strong-talk cycles.
    const int32_t pathHold = pContext->iAecParamE;
    const int32_t nearHold = pContext->iAecParamF;
    const int64_t sinceBoth = ticksSince(t, iBothTalkTick);
    const int64_t sinceStrong = ticksSince(t, iStrongTalkTick);
    if (fdPoor) {
      c = 1;
    } else if (iOutputPath == 2) {
      const int32_t cyclePeakToPeak = pContext->pCycleRing->peakToPeak(iCurrentCycle, 1);
      if (bNearLow && !fdNearLoud()) {
        // Path 2 is kept until pathHold ticks pass after the last strong talk, and then the
        // preferred filter takes over.
        c = sinceStrong > pathHold ? iPreferredFilter : 2;
      } else if (slot6Reaches(hi, lo, hi, lo) && fEnergyRatio2 >= fEnergyRatio1) {
        c = 2;
      } else if (aGainRing[iGainRingHead].iGain >= kQ7One &&
                 int64_t{cyclePeakToPeak} <= 2 * int64_t{iBothTalkLevel} &&
                 ((sinceBoth < pathHold && iNearTalkState >= 11) ||
                  (sinceStrong < nearHold && iNearTalkState >= 1))) {
        c = 2;
      } else {
        c = 1;
        if (sinceBoth > pathHold && ticksSince(t, iLastLowTime) < 128 && iLowRun >= 5 &&
            2 * int64_t{iNearLevel} > 3 * int64_t{iNearLevelPrev}) {
          iPathSwitchCount += 4;
        }
      }
    } else if (sinceBoth < pathHold && iNearTalkState >= 15 && fEnergyRatio2Smooth < 0.5f &&
               slot6Reaches(1.05f, 1.4f, 1.05f, 1.4f)) {
      c = 2;
    } else if (bNearLow) {
      c = fdNearLoud() || sinceStrong > pathHold ? 1 : 2;
    } else {
      c = 1;
    }
  }

  // Switching by votes.
  if (c != iOutputPath) {
    // Leaving for path 1 under the frequency-domain hold needs 6 votes. Once both tracker windows
    // have passed, that drops to 3, or to 1 when the near end is active and iResidualRatio is at
    // least 33.
    int32_t needed = 3;
    if (fdHold && c == 1) {
      needed = 6;
      if (ticksSince(t, iBothTalkTick) >= pContext->iAecParamE &&
          ticksSince(t, iStrongTalkTick) >= pContext->iAecParamF) {
        needed = bNearLow || iResidualRatio < 33 ? 3 : 1;
      }
    }
    iPathSwitchCount += 1;
    if (iPathSwitchCount >= needed) {
      iOutputPath = c;
      iOutputPathAge = 0;
      iPathSwitchCount = 0;
    }
  } else if (!bNearLow) {
    iPathSwitchCount = 0;
  }

  // The talk trackers.
  const bool activeNear = !bNearLow && !nearQuietFd && iEchoState != 70;
  // The tracked level is the larger of the time-domain level and the truncated frequency-domain
  // peak-to-peak.
  const int32_t level = std::max(iNearLevel, truncateToI32(fNearP2p));
  const bool talkBase = !bFarEchoFound && activeNear && tdHold == fdHold;
  // Both-talk needs four consecutive qualifying cycles. Its tick is stamped from the fourth cycle
  // on.
  if (talkBase && iNearTalkState >= 1 && iEchoState >= 1) {
    iBothTalkCount += 1;
    // The count jumps straight to 4 when both hold deadlines give ticksSince values above 100.
    if (iBothTalkCount < 4 && ticksSince(iEchoHoldUntil, t) > 100 &&
        ticksSince(iNearTalkHoldUntil, t) > 100) {
      iBothTalkCount = 4;
    }
    // At exactly 4 the level restarts from this cycle's level; later cycles keep the maximum.
    if (iBothTalkCount == 4) iBothTalkLevel = level;
    if (iBothTalkCount >= 4) {
      iBothTalkTick = t;
      iBothTalkLevel = std::max(iBothTalkLevel, level);
    }
  } else {
    iBothTalkCount = 0;
  }
  // Strong talk uses the same four-cycle count but records only a tick, no level.
  if (talkBase && iNearTalkState >= 30 && iEchoState >= 75) {
    iStrongTalkCount += 1;
    if (iStrongTalkCount >= 4) iStrongTalkTick = t;
  } else {
    iStrongTalkCount = 0;
  }
}
