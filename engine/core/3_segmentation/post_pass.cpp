// After the per-cycle steps of a frame: the gaps after self segments (and after other voices
// inside a burst) become POST_VCONST entries, output as speech, and a burst ends when no segment
// came for long enough.
#include <algorithm>
#include <cstdint>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/positive_mod.h"
#include "segment_marks.h"
#include "segment_tracker.h"
#include "verb_segmentation.h"

namespace {

constexpr int32_t kWatchCycles = 363;
constexpr int64_t kBurstTimeoutTicks = 18017;

}  // namespace

void VerbSegmentation::postPass() {
  CycleRing& ring = *pContext->pCycleRing;

  auto insertGap = [&](int32_t& i, int32_t a, int32_t b) {
    if (segmentCount + 1 > kMaxSegments) {
      popOldestSegment();
      --i;
    }
    for (int32_t k = segmentCount; k > i + 1; --k) psSegments[k] = psSegments[k - 1];
    VerbSegment& gap = psSegments[i + 1];
    gap.fromCycle = a;
    gap.toCycle = b;
    gap.fromIdx = ring.records[a].StartIndex;
    gap.toIdx = ring.records[b].EndIndex;
    gap.kind = POST_VCONST;
    ++segmentCount;
    markRange(ring, a, b);
    ++i;  // the new entry is not visited
  };
  auto extend = [&](VerbSegment& e, int32_t b) {
    e.toCycle = b;
    e.toIdx = ring.records[b].EndIndex;
    walkBackUntilMarked(ring, b, kMarkInSegment,
                        [&](int32_t k) { ring.records[k].abMarks[kMarkInSegment] = 1; });
  };

  // watchIndex is -1 before the first entry and drops with every removal of the oldest entry.
  int32_t i = std::max(bWatchArmed ? watchIndex : watchIndex + 1, 0);
  for (; i < segmentCount; ++i) {
    VerbSegment& e = psSegments[i];
    const bool isLast = i == segmentCount - 1;
    const int32_t next = positiveMod(e.toCycle + 1, CycleRing::kCycles);
    if (!isLast) {
      const VerbSegment& n = psSegments[i + 1];
      if (!isLater(n.fromCycle, next)) continue;
      const int32_t gapEnd = previousCycle(n.fromCycle);
      if (e.kind == POST_VCONST) {
        extend(e, gapEnd);
      } else if (n.kind != POST_VCONST &&
                 (e.kind == S_VERB || (e.kind == O_VERB_DURING_BURST && bInBurst))) {
        insertGap(i, next, gapEnd);
      }
    } else if (bOutputReady && isLater(outputToCycle, e.toCycle)) {
      if (e.kind == S_VERB || (e.kind == O_VERB_DURING_BURST && bInBurst)) {
        insertGap(i, next, outputToCycle);
      } else if (e.kind == POST_VCONST && bInBurst) {
        extend(e, outputToCycle);
      }
    }
  }

  // Burst watch over the newest entry.
  if (watchIndex != segmentCount - 1) {
    watchIndex = segmentCount - 1;
    bWatchArmed = 1;
    return;
  }
  if (!bWatchArmed || frameToCycle < 0) return;
  if (watchIndex < 0 ||
      isLater(ring.oldestUsableCycle(frameToCycle, kWatchCycles), psSegments[watchIndex].toCycle)) {
    bWatchArmed = 0;
  }
  const int64_t sinceSelf = int64_t{ring.records[frameToCycle].EndIndex} - lastSelfToIdx;
  if (bWatchArmed && sinceSelf <= kBurstTimeoutTicks) return;
  if (bInBurst) {
    if (pContext->pSegmentTracker->isConfirmed()) updateBurstHistogram();
    bInBurst = 0;
    pContext->pSegmentTracker->clearState();
  }
}
