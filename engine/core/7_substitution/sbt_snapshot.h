// One saved state of the cycle pipeline for the substitution tests: the cycle ring's statistics,
// recent cycle records, the tone detector, the segmentation state with its segments, the segment
// tracker, the frame processor and (at an onset) the output stage's noise estimate.
#pragma once

#include <cstdint>

#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/cycle_ring_state.h"
#include "engine/core/2_rings/tone_detector.h"
#include "engine/core/3_segmentation/segment_tracker.h"
#include "engine/core/3_segmentation/verb_segment.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/3_segmentation/verb_segmentation_state.h"
#include "engine/core/5_spectral/noise_estimate.h"
#include "engine/core/6_output/frame_processor.h"

// The match cache's bookkeeping: which cycles its entries were made for and which entry goes next.
// The results themselves are not kept: a replay computes them again on the ticks it runs over.
struct MatchCacheState {
  int32_t aiCycle[VerbSegmentation::kCacheEntries] = {};
  int32_t iUsed = 0;
  int32_t iNext = 0;
};

struct SbtSnapshot {
  static constexpr int32_t kWholeRecords = 50;  // whole cycle records kept at an onset
  // Mark fields kept for a test span of up to 10 cycles and an output delay of up to 50.
  static constexpr int32_t kMarkRecords = 60;

  SbtSnapshot();
  ~SbtSnapshot();
  SbtSnapshot(const SbtSnapshot&) = delete;
  SbtSnapshot& operator=(const SbtSnapshot&) = delete;

  uint8_t bEmpty = 1;
  CycleRingState ring;
  CycleRecord records[kMarkRecords];
  ToneDetector toneDetector;
  VerbSegmentationState segmentation;
  VerbSegment segments[VerbSegmentation::kMaxSegments];
  VerbSegment examined;
  SegmentTracker tracker;
  FrameProcessor frameProcessor;
  NoiseEstimate noiseEstimate;
  MatchCacheState matchCache;  // at the onset only
};

// Copies a noise estimate; its current and next buffer pointers point into the copy's own buffers.
void copyNoiseEstimate(NoiseEstimate& to, const NoiseEstimate& from);

// Assigns a sub-object's fields but keeps the target's own context pointer.
template <typename T>
void copyKeepingContext(T& to, const T& from) {
  auto* const context = to.pContext;
  to = from;
  to.pContext = context;
}
