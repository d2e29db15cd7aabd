// The output stage's set-up, the cycle's place in the rings, and the output buffer.
#include "output_stage.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/3_segmentation/segment_tracker.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/number_formats.h"

// Gains start at unity and the counters, the output buffer and the handled/output times start
// empty. The noise estimate is reset through the spectral analyser.
void OutputStage::init() {
  const ChannelContext& c = *pContext;
  iAecGain = kQ7One;
  iOutputLevel = 0;
  bNearEnd = 0;
  bNearEndHold = 0;
  iNearEndHoldStart = -99999;
  iLastHandledTime = -1;
  iHighConfidenceTicks = 0;
  iDataTicks = 0;
  iSilenceTicks = 0;
  iDtmfTicks = 0;
  iOutputBytes = 0;
  iState = OutputState::kNone;
  iAgcGain = kQ7One;
  fLevelBoost = kQ7OneF;
  iLevelBoost = kQ7One;
  bFirstCycleGain = 1;
  bFirstSilence = 1;
  iCycleFirstTick = 0;
  iCycleLastTick = 0;
  // Suppression needs the channel's noise-suppression flag and a frequency that is a multiple of
  // 8000: 16000 enables it, 11025 does not.
  bSuppressionEnabled = c.bNoiseSuppression && c.iFrequency % 8000 == 0 ? 1 : 0;
  c.pSpectralAnalyser->initNoiseEstimate(noiseEstimate);
  bNoiseNegligible = 0;
  iBoostHold = 0;
  iLastOutputTime = -1;
}

bool OutputStage::reset() {
  init();
  return false;
}

void OutputStage::computeCycleSpan(int32_t cycle) {
  const CycleRing& cycles = *pContext->pCycleRing;
  SampleRing& ring = *pContext->pSampleRing;
  // Cycle indices below the ring's head were written in the latest pass of the cycle ring; those
  // at or after the head were written in the pass before.
  const int32_t pass = cycle < cycles.iHead ? cycles.iWraps - 1 : cycles.iWraps - 2;
  iCycleFirstTick = cycle * CycleRing::kCycleTicks + pass * CycleRing::kRingTicks;
  iCycleLastTick = cycles.absoluteTime(cycle);

  iRingFirst = ring.ringIndex(iCycleFirstTick);
  // The cycle is assumed contiguous first; if its last tick would fall past the sample ring's end,
  // it wraps and its last index is taken from the ring position of its last tick.
  iRingLast = iRingFirst + CycleRing::kCycleTicks - 1;
  bContiguous = iRingLast < SampleRing::kTicks ? 1 : 0;
  if (!bContiguous) iRingLast = ring.ringIndex(iCycleLastTick);

  // Tick indices become device-sample indices through the rate factor. With f = 2, ring ticks 10
  // to 41 give samples 20 to 83, a count of 64. A wrapped cycle counts the samples up to
  // iLastSampleIndex plus samples 0 to iSampleLast.
  const int32_t f = pContext->rateFactor();
  iSampleFirst = iRingFirst * f;
  iSampleLast = (iRingLast + 1) * f - 1;
  iSampleCount = bContiguous ? iSampleLast - iSampleFirst + 1
                             : (ring.iLastSampleIndex - iSampleFirst) + iSampleLast + 2;
}

void OutputStage::copyInput() {
  // The cycle's samples from the first one on, in at most two runs: up to the ring's end, then
  // from its start.
  const SampleRing& ring = *pContext->pSampleRing;
  int32_t at = iSampleFirst;
  for (int32_t i = 0; i < iSampleCount;) {
    // Each run stops at the ring's last sample; the second run starts at sample 0.
    const int32_t run = std::min(iSampleCount - i, ring.iLastSampleIndex + 1 - at);
    std::copy_n(ring.asSamples + at, run, asCycle + i);
    i += run;
    at = 0;
  }
}

void OutputStage::append(int32_t sample) {
  // The buffer holds one frame of the largest size; whatever the input, nothing goes beyond it.
  if (iOutputBytes + 2 > kOutputBytes) return;
  // Only the low 16 bits are kept, stored low byte first.
  const uint16_t bits = static_cast<uint16_t>(static_cast<int16_t>(sample));
  abOutput[iOutputBytes] = static_cast<uint8_t>(bits & 0xFF);
  abOutput[iOutputBytes + 1] = static_cast<uint8_t>(bits >> 8);
  iOutputBytes += 2;
}

void OutputStage::appendScaled(int64_t gain) {
  // As append() sample by sample: the samples that fit, the rest dropped.
  const int32_t n = std::min(iSampleCount, (kOutputBytes - iOutputBytes) / 2);
  uint8_t* out = abOutput + iOutputBytes;
  int32_t i = 0;
#if defined(__SSE2__)
  // At unity the samples go out as they are; an x86 register stores them little-endian.
  if (gain == kQ7One) {
    // Each store moves 8 samples (16 bytes); the scalar loop below finishes the remainder and
    // handles every sample when the gain is not unity.
    for (; i + 8 <= n; i += 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(asCycle + i)));
    }
  }
#endif
  for (; i < n; ++i) {
    const uint16_t bits = static_cast<uint16_t>(static_cast<int16_t>(scaleQ7(asCycle[i], gain)));
    out[2 * i] = static_cast<uint8_t>(bits & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(bits >> 8);
  }
  if (n > 0) iOutputBytes += 2 * n;
}

void OutputStage::storeOutputExtremes(int32_t cycle) {
  CycleRecord& record = pContext->pCycleRing->records[cycle];
  const int32_t f = pContext->rateFactor();
  // Extreme positions are tick times; each maps to the last device sample of its tick. A position
  // 3 ticks after the first, with f = 2, reads asCycle[7].
  record.sFirstMax = asCycle[(record.iMaxPos - iCycleFirstTick + 1) * f - 1];
  record.sFirstMin = asCycle[(record.iMinPos - iCycleFirstTick + 1) * f - 1];
}

int32_t OutputStage::speechReference() const {
  const VerbSegmentation& seg = *pContext->pVerbSegmentation;
  // The current burst's amplitude counts only while the tracker is confirmed; otherwise only the
  // earlier bursts' value is used.
  const int32_t inBurst = seg.bInBurst && pContext->pSegmentTracker->isConfirmed()
                              ? seg.iMaxAmplitudeOfGoodVerbsInBurst
                              : 0;
  return std::max(seg.iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence, inBurst);
}
