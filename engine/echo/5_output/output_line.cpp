// The output line: each cycle the canceller appends one cycle of device samples that the output
// stage of the same context reads when it emits that cycle. With the frequency-domain filter
// preferred the line carries its echo estimate or, with the spectral stage, finished output; else
// the time-domain estimate, interpolated to the device rate and limited by the microphone. It
// also sets the output stage's level value and its noise estimate's over-subtraction.
#include <algorithm>
#include <cstdlib>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/positive_mod.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/6_output/output_stage.h"

using namespace echo;

namespace {

int32_t limitToI16(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -32767, 32767)); }

// An estimate sample limited by the microphone sample it will be subtracted from: nothing when
// the signs differ (0 counts as positive), at most the microphone's magnitude otherwise.
int32_t limitByMicrophone(int32_t v, int32_t microphone) {
  if ((v < 0) != (microphone < 0)) return 0;
  return std::abs(v) > std::abs(microphone) ? microphone : v;
}

}  // namespace

bool EchoCanceller::useEstimateForCycle(int32_t cycle) const {
  const uint32_t n = iModeWord & 0x0F;
  if (n == 4) return true;
  if (n == 1) return false;
  if (cycle == iCurrentCycle) {
    if (!bConverged) return false;
    return bEchoActive ? n >= 2 : n >= 3;
  }
  const int32_t d = pContext->pCycleRing->distance(cycle, iCurrentCycle) - 1;
  const int32_t r = positiveMod(iGainRingHead - d, kGainRingCycles);
  bool ok = bConverged != 0;
  int32_t j = positiveMod(r - 2, kGainRingCycles);
  for (int32_t walked = 0; walked < 5 && j != iGainRingHead; ++walked) {
    if (!aGainRing[j].bFilterFlag) ok = false;
    j = (j + 1) % kGainRingCycles;
  }
  if (ok && n >= 3) return true;
  if (!aGainRing[r].bHoldFlag) return false;
  return n >= 2;
}

void EchoCanceller::writeLineSample(int32_t v) {
  asOutputLine[iLineIndex] = static_cast<int16_t>(v);
  iLineIndex = iLineIndex + 1 == kLineSamples ? 0 : iLineIndex + 1;
}

void EchoCanceller::writeLineZeros(int32_t z) {
  for (int32_t i = 0; i < z; ++i) writeLineSample(0);
}

void EchoCanceller::moveOverSubtraction(bool raise) {
  OutputStage& stage = *pContext->pOutputStage;
  int32_t& alpha = stage.noiseEstimate.iOverSubtraction;
  if (raise) {
    stage.bNoiseNegligible = 0;
    alpha = std::min(alpha + 64, kQ7One);
  } else {
    stage.bNoiseNegligible = 1;
    alpha = std::max(alpha - 24, 0);
  }
}

void EchoCanceller::writeOutput() {
  ChannelContext& c = *pContext;
  OutputStage& stage = *c.pOutputStage;
  int32_t& level = stage.noiseEstimate.iNoiseLevel;
  const uint32_t lowNibble = iModeWord & 0x0F;
  const int32_t factor = c.rateFactor();

  if (iPreferredFilter == 2) {
    if (!bSpectralStage) {
      if (!bLineIsEstimate) iEstimateStartTick = iCycleStart;
      bLineIsEstimate = 1;
      const int32_t frameCycles = c.iFrameTicks / kCycleTicks;
      if (lowNibble <= 1) {
        bLineSkip = 0;
      } else if (bLineSkip && iPreferredFilterAge > frameCycles + c.iOutputDelay + 10) {
        bLineSkip = 0;
      } else if (!bLineSkip && iPreferredFilterAge < 5) {
        bLineSkip = 1;
      }
    }
    const float a = std::max(0.01f * fNearP2p, 100.0f);
    const float b = std::max(0.03f * fNearP2p, 100.0f);
    const bool small = stage.bNoiseNegligible != 0;
    moveOverSubtraction((fEnergyRatio1Smooth < 0.9f && fEnergyRatio1 < 0.85f) ||
                        (!small && a < fEcho1P2p) || (small && b < fEcho1P2p));
    if (!bSpectralStage && stage.noiseEstimate.iOverSubtraction == 0) {
      writeLineZeros(iCycleSamples);
      level = 0;
    } else {
      if (bSpectralStage) {
        for (int32_t i = 0; i < iHop; ++i) writeLineSample(limitToI16(aiOverlapAdd[i]));
      } else {
        for (int32_t i = iHop; i < iWindowLength; ++i) {
          writeLineSample(limitToI16(truncateToI32(afEcho1[i])));
        }
      }
      level = truncateToI32(std::min(fEcho1P2p, fNearP2p));
    }
    iLineCount += iCycleSamples;
    return;
  }

  const FilterSlot& main = aSlots[0];
  const bool used = useEstimateForCycle(iCurrentCycle) && iFilteredCount >= 32 && !bEchoPathReset &&
                    !bReferenceDominant && main.iRefLevel >= 200;
  if (!used) {
    bLineIsEstimate = 0;
    if (lowNibble >= 2) {
      bLineSkip = 1;
      writeLineZeros(iCycleSamples);
      level = 0;
    }
    iLineCount += iCycleSamples;
    return;
  }

  const SampleRing& ring = *c.pSampleRing;
  const int32_t ringSamples = SampleRing::kTicks * ring.iRateFactor;
  int32_t at = iNearCycleSamplePos;
  for (int32_t i = 0; i < iCycleSamples; ++i) {
    asCycleMicrophone[i] = ring.asSamples[at];
    at = at + 1 == ringSamples ? 0 : at + 1;
  }
  if (!bLineIsEstimate) iEstimateStartTick = iCycleStart;
  bLineIsEstimate = 1;
  bLineSkip = 1;
  level = std::min(iNearLevel, main.iEstimateSpan);

  const int64_t x = int64_t{main.iEstimateSpan} * 1024;
  const bool small = stage.bNoiseNegligible != 0;
  moveOverSubtraction((!small && x > 15 * int64_t{iNearLevel2}) ||
                      (small && x > 30 * int64_t{iNearLevel2}));

  if (stage.noiseEstimate.iOverSubtraction == 0) {
    writeLineZeros(iCycleSamples);
  } else if (factor == 1) {
    for (int32_t i = 0; i < kCycleTicks; ++i) {
      writeLineSample(limitByMicrophone(limitToI16(truncateToI32(afOutputEstimate[i])),
                                        asCycleMicrophone[i]));
    }
  } else {
    // Each tick's value is reached in `factor` steps from the sample stored before it.
    int32_t prev = asOutputLine[positiveMod(iLineIndex - 1, kLineSamples)];
    int32_t m = 0;
    for (int32_t i = 0; i < kCycleTicks; ++i) {
      const int32_t target = truncateToI32(afOutputEstimate[i]);
      const int64_t diff = truncateToI32(afOutputEstimate[i] - static_cast<float>(prev));
      for (int32_t j = 1; j <= factor; ++j) {
        const int32_t v = limitToI16(prev + j * diff / factor);
        writeLineSample(limitByMicrophone(v, asCycleMicrophone[m++]));
      }
      prev = target;
    }
  }
  iLineCount += iCycleSamples;
}
