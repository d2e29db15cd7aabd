// The canceller's reset: the mode word, the delay window, the slots' placement and every member's
// start value.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/6_output/output_stage.h"

using namespace echo;

// Maps the stored mode to the mode word. Modes 2 to 8 each have their own word, and every other
// value (0, 1, negatives and anything above 8) gets 0x01. reset() reads only the word's low nibble
// to choose iPreferredFilter.
uint32_t EchoCanceller::modeWord(int32_t aecMode) {
  switch (aecMode) {
    case 2: return 0x02;
    case 3: return 0x03;
    case 4: return 0x04;
    case 5: return 0x11;
    case 6: return 0x21;
    case 7: return 0x34;
    case 8: return 0x44;
    default: return 0x01;  // analysis only: no output line
  }
}

// Non-negative codes add 125 cycles per step to 100, so code 3 gives 475 and code 5 gives 725.
// Negative codes give (1 − 25·code) / 2: code −1 gives 13, which the clamp raises to 25, and code
// −58 gives 725. The result always lies between 25 and kDelayCycles.
int32_t EchoCanceller::maxDelayCycles(int32_t code) {
  const int32_t cycles = code >= 0 ? 100 + (625 * code) / 5 : (1 - 25 * code) >> 1;
  return std::clamp(cycles, 25, kDelayCycles);
}

// Positive codes give 125 cycles per step; others give (1 − 25·code) / 2, so code 0 gives 0 and
// code −2 gives 25. The result is kept at least 25 cycles below maxDelay and never below 0, so
// code 1 with a maximum of 100 gives 75.
int32_t EchoCanceller::minDelayCycles(int32_t code, int32_t maxDelay) {
  const int32_t cycles = code >= 1 ? 125 * code : (1 - 25 * code) >> 1;
  return std::max(std::min(cycles, maxDelay - 25), 0);
}

void EchoCanceller::reset() {
  // Everything but the context link and the two members that survive a reset is rebuilt from the
  // member initialisers (the object is trivially destructible and owns no memory).
  ChannelContext* const context = pContext;
  // The step weights and the scan gain are copied out before the destructor runs, because the
  // placement new overwrites them with their initialisers.
  float stepWeights[16];
  std::memcpy(stepWeights, afStepWeights, sizeof stepWeights);
  const int32_t scanGain = iScanGain;
  std::destroy_at(this);
  ::new (static_cast<void*>(this)) EchoCanceller();
  pContext = context;
  std::memcpy(afStepWeights, stepWeights, sizeof stepWeights);
  iScanGain = scanGain;

  ChannelContext& c = *pContext;
  iModeWord = modeWord(c.sAecMode);
  // A low nibble of 1 leaves iPreferredFilter at 0; that covers modes 5 and 6 (0x11, 0x21) as well
  // as the default word.
  iPreferredFilter = (iModeWord & 0x0F) == 1 ? 0 : 1;

  // The window must be placed first: the slots and the lag and window-history values below all
  // read iMinDelay, iMaxDelay and iDelayWidth.
  placeDelayWindow();
  placeSlots();

  // The near-end ratio is scaled by 160/128, so a ratio of 517 gives 82,720 >> 7 = 646. The same
  // value then seeds every gain-history entry and the history maximum.
  iEchoFloor = (c.pOutputStage->iNearEndRatio * 160) >> 7;
  resetGainHistory(iEchoFloor);

  iLagDelay = iMinDelay * kCycleTicks;
  std::fill(std::begin(aiRefLevelByLag), std::end(aiRefLevelByLag), kNotMeasured);
  // Points at the last of the iDelayWidth per-cycle lag entries.
  iRefLevelIndex = iDelayWidth - 1;
  aiWindowHistStart[0] = iMinDelay * kCycleTicks;
  // The end tick is inclusive, hence the −1: a 25-cycle window from cycle 0 at 32 ticks per cycle
  // spans ticks 0 to 799.
  aiWindowHistEnd[0] = iMaxDelay * kCycleTicks - 1;
  iSearchStart = aiWindowHistStart[0];
  iSearchEnd = aiWindowHistEnd[0];

  // The scan runs only with parameter B at 5 or more and a window wider than 50 cycles.
  bScanEnabled = c.sAecParamB >= 5 && iDelayWidth > 50 ? 1 : 0;
  // The target is read before the context's gain floor may be zeroed below, so it keeps the
  // configured floor.
  iGainRampTarget = c.sAecMinGain;
  if (c.sAecParamB >= 10 && c.sAecMinGain > 0) {
    // The gain floor starts at 0 and the per-cycle driver ramps it back.
    iGainRamp = 2;
    c.sAecMinGain = 0;
  }

  setNearPeakThresholds();
  std::fill(std::begin(aiRefEnergyRing), std::end(aiRefEnergyRing), -1);
  pPartner = c.pAecPartner;

  // Parameter A of 6 gives 2 × ((10 − 6) × 20 / 10) = 16.
  iGainHoldLimit = 2 * ((10 - c.sAecParamA) * 20 / 10);
  // Parameter C of 15 gives 1500 − 750 = 750, which is also where iSensitivity starts.
  iSensitivityBase = 1500 - c.sAecParamC * 1000 / 20;
  iSensitivity = iSensitivityBase;

  ::setupFft(fftSetup, afFftWindow, 128);  // the short spectra's transform
  resetOutputLine();
  setupFft();
}

