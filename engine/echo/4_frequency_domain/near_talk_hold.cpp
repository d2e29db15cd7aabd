// Near talk the frequency-domain filters cannot explain as echo: the background error stays
// near the microphone's level. A hold with a level and an end tick is armed after a few such
// cycles, renewed while the near talk goes on and released once echo dominates again.
#include <algorithm>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"

using namespace echo;

namespace {

constexpr int32_t kArmTicks = 100;  // a hold starts in the fourth wanted cycle

// The state a starting or renewed hold takes: higher for stronger near talk.
int32_t holdState(bool quiet, double minRatioSmooth) {
  // A quiet case returns 10, which the callers' "> 10" tests treat as holding without setting or
  // extending the end tick.
  if (quiet) return 10;
  if (minRatioSmooth > 0.9) return 75;
  return minRatioSmooth > 0.7 ? 30 : 15;
}

}  // namespace

void EchoCanceller::updateNearTalk() {
  const ChannelContext& c = *pContext;
  const int32_t T = iCycleEnd;
  const int32_t T0 = iCycleStart;
  const int32_t pathHold = c.iAecParamE;
  const int32_t nearHold = c.iAecParamF;
  bool strong = false;
  bool weak = false;

  // The veto clears the hold, zeroes its level and pushes the arm tick kArmTicks ahead, so no hold
  // can start again until that tick has passed.
  if (bNearPeak) {
    // The time-domain near-end peak test vetoes the hold.
    iNearTalkState = -25;
    bNearTalkHold = 0;
    iNearTalkArmTick = saturatingAdd(T, kArmTicks);
    iNearTalkLevel = 0;
  } else {
    const bool active = nearEndActive();
    // The error counts as weak when its peak-to-peak is under 1000 or the near end is not active.
    const bool weakError = fError2P2p < 1000.0 || !active;
    // While a hold runs over quiet signals, a level above both 3000 and four times the smaller of
    // near and error decays by 3% per call; for example, 10000 against a smaller value of 1000
    // becomes 9700.
    if (bNearTalkHold && weakError &&
        (fNearP2p < 1000.0 || (fNearP2p < 3000.0 && fNearP2pSq < fNearFloorSq / 36.0))) {
      const double m = std::min(fNearP2p, fError2P2p);
      if (iNearTalkLevel > 4.0 * m && iNearTalkLevel > 3000) {
        iNearTalkLevel = static_cast<int32_t>(iNearTalkLevel * 0.97);
      }
    }
    // Echo flag bit 0 or a near overload raises both thresholds, so echo is judged dominant at
    // higher ratios and the hold is released more readily.
    double low = 0.2, high = 0.5;
    if ((iEchoFlags & 1) != 0) {
      low = 0.7;
      high = 0.8;
    } else if (bNearOverload) {
      low = 0.5;
      high = 0.8;
    }
    double r = fPeakRatio2;
    double minR = std::min(fPeakRatio2, fEnergyRatio2);
    double minRs = std::min(fPeakRatio2Smooth, fEnergyRatio2Smooth);
    const bool takeover = frequencyDomainInCharge();
    const bool longUnstable = ticksSince(T0, iFdStableTick) >= 80000;
    const FilterSlot& main = aSlots[0];
    // After 80000 ticks without a stable frequency-domain delay, the ratios are capped by the main
    // slot's ratios, which are stored in thousandths: a stored 450 caps at 0.45.
    if (longUnstable && !takeover && main.iRefLevel >= 200) {
      // The main time-domain slot may explain more of the microphone than the filters do.
      r = std::min(r, main.iErrorSpanRatio / 1000.0);
      minR = std::min(minR, std::min(main.iErrorSpanRatio, main.iErrorEnergyRatio) / 1000.0);
      if (!bFarEchoFound) {
        minRs = std::min(minRs, std::min(main.iErrorSpanRatioAvg, main.iErrorEnergyRatioAvg) / 1000.0);
      }
    }

    if (bNearTalkHold) {
      const bool echoDominates =
          minRs < low ||
          (minRs < high && minR < low && fNearP2p > 1000.0 &&
           (fNearP2p > 10000.0 || fNearP2pSq > fNearFloorSq)) ||
          (weakError && minRs < 0.9);
      if (echoDominates) {
        bool release = true;
        // The release is immediate on overload, on far echo, or once the end tick is no later than
        // T. Otherwise it needs mayEnd, and the ticksSince distance between the end tick and T
        // must be within pathHold.
        if (!bNearOverload && !bFarEchoFound && iNearTalkHoldUntil > T) {
          const double m = std::min(fError2P2p, fNearP2p);
          const double mx = std::max(fPeakRatio2, fEnergyRatio2);
          const double mxs = std::max(fPeakRatio2Smooth, fEnergyRatio2Smooth);
          const bool mayEnd =
              m >= 2.0 * iNearTalkLevel ||
              (iResidualRatio >= 24 && fNearP2p >= 2.0 * std::max(iNearTalkLevel, 3000) &&
               mx <= 0.2 && mxs <= 0.4);
          release = mayEnd && ticksSince(iNearTalkHoldUntil, T) <= pathHold;
        }
        if (release) {
          iNearTalkState = -35;
          bNearTalkHold = 0;
          iNearTalkArmTick = saturatingAdd(T, kArmTicks);
          // Clamping the end to just before the cycle start leaves an already expired hold.
          iNearTalkHoldUntil = std::min(T0 - 1, iNearTalkHoldUntil);
        } else {
          iNearTalkState -= 1;
          if (minR < 0.2 && fNearP2p > 2000.0 && fNearP2pSq > 4.0 * fNearFloorSq &&
              std::min(fNearP2p, fError2P2p) > iNearTalkLevel && fError2P2p < 3000.0) {
            // Loud echo with a small error: the hold runs out faster.
            const int64_t left = std::min<int64_t>(pathHold, ticksSince(iNearTalkHoldUntil, T));
            // The remaining time, capped at pathHold, is halved and taken off the end tick: 400
            // ticks left moves the end 200 ticks earlier.
            iNearTalkHoldUntil = saturatingAdd(iNearTalkHoldUntil, -(left >> 1));
          }
        }
      } else {
        iNearTalkState = holdState(weakError, minRs);
        if (iNearTalkState > 10) {
          iNearTalkHoldUntil = std::max(iNearTalkHoldUntil, saturatingAdd(T, kArmTicks));
          // The floor is a slow average that takes 1% of each new error power per call.
          fError1HoldFloor = 0.99f * fError1HoldFloor + 0.01f * fError1P2pSq;
          const double v = std::min(fError1P2p, fError2P2p);
          const bool errorAboveFloor = fError1P2pSq > fError1HoldFloor / 4.0;
          if (v > 1000.0 && fNearP2p > 1000.0 && (fNearP2p > 10000.0 || fNearP2pSq > fNearFloorSq) &&
              minR > 0.9 && minRs > 0.6 && errorAboveFloor) {
            strong = true;
            weak = true;
            iStrongNearCount += 1;
            iNearCount += 1;
          } else if (v > 1000.0 && active && minR > 0.7 && errorAboveFloor) {
            weak = true;
            iNearCount += 1;
          }
          const int32_t heard = truncateToI32(std::min(fNearP2p, fError2P2p));
          // Strong near talk extends the hold by nearHold once more than 3 strong calls or more
          // than 6 near calls have come in a row. Otherwise weak near talk extends it by pathHold.
          if (strong && (iStrongNearCount > 3 || iNearCount > 6)) {
            iNearTalkHoldUntil = std::max(iNearTalkHoldUntil, saturatingAdd(T, nearHold));
            iNearTalkLevel = std::max(iNearTalkLevel, heard);
          } else if (weak) {
            iNearTalkHoldUntil = std::max(iNearTalkHoldUntil, saturatingAdd(T, pathHold));
            iNearTalkLevel = std::max(iNearTalkLevel, heard);
          }
        }
      }
    } else {
      const bool quietNear = weakError || fNearP2p < 0.7 * fNearP2pSmooth;
      bool wanted;
      // Quiet near talk, an overload or found far echo rule out a start unless the smoothed ratio
      // exceeds 0.9.
      if ((quietNear || bNearOverload || bFarEchoFound) && minRs <= 0.9) {
        wanted = false;
      } else if (!takeover && longUnstable && iEchoState <= -20) {
        wanted = false;
      } else if (minR > 0.7) {
        wanted = true;
      } else {
        // A well-converged, steady filter with a large error.
        wanted = !bNearOverload && fError2P2p > std::max(fNearP2p / 2.0, 4000.0) && r > 0.65 &&
                 tickDistance(iFdDelay, iFdDelayCheck) <= kCycleTicks &&
                 iFdDelayStableTicks > 8000 && iFdDelayCheckStableTicks > 8000;
      }
      if (wanted) {
        // Before the arm tick, wanted calls only count the state up. After it, the hold starts
        // with a level of 1000.
        if (iNearTalkArmTick > T) {
          iNearTalkState += 1;
        } else {
          iNearTalkState = holdState(quietNear, minRs);
          bNearTalkHold = 1;
          if (iNearTalkState > 10) iNearTalkHoldUntil = saturatingAdd(T, kArmTicks);
          iNearTalkLevel = 1000;
        }
      } else {
        // A lower smoothed ratio sets a more negative state: below 0.1 gives -35, below 0.3 gives
        // -20, and anything else gives -10.
        iNearTalkState = minRs < 0.1 ? -35 : (minRs < 0.3 ? -20 : -10);
        iNearTalkArmTick = saturatingAdd(T, kArmTicks);
      }
    }
  }
  // Resetting the counters whenever a call does not raise them makes them count consecutive calls
  // only.
  if (!strong) iStrongNearCount = 0;
  if (!weak) iNearCount = 0;
}
