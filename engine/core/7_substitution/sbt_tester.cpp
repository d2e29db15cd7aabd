// The per-frame step of the substitution tests: when to take a snapshot, when to test, and how an
// outcome is scored.
#include "sbt_tester.h"

#include <algorithm>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/3_segmentation/segment_marks.h"
#include "engine/core/3_segmentation/segment_tracker.h"
#include "engine/core/3_segmentation/verb_segmentation.h"

void SbtTester::reset() {
  bBuildingTests = 0;
  testsRunning = 0;
  strongSchemaMatch = 0;
  iWindowsLeft = 0;
  uAdoptedRuns = 0;
  markEmpty(0);
  markEmpty(1);
  // The span is a whole number of frames, so that the replays end where the live frames did.
  const int32_t frameCycles = std::max(pContext->iFrameTicks / 32, 1);
  // Largest multiple of the frame's cycles up to the maximum: 3 cycles per frame give n = 9 (288
  // ticks), 4 give 8; a frame over the maximum gives 0, which turns the tests off.
  int32_t n = frameCycles > kMaxSpanCycles ? 0 : kMaxSpanCycles;
  while (n % frameCycles != 0) --n;
  iSpanCycles = n;
  iSpanTicks = n * 32;
}

void SbtTester::processCycle() {
  ChannelContext& c = *pContext;
  // No tests at level 0, while registering, in an AEC context, during a test run, or before
  // kOnsetLevelStart ticks are written.
  if (c.iSbtLevel == 0 || c.bRegistering || testsRunning || c.bAecContext) return;
  if (iSpanCycles == 0 || c.pSampleRing->writePosition() < kOnsetLevelStart) return;

  SbtSnapshot& onset = snapshots[0];
  if (onset.bEmpty) {
    // An onset fills snapshot 0 and opens two windows.
    if (isOnset()) {
      takeSnapshot(0);
      iWindowsLeft = 2;
    }
    return;
  }
  const int32_t judged =
      c.pCycleRing->distance(onset.segmentation.frameToCycle, c.pVerbSegmentation->frameToCycle);
  // A window closes after n + 1 judged cycles, the same distance replay waits for.
  if (judged < iSpanCycles + 1) return;
  if (needsTests()) {
    runTests();
  } else {
    iWindowsLeft -= 1;
  }
  markEmpty(0);
  // A further window starts from the current cycle without a new onset; runTests zeroes the count
  // when the unaltered judgement scores 2 or more or a candidate's is kept.
  if (iWindowsLeft > 0) takeSnapshot(0);  // the next window starts at once
}

bool SbtTester::isOnset() const {
  const CycleRing& ring = *pContext->pCycleRing;
  const int32_t recent = ring.trackers[3].high - ring.trackers[3].low;
  const int32_t before = ring.trackers[2].high - ring.trackers[2].low;
  // Integer steps: a range of 250 before gives (250 / 100) * 150 = 300 for the recent range to
  // reach; a range under 100 gives 0.
  return (before / 100) * 150 <= recent;
}

bool SbtTester::needsTests() const {
  const ChannelContext& c = *pContext;
  const CycleRing& ring = *c.pCycleRing;
  const VerbSegmentation& seg = *c.pVerbSegmentation;
  const int32_t inBurst = seg.bInBurst && c.pSegmentTracker->isConfirmed()
                              ? seg.iMaxAmplitudeOfGoodVerbsInBurst
                              : 0;
  const int64_t reference =
      std::max(seg.iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence, inBurst);
  const int64_t longRange =
      int64_t{ring.trackers[0].high - ring.trackers[0].low} * 25 / 100;
  const int64_t byReference = reference * seg.amplitudeThresholdPercent / 100;
  // The in-burst peak counts only with a confirmed tracker; a long range of 4000 and a reference
  // of 8000 at 20 percent give max(1000, 1600) = 1600.
  const int64_t threshold = longRange < byReference ? byReference : longRange;
  return ring.trackers[5].high - ring.trackers[5].low >= threshold;
}

int32_t SbtTester::score() const {
  const CycleRing& ring = *pContext->pCycleRing;
  int32_t cycle = pContext->pVerbSegmentation->frameToCycle;
  if (cycle < 0) return 0;
  int32_t best = 0;
  // Keeps the highest flag over n + 1 cycles back from frameToCycle.
  for (int32_t i = 0; i <= iSpanCycles; ++i) {
    const CycleRecord& r = ring.records[cycle];
    if (r.bDtmf) best = std::max(best, 3);
    if (r.abMarks[kMarkConfirmed]) best = std::max(best, 2);
    if (r.abMarks[kMarkSelf]) best = std::max(best, 1);
    const int32_t older = ring.oldestUsableCycle(cycle, 1);
    if (older == cycle) break;  // the oldest live cycle
    cycle = older;
  }
  return best;
}

void SbtTester::saveOriginal() {
  const ChannelContext& c = *pContext;
  const CycleRing& ring = *c.pCycleRing;
  const int32_t newest = previousCycle(ring.iHead);
  // The newest cycle's time is the span's last tick: at 1000 with 320 ticks, ticks 681 to 1000 are
  // saved, wrapping in the ring.
  iSavedFirstTick = ring.absoluteTime(newest) - iSpanTicks + 1;
  SampleRing& samples = *c.pSampleRing;
  const int32_t first = samples.ringIndex(iSavedFirstTick);
  for (int32_t i = 0; i < iSpanTicks; ++i) {
    savedInput[i] = samples.asTicks[(first + i) % SampleRing::kTicks];
  }
}

void SbtTester::writeInput(const int16_t* buffer) {
  SampleRing& samples = *pContext->pSampleRing;
  const int32_t first = samples.ringIndex(iSavedFirstTick);
  // Needs iSavedFirstTick from saveOriginal.
  for (int32_t i = 0; i < iSpanTicks; ++i) {
    samples.asTicks[(first + i) % SampleRing::kTicks] = buffer[i];
  }
}

void SbtTester::copySegment(VerbSegment& to, const VerbSegment& from) {
  to.fromIdx = from.fromIdx;
  to.toIdx = from.toIdx;
  to.fromCycle = from.fromCycle;
  to.toCycle = from.toCycle;
  to.kind = from.kind;
  // Good, window and schema only for S_VERB; match fields for S_VERB and both O_VERB kinds, while
  // other kinds keep the target's.
  if (from.kind == S_VERB) {
    to.Good = from.Good;
    to.bWindowOk = from.bWindowOk;
    to.iSchemaIndex = from.iSchemaIndex;
  }
  if (from.kind != S_VERB && from.kind != O_VERB && from.kind != O_VERB_DURING_BURST) return;
  to.matchFromIdx = from.matchFromIdx;
  to.matchToIdx = from.matchToIdx;
  to.matchFromCycle = from.matchFromCycle;
  to.matchToCycle = from.matchToCycle;
  copyMatchState(from, to);
  to.openCycle = from.openCycle;
  to.minCycles = from.minCycles;
}
