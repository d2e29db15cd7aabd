// Saving and restoring the cycle pipeline's state: snapshot 0 at an onset, snapshot 1 for the best
// outcome of a test run.
#include <algorithm>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/tone_detector.h"
#include "engine/core/3_segmentation/segment_tracker.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/6_output/output_stage.h"
#include "sbt_tester.h"

namespace {

// The judgement a cycle carries: its four segment marks and its DTMF flag.
void copyMarkFields(const CycleRecord& from, CycleRecord& to) {
  std::copy_n(from.abMarks, 4, to.abMarks);
  to.bDtmf = from.bDtmf;
}

}  // namespace

void SbtTester::saveCommon(SbtSnapshot& s) const {
  const ChannelContext& c = *pContext;
  const VerbSegmentation& seg = *c.pVerbSegmentation;
  s.segmentation = seg;
  if (seg.bSegmentOpen) copySegment(s.examined, seg.examinedSegment);
  const int32_t count = std::clamp(seg.segmentCount, 0, VerbSegmentation::kMaxSegments);
  for (int32_t i = 0; i < count; ++i) copySegment(s.segments[i], seg.psSegments[i]);
  s.ring = *c.pCycleRing;
  copyKeepingContext(s.toneDetector, *c.pToneDetector);
  copyKeepingContext(s.tracker, *c.pSegmentTracker);
  copyKeepingContext(s.frameProcessor, *c.pFrameProcessor);
}

void SbtTester::restoreCommon(const SbtSnapshot& s) const {
  const ChannelContext& c = *pContext;
  VerbSegmentation& seg = *c.pVerbSegmentation;
  static_cast<VerbSegmentationState&>(seg) = s.segmentation;
  if (seg.bSegmentOpen) copySegment(seg.examinedSegment, s.examined);
  const int32_t count = std::clamp(seg.segmentCount, 0, VerbSegmentation::kMaxSegments);
  for (int32_t i = 0; i < count; ++i) copySegment(seg.psSegments[i], s.segments[i]);
  static_cast<CycleRingState&>(*c.pCycleRing) = s.ring;
  copyKeepingContext(*c.pSegmentTracker, s.tracker);
  // The tone detector and the frame processor stay as they are: replayed cycles are neither fed
  // to the detector nor dispatched, so their saved copies would only turn them back in time.
}

int32_t SbtTester::saveRecords(SbtSnapshot& s) const {
  const CycleRing& ring = *pContext->pCycleRing;
  const VerbSegmentationState& seg = s.segmentation;
  int32_t count = 0;
  for (int32_t cycle = seg.frameToCycle;
       cycle >= 0 && cycle != seg.outputToCycle && count < SbtSnapshot::kWholeRecords;
       cycle = previousCycle(cycle)) {
    s.records[count++] = ring.records[cycle];
  }
  return count;
}

void SbtTester::restoreRecords(const SbtSnapshot& s) const {
  CycleRing& ring = *pContext->pCycleRing;
  const VerbSegmentationState& seg = s.segmentation;
  int32_t count = 0;
  for (int32_t cycle = seg.frameToCycle;
       cycle >= 0 && cycle != seg.outputToCycle && count < SbtSnapshot::kWholeRecords;
       cycle = previousCycle(cycle)) {
    ring.records[cycle] = s.records[count++];
  }
}

int32_t SbtTester::markCount() const {
  return std::min(iSpanCycles + pContext->iOutputDelay, SbtSnapshot::kMarkRecords);
}

void SbtTester::saveMarks(SbtSnapshot& s) const {
  const CycleRing& ring = *pContext->pCycleRing;
  int32_t cycle = s.segmentation.frameToCycle;
  if (cycle < 0) return;
  for (int32_t i = 0; i < markCount(); ++i, cycle = previousCycle(cycle)) {
    copyMarkFields(ring.records[cycle], s.records[i]);
  }
}

void SbtTester::restoreMarks(const SbtSnapshot& s) const {
  CycleRing& ring = *pContext->pCycleRing;
  int32_t cycle = s.segmentation.frameToCycle;
  if (cycle < 0) return;
  for (int32_t i = 0; i < markCount(); ++i, cycle = previousCycle(cycle)) {
    copyMarkFields(s.records[i], ring.records[cycle]);
  }
}

void SbtTester::saveMatchCache(MatchCacheState& cache) const {
  const VerbSegmentation& seg = *pContext->pVerbSegmentation;
  std::copy_n(seg.aiCacheCycle, VerbSegmentation::kCacheEntries, cache.aiCycle);
  cache.iUsed = seg.iCacheUsed;
  cache.iNext = seg.iCacheNext;
}

void SbtTester::restoreMatchCache(const MatchCacheState& cache) const {
  VerbSegmentation& seg = *pContext->pVerbSegmentation;
  std::copy_n(cache.aiCycle, VerbSegmentation::kCacheEntries, seg.aiCacheCycle);
  seg.iCacheUsed = cache.iUsed;
  seg.iCacheNext = cache.iNext;
  // Every entry is computed again when it is next asked for: the ticks under it may differ now.
  for (int32_t i = 0; i < VerbSegmentation::kCacheEntries; ++i) seg.clearCacheEntry(i);
  seg.spanLevelCache.clear();
}

void SbtTester::takeSnapshot(int32_t k) {
  SbtSnapshot& s = snapshots[k];
  s.bEmpty = 0;
  saveCommon(s);
  saveMatchCache(s.matchCache);
  const int32_t count = saveRecords(s);
  // With all 50 records in use the estimate of an earlier onset stays.
  if (pContext->iSbtLevel >= 10 && count < SbtSnapshot::kWholeRecords) {
    copyNoiseEstimate(s.noiseEstimate, pContext->pOutputStage->noiseEstimate);
  }
}

void SbtTester::saveState(int32_t k) {
  SbtSnapshot& s = snapshots[k];
  saveCommon(s);
  saveMarks(s);
}

void SbtTester::restoreSnapshot(int32_t k) {
  const SbtSnapshot& s = snapshots[k];
  restoreCommon(s);
  restoreRecords(s);
  restoreMatchCache(s.matchCache);
  // The output stage's estimate is not put back: the output never went through the replays.
}

void SbtTester::dropOutputSegments() const {
  VerbSegmentation& seg = *pContext->pVerbSegmentation;
  const uint32_t dropped =
      pContext->pFrameProcessor->uSegmentsPopped - snapshots[0].frameProcessor.uSegmentsPopped;
  // The output keeps the segment in use and one before it, so it never leaves fewer than two.
  for (uint32_t i = 0; i < dropped && seg.segmentCount > 2; ++i) seg.popOldestSegment();
}

void SbtTester::restoreState(int32_t k) {
  const SbtSnapshot& s = snapshots[k];
  restoreCommon(s);
  restoreMarks(s);
}
