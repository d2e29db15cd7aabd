// The segmentation object: construction, the comparison elements' storage, reset and ring order.
#include "verb_segmentation.h"

#include <new>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/extreme_finder.h"

namespace {

template <typename Visit>
void forEachSpan(VerbSegmentation& s, Visit visit) {
  for (int32_t e = 0; e < VerbSegmentation::kCacheEntries; ++e) {
    for (int32_t k = 0; k < ComparisonElement::kSpans; ++k) {
      visit(s.earlierElements[e].spans[k]);
      visit(s.laterElements[e].spans[k]);
    }
  }
}

}  // namespace

VerbSegmentation::VerbSegmentation() {
  pEarlierElement = &earlierElements[0];
  pLaterElement = &laterElements[0];
}

// Allocates each span's extreme-level array, skipping spans that already hold one, then allocates
// levels from kFirstLevel up; the first failure sets the flag and every later visit returns at
// once. On failure reset is skipped and true is returned.
bool VerbSegmentation::init() {
  bool failed = false;
  forEachSpan(*this, [&failed](CycleRecord& span) {
    if (failed) return;
    if (span.pExtremes == nullptr) span.pExtremes = new (std::nothrow) ExtremeLevel[kLevelsPerSlot];
    if (span.pExtremes == nullptr) {
      failed = true;
      return;
    }
    for (int32_t level = ComparisonElement::kFirstLevel; level < kLevelsPerSlot; ++level) {
      span.pExtremes[level].sCount = 0;
      if (ExtremeFinder::allocLevel(span.pExtremes[level], ComparisonElement::kLevelCapacity)) {
        failed = true;
        return;
      }
    }
  });
  if (failed || spanLevelCache.init()) return true;
  reset();
  return false;
}

// Frees only spans that hold an array and nulls the pointer, so a later init allocates afresh and
// a second release does nothing to them.
void VerbSegmentation::release() {
  forEachSpan(*this, [](CycleRecord& span) {
    if (span.pExtremes == nullptr) return;
    for (int32_t level = ComparisonElement::kFirstLevel; level < kLevelsPerSlot; ++level) {
      ExtremeFinder::freeLevel(span.pExtremes[level]);
    }
    delete[] span.pExtremes;
    span.pExtremes = nullptr;
  });
  spanLevelCache.release();
}

void VerbSegmentation::reset() {
  // The running state takes its starting values; the output window stays unread until a frame
  // sets it again (bOutputReady).
  static_cast<VerbSegmentationState&>(*this) = VerbSegmentationState{};
  bOutputReady = 0;
  iCacheUsed = 0;
  iCacheNext = 0;
  // The ring starts again at time 0: no element may pass for one of the new cycles.
  for (int32_t e = 0; e < kCacheEntries; ++e) clearCacheEntry(e);
  spanLevelCache.clear();
}

void VerbSegmentation::clearCacheEntry(int32_t i) {
  earlierElements[i].CycleIndex = ComparisonElement::kNoCycle;
  laterElements[i].CycleIndex = ComparisonElement::kNoCycle;
  // Each direction is marked possible but not valid, so both are compared again when the entry is
  // next asked for.
  for (MatchResult* result : {&goingUpResults[i], &goingDownResults[i]}) {
    result->bPossible = 1;
    result->bValid = 0;
  }
}

// Slots below the ring head were written after the wrap, so they count as later than any slot at
// or above it. Example with head 10: a = 3, b = 50 gives true. On the same side, the larger slot
// is the later one.
bool VerbSegmentation::isLater(int32_t a, int32_t b) const {
  const int32_t head = pContext->pCycleRing->iHead;
  const bool aBelow = a < head;
  const bool bBelow = b < head;
  if (aBelow != bBelow) return aBelow;
  return a > b;
}

// A test seam's matcher, when set, replaces the waveform matching entirely.
bool VerbSegmentation::matchCycle(int32_t cycle, int32_t minCycles, VerbSegment& segment) {
  if (pSeam != nullptr && pSeam->matchCycle != nullptr) {
    return pSeam->matchCycle(*this, cycle, minCycles, segment);
  }
  return tryMatchCycle(cycle, minCycles, segment);
}

// Likewise, a seam verdict replaces stopExamineVerbSegment, including how giveUp is set.
bool VerbSegmentation::judgeSegment(bool bFinal, bool& giveUp) {
  if (pSeam != nullptr && pSeam->verdict != nullptr) return pSeam->verdict(*this, bFinal, giveUp);
  return stopExamineVerbSegment(bFinal, giveUp);
}
