/*
 * Turns each incoming block of channel audio into an output block. process writes the bytes into
 * the sample ring and lets the segmentation advance. dispatchCycles then walks the ready cycles in
 * ring order and hands each to an output-stage handler, and the gathered 16-bit output is copied
 * out or narrowed to 8 bits. dispatchMainCycle picks a cycle's handler from the DTMF hold, the
 * cycle's first mark and the kind of segment reaching it. clear keeps pContext, which every method
 * dereferences.
 */
#include "frame_processor.h"

#include <algorithm>
#include <cstring>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/2_rings/tone_detector.h"
#include "engine/core/3_segmentation/segment_tracker.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/7_substitution/sbt_tester.h"
#include "engine/core/number_formats.h"
#include "output_stage.h"

namespace {

// Ticks after a DTMF detection during which every cycle passes unchanged (5 s).
constexpr int32_t kDtmfHoldTicks = 40000;

}  // namespace

void FrameProcessor::clear() {
  // Every field but the context pointer returns to its default; the pointer is saved and restored
  // around the assignment.
  ChannelContext* const context = pContext;
  *this = FrameProcessor{};
  pContext = context;
}

bool FrameProcessor::reset(bool registration) {
  clear();
  bRegistration = registration ? 1 : 0;
  ChannelContext& c = *pContext;
  c.pSpectralAnalyser->reset();
  c.pToneDetector->reset();
  if (c.pSbtTester) c.pSbtTester->reset();
  c.pSegmentTracker->reset();
  c.pCycleRing->reset();
  c.pVerbSegmentation->reset();
  return false;
}

bool FrameProcessor::process(const uint8_t* in, uint32_t inBytes, uint8_t* out,
                             uint32_t* outBytes) {
  ChannelContext& c = *pContext;
  c.pSampleRing->write(in, static_cast<int32_t>(inBytes), c.bSixteenBit != 0);
  uint8_t produced = 0;
  c.pVerbSegmentation->HandleNextFrame(produced);
  if (!c.pVerbSegmentation->bOutputReady) {
    *outBytes = 0;
    return false;
  }

  OutputStage& stage = *c.pOutputStage;
  // Handlers append to the stage's buffer, so its byte count must start at zero on each call.
  stage.iOutputBytes = 0;
  const bool result = dispatchCycles();
  if (c.bSixteenBit) {
    *outBytes = static_cast<uint32_t>(stage.iOutputBytes);
    if (*outBytes > 0) std::memcpy(out, stage.abOutput, *outBytes);
  } else {
    *outBytes = static_cast<uint32_t>(stage.iOutputBytes / 2);
    for (uint32_t i = 0; i < *outBytes; ++i) {
      // Builds each 16-bit sample from a little-endian byte pair. Subtracting kI16Min offsets it
      // so that kI16Min maps to 0, and the shift keeps the top byte as an unsigned 8-bit sample.
      const int32_t sample = static_cast<int16_t>(stage.abOutput[2 * i] |
                                                  (stage.abOutput[2 * i + 1] << 8));
      out[i] = static_cast<uint8_t>((sample - kI16Min) >> 8);
    }
  }

  if (c.pSbtTester) c.pSbtTester->processCycle();
  return result;
}

bool FrameProcessor::dispatchCycles() {
  ChannelContext& c = *pContext;
  VerbSegmentation& seg = *c.pVerbSegmentation;
  if (!seg.bOutputReady) return false;
  const CycleRing& ring = *c.pCycleRing;
  OutputStage& stage = *c.pOutputStage;
  const bool echoContext = c.bAecContext != 0;
  const bool microphoneSide = echoContext && c.pEchoCanceller != nullptr;

  bool result = false;
  int32_t loudest = 0;
  const int32_t last = seg.outputToCycle;
  const int32_t head = ring.iHead;
  // Visits cycles from outputFromCycle through outputToCycle inclusive, wrapping at kCycles. The
  // cycle after last is neither last nor before it, which ends the loop.
  for (int32_t cycle = seg.outputFromCycle;;) {
    // Ring order: the head slot is the oldest.
    const bool beforeLast = last < head ? (cycle >= head || cycle < last)
                                        : (cycle >= head && cycle < last);
    if (cycle != last && !beforeLast) break;

    // result keeps only the last echo-cancelled cycle's return. The stage's level becomes the
    // loudest seen so far in this call. An echo context without a canceller dispatches nothing.
    if (microphoneSide) {
      result = stage.onEchoCancelledCycle(cycle);
      loudest = std::max(loudest, stage.iOutputLevel);
      stage.iOutputLevel = loudest;
    } else if (!echoContext) {
      dispatchMainCycle(cycle);
    }
    if (!ring.isRangeInWindow(cycle, 1)) break;
    cycle = (cycle + 1) % CycleRing::kCycles;
  }

  iLastOutputTime = ring.absoluteTime(last);
  return result;
}

void FrameProcessor::dispatchMainCycle(int32_t cycle) {
  ChannelContext& c = *pContext;
  const CycleRing& ring = *c.pCycleRing;
  OutputStage& stage = *c.pOutputStage;
  VerbSegmentation& seg = *c.pVerbSegmentation;
  const CycleRecord& record = ring.records[cycle];

  // A DTMF cycle restarts the hold at its EndIndex. For example, one ending at 1000 sends every
  // later cycle whose EndIndex is below 41000 to the DTMF handler.
  if (record.bDtmf || record.EndIndex < iDtmfHoldStart + kDtmfHoldTicks) {
    stage.onDtmfCycle(cycle);
    if (record.bDtmf) iDtmfHoldStart = record.EndIndex;
    return;
  }
  if (!record.abMarks[0]) {
    stage.onSilenceCycle(cycle);
    return;
  }

  // A voiced cycle takes the kind of the newest segment that reaches it.
  const int32_t first = ring.absoluteTime(cycle) - (CycleRing::kCycleTicks - 1);
  int32_t found = seg.segmentCount - 1;
  while (found >= 0 && seg.psSegments[found].toIdx < first) --found;
  if (found < 0) return;  // no segment reaches the cycle: it gets no handler
  if (seg.psSegments[found].kind == O_VERB) {
    stage.onSilenceCycle(cycle);
  } else {
    stage.onDataCycle(cycle);
  }
  // At most one older segment stays before the one in use.
  if (!c.bRegistering) {
    // Pops until the segment in use sits at index 1; for example, found = 4 pops the three oldest
    // segments. Registering channels keep all their segments.
    for (; found >= 2; --found) {
      seg.popOldestSegment();
      ++uSegmentsPopped;
    }
  }
}
