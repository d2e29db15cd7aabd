// Appending a newly accepted segment to the judged segments: its start moves back over the rising
// onset, and a self segment gets the unvoiced run before it as a lead-in entry.

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/positive_mod.h"
#include "segment_marks.h"
#include "verb_segmentation.h"

namespace {

constexpr int32_t kLeadInTickLimit = 1601;  // the lead-in ends before this many ticks (50 cycles)

int32_t cycleAt(int32_t c, int32_t offset) { return positiveMod(c + offset, CycleRing::kCycles); }

}  // namespace

void VerbSegmentation::acceptNewSegment(bool bSelf) {
  VerbSegment& s = examinedSegment;
  CycleRing& ring = *pContext->pCycleRing;
  if (bSelf && !bInBurst) iMaxAmplitudeOfGoodVerbsInBurst = 0;

  // Nothing before the first cycle still to be output is touched.
  const int32_t limit = bOutputReady ? outputFromCycle : 0;
  s.fromCycle = laterCycle(s.matches[0].firstCycle, limit);
  for (;;) {
    if (!ring.isInWindow(cycleAt(s.fromCycle, -4))) break;
    if (!isLater(s.fromCycle, limit)) break;
    const int32_t p = previousCycle(s.fromCycle);
    if (ring.records[p].abMarks[kMarkInSegment]) break;
    const int32_t before = ring.peakToPeak(p, 4);
    const int32_t at = ring.peakToPeak(cycleAt(s.fromCycle, 3), 4);
    if (at <= before) break;
    s.fromCycle = p;
  }

  s.matchFromCycle = s.matches[0].firstCycle;
  s.fromIdx = ring.records[s.fromCycle].StartIndex;
  s.matchFromIdx = ring.records[s.matchFromCycle].StartIndex;
  s.toCycle = s.fromCycle;

  const int32_t first = previousCycle(s.fromCycle);
  if (bSelf && isLater(s.fromCycle, limit) && ring.isInWindow(first) &&
      !ring.records[first].abMarks[kMarkInSegment]) {
    int32_t c = first;
    ring.records[c].abMarks[kMarkInSegment] = 1;
    for (int32_t ticks = 64; ticks < kLeadInTickLimit; ticks += 32) {
      const int32_t p = previousCycle(c);
      if (!ring.isInWindow(p) || ring.records[p].abMarks[kMarkInSegment]) break;
      if (p != limit && !isLater(p, limit)) break;
      c = p;
      ring.records[c].abMarks[kMarkInSegment] = 1;
    }
    if (segmentCount + 1 > kMaxSegments) popOldestSegment();
    VerbSegment& leadIn = psSegments[segmentCount];
    leadIn.kind = PRE_VCONST;
    leadIn.fromCycle = c;
    leadIn.toCycle = first;
    leadIn.fromIdx = ring.records[c].StartIndex;
    leadIn.toIdx = ring.records[first].EndIndex;
    ++segmentCount;
  }

  if (segmentCount + 1 > kMaxSegments) popOldestSegment();
  psSegments[segmentCount] = s;
  psSegments[segmentCount].kind = bSelf ? S_VERB : O_VERB;
  markSegmentCycle(ring, s.fromCycle, bSelf);
  ++segmentCount;
  bSegmentRegistered = 1;
}
