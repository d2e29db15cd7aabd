// The silence, DTMF and data handlers of the output stage, with the cycle gain of voiced cycles.
#include <algorithm>
#include <cmath>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/3_segmentation/segment_tracker.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/number_formats.h"
#include "engine/separation/source_separation.h"
#include "output_stage.h"

namespace {

// The product of three Q7 gains as one Q7 gain.
int64_t combinedGain(int64_t a, int64_t b, int64_t c) { return a * b * c / 16384; }

// Cycles of noise-reduction levels from 6 on, and of a registration, are always suppressed a little.
void raiseOverSubtraction(const ChannelContext& c, NoiseEstimate& estimate) {
  if (c.sLevel >= 6 || c.bRegistering) {
    estimate.iOverSubtraction = std::max(estimate.iOverSubtraction, 2);
  }
}

}  // namespace

bool OutputStage::onSilenceCycle(int32_t cycle) {
  const ChannelContext& c = *pContext;
  const int32_t t = c.pCycleRing->absoluteTime(cycle);
  if (t <= iLastHandledTime) return false;
  iLastHandledTime = t;
  computeCycleSpan(cycle);
  bFirstCycleGain = 1;

  // Each silence run starts at the start gain and steps down about every half second.
  if (bFirstSilence) {
    iSilenceGain = c.sSilenceStartGain;
    iSilenceStepTime = iCycleFirstTick;
    bFirstSilence = 0;
  } else if (iCycleFirstTick - iSilenceStepTime > 4003) {
    iSilenceGain = std::max<int32_t>(iSilenceGain - c.sSilenceGainStep, c.sSilenceFloorGain);
    iSilenceStepTime = iCycleFirstTick;
  }
  if (c.bBypass) iSilenceGain = kQ7One;

  if (iSilenceGain <= 0) {
    CycleRecord& record = c.pCycleRing->records[cycle];
    record.sFirstMax = 0;
    record.sFirstMin = 0;
    for (int32_t i = 0; i < iSampleCount; ++i) append(sZeroSample);
  } else {
    learnNoise(cycle, noiseEstimate);
    raiseOverSubtraction(c, noiseEstimate);
    suppressCycle(cycle);
    storeOutputExtremes(cycle);
    iLastOutputTime = t;
    if (c.bAgc) updateAgc();
    appendScaled(c.bBypass ? kQ7One : combinedGain(iSilenceGain, iAgcGain, iLevelBoost));
  }

  iSilenceTicks += iCycleLastTick - iCycleFirstTick + 1;
  iState = OutputState::kSilence;
  return false;
}

bool OutputStage::onDtmfCycle(int32_t cycle) {
  const ChannelContext& c = *pContext;
  const int32_t t = c.pCycleRing->absoluteTime(cycle);
  if (t <= iLastHandledTime) return false;
  iLastHandledTime = t;
  computeCycleSpan(cycle);
  iLastOutputTime = iCycleLastTick;

  copyInput();
  storeOutputExtremes(cycle);
  // The gain follows the level but is not applied: tones pass unchanged.
  if (c.bAgc) updateAgc();
  appendScaled(kQ7One);
  iDtmfTicks += 32;
  iState = OutputState::kDtmf;
  return false;
}

bool OutputStage::onDataCycle(int32_t cycle) {
  const ChannelContext& c = *pContext;
  const int32_t t = c.pCycleRing->absoluteTime(cycle);
  if (t <= iLastHandledTime) return false;
  iLastHandledTime = t;
  computeCycleSpan(cycle);
  learnNoise(cycle, noiseEstimate);
  raiseOverSubtraction(c, noiseEstimate);
  suppressCycle(cycle);
  storeOutputExtremes(cycle);

  if (c.pSourceSeparation != nullptr && c.pSourceSeparation->isModelReady() && !c.bRegistering) {
    updateLevelBoost(cycle);
  }
  bFirstSilence = 1;

  bool highConfidence = false;
  updateCycleGain(cycle, highConfidence);
  writeCycle(cycle);
  if (highConfidence) {
    iHighConfidenceTicks += 32;
    iState = OutputState::kHighConfidenceData;
  } else {
    iDataTicks += 32;
    iState = OutputState::kData;
  }
  return false;
}

// Raises the output toward the input's level where the suppression took more than the speech
// model says it should, and lets it fall back while the output would clip.
void OutputStage::updateLevelBoost(int32_t cycle) {
  const CycleRing& cycles = *pContext->pCycleRing;
  const int32_t p = cycles.peakToPeak(cycle, 8);
  const int32_t q = cycles.firstPassPeakToPeak(cycle, 8);
  if (int64_t{q} * iLevelBoost / kQ7One > 61772 || q > p * 110 / 100) {
    iBoostHold = 10;
  } else {
    iBoostHold -= 1;
  }
  const int32_t r = p * kQ7One / std::max(q, 1);

  if (iBoostHold > 0) {
    if (iLevelBoost > kQ7One) {
      fLevelBoost = static_cast<float>((double{fLevelBoost} * 126 + 2 * kQ7One) / kQ7One);
      iLevelBoost = static_cast<int32_t>(std::floor(double{fLevelBoost} + 0.5));
    }
  } else if (pContext->pSourceSeparation->recentFramesGood(8) && r < 256) {
    const int32_t a = speechReference();
    const int32_t noise = noiseEstimate.iNoiseLevel;
    if (p > a / 2 || (p > a / 6 && static_cast<double>(p) > 1.5 * noise)) {
      fLevelBoost = static_cast<float>((double{fLevelBoost} * 127 + std::max(r, kQ7One)) / kQ7One);
      iLevelBoost = static_cast<int32_t>(std::floor(double{fLevelBoost} + 0.5));
    }
  }
}

void OutputStage::updateCycleGain(int32_t, bool& highConfidence) {
  const ChannelContext& c = *pContext;
  highConfidence = c.pVerbSegmentation->bInBurst && c.pSegmentTracker->isConfirmed();
  const int32_t hold = c.pSegmentTracker->getHoldLevel(iCycleFirstTick);

  int32_t cap = kQ7One;
  if (c.bHoldCap) {
    const int32_t a = speechReference();
    if (a != 0) {
      const WindowTracker& recent = c.pCycleRing->trackers[1];
      // An empty range (digital silence) counts as 1.
      const int32_t range = std::max(recent.high - recent.low, 1);
      cap = std::max<int32_t>(static_cast<int32_t>(int64_t{a} * kQ7One / range), c.sMinGain);
    }
  }
  const int32_t target = std::min(std::min(hold, cap) + c.sGainOffset, kQ7One);

  // Ramps: up by at most 6 and down by at most 12 a cycle; the first voiced cycle jumps.
  if (bFirstCycleGain) {
    iCycleGain = std::max<int32_t>(target, c.sMinGain);
  } else if (target > iCycleGain) {
    iCycleGain = std::min({iCycleGain + 6, target, kQ7One});
  } else {
    iCycleGain = std::max<int32_t>({iCycleGain - 12, target, c.sMinGain});
  }
  bFirstCycleGain = 0;
  if (c.bBypass) iCycleGain = kQ7One;
}

void OutputStage::writeCycle(int32_t) {
  const ChannelContext& c = *pContext;
  if (c.bAgc) updateAgc();
  appendScaled(c.bBypass ? kQ7One : combinedGain(iCycleGain, iAgcGain, iLevelBoost));
  iLastOutputTime = iCycleLastTick;
}
