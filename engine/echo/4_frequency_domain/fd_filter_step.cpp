// The frequency-domain filter's cycle: the newest microphone hop against the reference blocks of
// the window's partitions, the estimates and errors of the foreground and background filters,
// their levels and error ratios, convergence, stability and divergence, then the filter control,
// the adaptation, the window trims, the delay peak record and the near-talk hold.
#include <algorithm>
#include <cstring>

#include "engine/echo/echo_canceller.h"
#include "engine/echo/4_frequency_domain/spectrum_lanes.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/positive_mod.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/5_spectral/spectral_analyser.h"

using namespace echo;

namespace {

using spectrum_lanes::HopRange;

// A divergence increment: the excess in units of 3,000, held to 1 ... 4.
int32_t divergenceStep(float x) { return static_cast<int32_t>(std::clamp(x, 1.0f, 4.0f)); }

// The smoothed twin moves towards the ratio by the weight a.
void smooth(float& twin, float ratio, float a) { twin = (1.0f - a) * twin + a * ratio; }

}  // namespace

bool EchoCanceller::nearEndActive() const {
  return fNearP2p > 1000.0 && (fNearP2p > 3000.0 || fNearP2pSq > fNearFloorSq / 9.0);
}

void EchoCanceller::frequencyDomainStep() {
  ChannelContext& c = *pContext;
  const int32_t L = iWindowLength;

  // The reference ring may lag the microphone ring; the window cannot start before that lag.
  iRingLead = c.pSampleRing->writePosition() - pPartner->pSampleRing->writePosition();
  if (iWindowStart < iRingLead) {
    placeWindow(iRingLead, iWindowEnd);
    leaveConverged(true);
  }
  serveWindowRequests();

  if (copyRingSpan(c, asNearWindow + iHop, int64_t{iCycleEnd} - 31, kCycleTicks)) {
    leaveConverged(true);
    return;
  }
  // One cycle has passed: every stored spectrum moves one partition later.
  iSpectrumRingIndex = positiveMod(iSpectrumRingIndex - 1, kMaxPartitions);
  if (referenceSpectrum(0)) leaveConverged(true);

  SpectralAnalyser& fft = *pPartner->pSpectralAnalyser;
  // A filter output of zeros is all +0 (see filterOutputs) and takes the stored inverse of that.
  const auto echoFromSpectrum = [&](float* spectrum, float* echo) {
    if (spectrum_lanes::allZero(spectrum, iSpectrumFloats)) {
      std::copy(afSilentEcho, afSilentEcho + L, echo);
    } else {
      fft.inverseFft(fftSetup1, false, spectrum, echo);
    }
  };
  // The background's output is made here too: nothing below changes the spectra or the filters
  // before it is used.
  filterOutputs(afWorkSpectrum, afEcho2Spectrum);
  echoFromSpectrum(afWorkSpectrum, afEcho1);

  HopRange near, echo1, error1;
  spectrum_lanes::hopErrors(asNearWindow + iHop, afEcho1 + iHop, L - iHop, afError1 + iHop, &near,
                            echo1, error1);
  // The energies are sums in sample order.
  float error1Energy = 1.0f;
  float nearEnergy = 1.0f;
  for (int32_t i = iHop; i < L; ++i) {
    const int32_t d = asNearWindow[i];
    error1Energy += afError1[i] * afError1[i];
    nearEnergy += static_cast<float>(d * d);
  }
  fError1Energy = error1Energy;
  fNearEnergy = nearEnergy;
  fError1Max = error1.fMax;
  fError1Min = error1.fMin;
  fNearP2p = near.span();
  fNearP2pSmooth = 0.95f * fNearP2pSmooth + 0.05f * fNearP2p;
  fEcho1P2p = echo1.span();
  fError1P2p = fError1Max - fError1Min;
  fNearP2pSq = fNearP2p * fNearP2p;
  // Without a hold the near floor only moves down.
  if (fNearP2p > 1000.0 && fNearP2pSq > fNearFloorSq / 100.0 &&
      (bNearTalkHold || fNearFloorSq > fNearP2pSq)) {
    fNearFloorSq = 0.99f * fNearFloorSq + 0.01f * fNearP2pSq;
  }
  fError1P2pSq = fError1P2p * fError1P2p;

  echoFromSpectrum(afEcho2Spectrum, afEcho2);
  HopRange echo2, error2;
  spectrum_lanes::hopErrors(asNearWindow + iHop, afEcho2 + iHop, L - iHop, afError2 + iHop, nullptr,
                            echo2, error2);
  float error2Energy = 1.0f;
  for (int32_t i = iHop; i < L; ++i) error2Energy += afError2[i] * afError2[i];
  fError2Energy = error2Energy;
  fError2P2p = error2.span();

  updateRatios();
  const bool active = nearEndActive();
  if (!bFdConverged && active && fEnergyRatio1 < 0.7 && fEnergyRatio1Smooth < 0.7) {
    bFdConverged = 1;
    iCoarsePlacementTick = -32767;
  }
  judgeStability(active);
  updateDivergence();

  compareFilters();
  updateReferencePower();
  if (!bReferenceQuiet) adaptBackground();
  if (iShrinkEvidence > 800 || iGrowEvidence > 800) applyTrims();
  recordDelayPeak();
  updateNearTalk();
}