void EchoCanceller::placeDelayWindow() {
  const ChannelContext& c = *pContext;
  iMaxDelay = maxDelayCycles(c.sMaxDelayCode);
  iMinDelay = minDelayCycles(c.sMinDelayCode, iMaxDelay);
  iDelayWidth = iMaxDelay - iMinDelay;
}

void EchoCanceller::placeSlots() {
  const int32_t start = iMinDelay * kCycleTicks;
  // Every slot starts at the window's first tick, with a length capped at kMaxTaps: a 25-cycle
  // window of 800 ticks gives 512-tap slots.
  const int32_t length = std::min(iDelayWidth * kCycleTicks, kMaxTaps);
  const bool strongEcho = (iEchoFlags & 1) != 0;
  for (FilterSlot& slot : aSlots) slot.reset(start, length, strongEcho);

  // A window wider than one slot by at least two cycles gets a probe right behind slot 3.
  if (iDelayWidth * kCycleTicks - kMaxTaps >= 64) {
    FilterSlot& probe = aSlots[7];
    // With that 800-tick window, 800 − 512 = 288 is at least 64, so slot 7 starts at 512 with
    // length min(512, 800 − 512) = 288.
    probe.iStart = aSlots[3].iStart + aSlots[3].iLength;
    probe.iLength = std::min(kMaxTaps, iMaxDelay * kCycleTicks - probe.iStart);
    // Stamped with iCycleStart as it stands right after the member initialisers.
    iProbeStart = iCycleStart;
    iProbeState = 2;
  }
}

void EchoCanceller::setNearPeakThresholds() {
  const int32_t s = pContext->sAecParamD;
  // q is s²/10, held at 1 or more so the divisions below cannot divide by zero. s = 10 gives q =
  // 10, a gate level of 2,500,000 and a tonal minimum of 55,000.
  const int32_t q = std::max(1, s * s / 10);
  iNearGateLevel = 25000000 / q;
  iNearGateLevelHalf = iNearGateLevel / 2;
  iTonalPeakMin = 550000 / q;
  iHighBandMin = 1000000 / q;
  iBandRatioMin = 150 - 5 * s;
  iBandRatioMinLong = 4 * iBandRatioMin;
  // Masking with 31 keeps the shift count below the width of the type; q = 10 shifts by 1, giving
  // 32,750.
  iLoudNearLevel = 65500 >> ((q / 10) & 31);
  iLoudNearLevelHalf = iLoudNearLevel / 2;
  iRefLevelDivisor = std::max(1, 5 * s / 10);
  // s = 10 gives bin 25, and every 2 steps of s move the bin by one in the opposite direction (s =
  // 12 gives 24).
  iLowBandTopBin = 25 - (5 * (s - 10)) / 10;
  iStrongPeakMin = 2000000 / q;
  iPeakCountBase = 4 * s / 10;
}

void EchoCanceller::resetGainHistory(int32_t gain) {
  // Index, maximum and minimum restart together with the entries: the maximum equals the seeded
  // gain and the minimum is 0.
  for (GainHistoryEntry& e : aGainHistory) e = {kLongAgo, kLongAgo, gain, kNotMeasured};
  iGainHistoryIndex = 0;
  iGainHistoryMax = gain;
  iGainHistoryMin = 0;
}

void EchoCanceller::resetOutputLine() {
  std::fill(std::begin(asOutputLine), std::end(asOutputLine), int16_t{0});
  iLineIndex = 0;
  iLineCount = 0;
  // Samples per cycle scale with the rate factor: with 32-tick cycles, factor 2 gives 64.
  iCycleSamples = kCycleTicks * pContext->rateFactor();
  bLineIsEstimate = 0;
  bLineIsOutput = 0;
  bLineSkip = 1;
  iEstimateStartTick = 0;
}
