// Waveform matching of a cycle against the examined segment: the comparison around the cycle
// (or its cached result), the length windows it gives, and their merge into the segment.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/positive_mod.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "pitch_range.h"
#include "waveform_comparison.h"

namespace {

constexpr int32_t kLongestMarked = 128;

void storeResult(MatchResult& result, int32_t lo, int32_t hi, const uint8_t spans[4],
                 const int32_t markers[129]) {
  result.bValid = 1;
  result.iSmallest = lo;
  result.iLargest = hi;
  std::memcpy(result.abUsableSpans, spans, sizeof(result.abUsableSpans));
  std::memcpy(result.aiLengthMarkers, markers, sizeof(result.aiLengthMarkers));
}

}  // namespace

// The cache entry made for cycle, or a fresh one (the next free, else the oldest in turn). Its
// elements are selected even when the entry already failed: an artificial match that follows
// reads the spans of the cycle just tried, as it does after a fresh comparison.
int32_t VerbSegmentation::cacheEntryFor(int32_t cycle) {
  const CycleRing& ring = *pContext->pCycleRing;
  for (int32_t i = 0; i < iCacheUsed; ++i) {
    if (ring.isInWindow(aiCacheCycle[i]) && aiCacheCycle[i] == cycle) {
      pEarlierElement = &earlierElements[i];
      pLaterElement = &laterElements[i];
      return i;
    }
  }
  int32_t i = 0;
  if (iCacheUsed < kCacheEntries) {
    i = iCacheUsed++;
  } else {
    i = iCacheNext;
    iCacheNext = (iCacheNext + 1) % kCacheEntries;
  }
  pEarlierElement = &earlierElements[i];
  pLaterElement = &laterElements[i];
  clearCacheEntry(i);
  aiCacheCycle[i] = cycle;
  return i;
}

// Prepares both elements and compares them in the segment's direction; the outcome is stored in
// result. False when the cycles hold too many turning points or no usable length repeats.
bool VerbSegmentation::compareCycle(int32_t c, bool goingDown, MatchResult& result) {
  std::fill(std::begin(aiLengthMarkers), std::end(aiLengthMarkers), 0);
  const ComparisonElement& earlier =
      prepareComparisonElement(true, positiveMod(c - 4, CycleRing::kCycles));
  const ComparisonElement& later = prepareComparisonElement(false, c);
  const int32_t shortest = shortestPeriod(*pContext->pSpeakerProfileState);
  for (int32_t k = 0; k < ComparisonScratch::kSpans; ++k) {
    const int32_t limit = (k + 1) * 320 / shortest;
    if (comparison::levelOf(earlier, k, 6).sCount > limit ||
        comparison::levelOf(later, k, 6).sCount > limit) {
      return false;
    }
  }
  int32_t lo = 0;
  int32_t hi = 0;
  const bool found = goingDown ? compareGoingDown(c, lo, hi) : compareGoingUp(c, lo, hi);
  if (!found) return false;
  storeResult(result, lo, hi, abUsableSpans, aiLengthMarkers);
  return true;
}

bool VerbSegmentation::tryMatchCycle(int32_t c, int32_t minCycles, VerbSegment& s) {
  bComparisonBuilt = 1;
  const bool goingDown = s.bGoingDown != 0;
  const int32_t entry = cacheEntryFor(c);
  MatchResult& result = goingDown ? goingDownResults[entry] : goingUpResults[entry];
  if (!result.bPossible) return false;
  if (result.bValid) {
    std::memcpy(abUsableSpans, result.abUsableSpans, sizeof(abUsableSpans));
    std::memcpy(aiLengthMarkers, result.aiLengthMarkers, sizeof(aiLengthMarkers));
  } else if (!compareCycle(c, goingDown, result)) {
    result.bPossible = 0;
    return false;
  }
  int32_t lo = result.iSmallest;
  const int32_t hi = std::min(result.iLargest, kLongestMarked);

  // A match of this segment must span minCycles cycles: its shortest length must come from there.
  if (minCycles > 1) {
    int32_t length = (minCycles - 1) * 32 + 1;
    while (length <= hi && aiLengthMarkers[length] == 0) ++length;
    if (length > hi || abUsableSpans[(length - 1) / 32] == 0) return false;
    lo = length;
  }

  int32_t n = 0;
  buildWindows(lo, hi, abUsableSpans, newWindows, n, s.matchCount == 0);
  if (n == 0) return false;
  keepOverlappingWindows(s, newWindows, n);
  if (n == 0) return false;
  mergeWindows(s, newWindows, n);
  addMatch(newWindows[0].from, newWindows[0].to, false, c);
  return true;
}