// The error-to-near ratios of the hop (at most 2) and their smoothed twins. A hop too quiet to
// measure keeps the smoothed values.
void EchoCanceller::updateRatios() {
  const float floorEnergy = 10000.0f * static_cast<float>(iHop);
  if (fNearEnergy > floorEnergy && fNearP2p > 10.0) {
    fPeakRatio2 = fError2P2p / (fNearP2p + 1.0f);
    fEnergyRatio2 = fError2Energy / fNearEnergy;
    fEnergyRatio1 = fError1Energy / fNearEnergy;
  } else {
    const float energy = std::max(fNearEnergy, floorEnergy);
    if (fError2Energy > floorEnergy) {
      fEnergyRatio2 = fError2Energy / energy;
      fPeakRatio2 = (fError2P2p + 500.0f) / (fNearP2p + 500.0f);
    } else {
      fEnergyRatio2 = fEnergyRatio2Smooth;
      fPeakRatio2 = fPeakRatio2Smooth;
    }
    fEnergyRatio1 = fError1Energy > floorEnergy ? fError1Energy / energy : fEnergyRatio1Smooth;
  }
  fPeakRatio2 = std::min(fPeakRatio2, 2.0f);
  fEnergyRatio1 = std::min(fEnergyRatio1, 2.0f);
  fEnergyRatio2 = std::min(fEnergyRatio2, 2.0f);
  fBackForeRatio = std::min(fError2Energy / (fError1Energy + 1.0f), 2.0f);

  float a = nearEndActive() ? 0.05f : 0.01f;
  if (fNearP2p > 2000.0 && fNearP2pSq > 4.0 * fNearFloorSq) {
    a = std::min(0.04f * fNearP2pSq / (fNearFloorSq + 1.0f), 0.2f);
  }
  smooth(fPeakRatio2Smooth, fPeakRatio2, a);
  smooth(fEnergyRatio2Smooth, fEnergyRatio2, a);
  smooth(fEnergyRatio1Smooth, fEnergyRatio1, a);
  smooth(fBackForeRatioSmooth, fBackForeRatio, a);
}

// The filter counts as stable when it has cancelled deeply for a long time on one delay that the
// main time-domain slot agrees with. Offsets, clipping, far echo or problem flags block the
// judgement until the next reset.
void EchoCanceller::judgeStability(bool active) {
  if (bFdStableBlocked) return;
  const ChannelContext& c = *pContext;
  const int32_t loudest = std::max({iNearLevel, iSearchRefLevel, iSlot0RefLevel});
  if (c.pSampleRing->iDcLockTime > 0 || pPartner->pSampleRing->iDcLockTime > 0 ||
      loudest >= 65000 || bFarEchoFound || (iEchoFlags & 3) != 0) {
    iFdStableTick = kNoStableTick;
    bFdStableBlocked = 1;
    return;
  }
  if (std::max(iBackgroundDivergence, iForegroundDivergence) >= 4) iFdStableTick = kNoStableTick;
  const bool deep = fPeakRatio2 < 0.2 && fPeakRatio2Smooth < 0.2 && fEnergyRatio2 < 0.2 &&
                    fEnergyRatio2Smooth < 0.2;
  if (active && ticksSince(iCycleStart, iFirstActiveTime) > 80000 && deep &&
      iLastOverloadTime < 0 && !bFarEchoFound && bPeakRecorded &&
      iFdDelayCheckStableTicks > 16000 && iFdDelay == iFdDelayCheck &&
      tickDistance(iFdDelay, aSlots[0].newestPeak()) <= 32) {
    iFdStableTick = iCycleStart;
  }
}

// An error far above the microphone raises a filter's divergence score.
void EchoCanceller::updateDivergence() {
  if (fNearP2p > 1500.0) {
    if (fEnergyRatio2 > 1.5) {
      iBackgroundDivergence += divergenceStep((fError2P2p - fNearP2p) / 3000.0f + 1.0f);
    } else if (fEnergyRatio2 < 1.0) {
      iBackgroundDivergence = 0;
    }
    if (fEnergyRatio1 > 1.5) {
      iForegroundDivergence += divergenceStep((fError1P2p - fNearP2p) / 3000.0f + 1.0f);
    } else if (fEnergyRatio1 < 1.0) {
      iForegroundDivergence = 0;
    }
    return;
  }
  if (fError2P2p - fNearP2p > 3000.0) {
    iBackgroundDivergence += divergenceStep((fError2P2p - fNearP2p) / 3000.0f);
  }
  if (fError1P2p - fNearP2p > 3000.0) {
    iForegroundDivergence += divergenceStep((fError1P2p - fNearP2p) / 3000.0f);
  }
}
