// The speaker model's parameters: defaults, the choice by the channel's settings when a profile
// is loaded, and the per-frame adaptation to the noise ratio.
#include <algorithm>

#include "engine/separation/source_separation.h"
#include "../core/1_entry/channel_context.h"
#include "../core/number_formats.h"
#include "../core/2_rings/cycle_ring.h"
#include "../core/5_spectral/noise_estimate.h"
#include "../core/6_output/output_stage.h"
#include "../core/3_segmentation/segment_tracker.h"
#include "../core/3_segmentation/verb_segmentation.h"

namespace {

// Pitch margins (main bins) by aggressiveness 0..4.
constexpr float kMarginLow[5] = {2.0f, 5.0f / 3.0f, 4.0f / 3.0f, 1.0f, 2.0f / 3.0f};
// Both margin tables shrink by a third of a bin per aggressiveness level, and the high margin
// stays two thirds of a bin above the low one at every level.
constexpr float kMarginHigh[5] = {8.0f / 3.0f, 7.0f / 3.0f, 2.0f, 5.0f / 3.0f, 4.0f / 3.0f};

}  // namespace

// Sets only the parameters that depend on the settings. The pitch margins and mask weights are set
// per frame in adaptParameters.
void SourceSeparation::setDefaultParameters() {
  maxCandidates = 1;
  fullDecision = 0;
  maxMatchHarmonics = 384;
  interferenceStep = 0;
  maxGain = 1.3f;
  baseFloor = 0.1f;
  gainFloor = baseFloor;
  secondVoiceSearch = 0;
  matchTolerance = 1.2f;
  quietFactor = 0.05f;
  amplitudeBias = 0;
}

void SourceSeparation::chooseParameters() {
  const ChannelContext& c = *pContext;
  // Starting from the defaults means a profile loaded with lower levels keeps none of the values
  // raised by an earlier choice.
  setDefaultParameters();
  // iSbtLevel 0 keeps one candidate and no full decision. Level 1 allows two candidates. Level 2
  // and above allow five candidates, add the second-voice search, and lower quietFactor (0.03 at
  // level 2, 0.02 above).
  if (c.iSbtLevel >= 1) {
    fullDecision = 1;
    maxCandidates = 2;
  }
  if (c.iSbtLevel >= 2) {
    maxCandidates = 5;
    secondVoiceSearch = 1;
    quietFactor = c.iSbtLevel == 2 ? 0.03f : 0.02f;
  }

  // The floor is a float: level 5 gives 0.5.
  const float floor = static_cast<float>(10 - c.sLevel) / 10.0f;
  // Each sLevel step lowers the floor by 0.1: level 0 gives 1.0 and level 9 gives 0.1. From level
  // 9 up the clamp holds it at 0.1 (level 12 would give -0.2).
  baseFloor = floor > 0.1f ? floor : 0.1f;
  gainFloor = baseFloor;

  // Levels below 5 keep the defaults. From 5 on, amplitudeBias falls with the level (204, 163,
  // 102, 40, then 0 from level 10). Level 7 and above enables the interference step. Levels 11 and
  // 12 tighten matchTolerance only at rate factor 1.
  switch (c.sLevel) {
    case 5:
    case 6: amplitudeBias = 204; break;
    case 7: interferenceStep = 1; amplitudeBias = 163; break;
    case 8: interferenceStep = 1; amplitudeBias = 102; break;
    case 9: interferenceStep = 1; amplitudeBias = 40; break;
    case 10: interferenceStep = 1; break;
    case 11:
    case 12:
      interferenceStep = 1;
      if (c.rateFactor() == 1) matchTolerance = 1.1f;
      break;
    default: break;
  }
}

int32_t SourceSeparation::referenceAmplitude() const {
  const ChannelContext& c = *pContext;
  const VerbSegmentation& seg = *c.pVerbSegmentation;
  // The current burst's maximum counts only while the tracker has confirmed the segment; otherwise
  // only earlier bursts decide.
  const int32_t inBurst =
      seg.bInBurst && c.pSegmentTracker->isConfirmed() ? seg.iMaxAmplitudeOfGoodVerbsInBurst : 0;
  return std::max(seg.iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence, inBurst);
}

void SourceSeparation::adaptParameters(int32_t noiseLevel) {
  const ChannelContext& c = *pContext;
  const int32_t reference = c.bNoSegmentation ? c.pCycleRing->iMaxAmp : referenceAmplitude();
  const NoiseEstimate& noise = c.pOutputStage->noiseEstimate;
  int32_t ratio = 0;
  // The ratio stays 0 until the noise estimate has a non-negative learn time and the reference is
  // positive, which also rules out a zero divisor. The 64-bit product keeps noiseLevel times
  // kQ7One from overflowing.
  if (noise.iLearnTime >= 0 && reference > 0) {
    ratio = static_cast<int32_t>(int64_t{noiseLevel} * kQ7One / reference);
  }

  maxHarmonicRatio = 9.5f;
  // The margins are reloaded from the tables on each call, so the widening below does not build up
  // frame after frame.
  if (c.sAggressiveness >= 0 && c.sAggressiveness <= 4) {
    pitchMarginLow = kMarginLow[c.sAggressiveness];
    pitchMarginHigh = kMarginHigh[c.sAggressiveness];
  }
  if (ratio >= 20) {
    pitchMarginHigh += 1.0f / 3.0f;
  } else if (ratio >= 10) {
    pitchMarginHigh += 1.0f / 6.0f;
  }
  // The weight of the new mask rises with the noise ratio: 0.01 below 5, 0.025 from 5 to 9, and
  // 0.05 from 10 on. The old weight is its complement, so the two always sum to 1.
  maskNewWeight = ratio < 5 ? 0.01f : (ratio < 10 ? 0.025f : 0.05f);
  maskOldWeight = 1.0f - maskNewWeight;
}
