// Appending a cycle match to the examined segment, with the amplitudes of the spans it covers.
#include <algorithm>

#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"

namespace {

// Span record of n cycles (1..4) of an element: the boundary cycle itself for one cycle.
const CycleRecord& spanOf(const ComparisonElement& element, int32_t n) {
  // One cycle means the boundary cycle itself; n of 2 to 4 selects spans[n - 2], so spans[0]
  // covers two cycles.
  return n <= 1 ? *element.pBoundaryCycle : element.spans[n - 2];
}

}  // namespace

void VerbSegmentation::addMatch(int32_t from, int32_t to, bool artificial, int32_t cycle) {
  VerbSegment& s = examinedSegment;
  // A full match list drops the new match without any other effect.
  if (s.matchCount >= kMaxMatches) return;
  const int32_t index = s.matchCount;
  CycleMatch& m = s.matches[index];
  m.cycle = cycle;
  m.to = to;
  m.from = from;
  m.bArtificial = artificial ? 1 : 0;

  // For example, to = 62 gives tolerance max(3, 3) = 3, exact (62 + 31) / 32 = 2 and widened (65 +
  // 31) / 32 = 3. Both counts are capped at 4 cycles, the longest span record.
  const int32_t tolerance = std::max(3, to * 5 / 100);
  const int32_t exact = std::min(4, (to + 31) / 32);
  const int32_t widened = std::min(4, (to + tolerance + 31) / 32);
  m.bGoingDown = s.bGoingDown;
  // Going down widens the earlier side, and going up widens the later side.
  m.spanEarlier = s.bGoingDown ? widened : exact;
  m.spanLater = s.bGoingDown ? exact : widened;
  // The first cycle is wrapped back into the ring when the earlier span reaches before index 0.
  m.firstCycle = cycle - m.spanEarlier;
  if (m.firstCycle < 0) m.firstCycle += CycleRing::kCycles;
  m.lastCycle = (cycle + m.spanLater - 1) % CycleRing::kCycles;

  const CycleRecord& later = spanOf(*pLaterElement, m.spanLater);
  const CycleRecord& earlier = spanOf(*pEarlierElement, m.spanEarlier);
  m.p2pLater = later.Amp;
  m.maxLater = later.sMax;
  m.minLater = later.sMin;
  m.meanLater = later.MeanVal;
  m.p2pEarlier = earlier.Amp;
  m.maxEarlier = earlier.sMax;
  m.minEarlier = earlier.sMin;
  m.meanEarlier = earlier.MeanVal;

  // The earlier side is tested first, so a later amplitude equal to the new maximum leaves the
  // earlier side marked as holding it.
  if (m.p2pEarlier > s.MaxAmp) {
    s.MaxAmp = m.p2pEarlier;
    s.bMaxAmpLater = 0;
    s.maxAmpMatch = index;
  }
  if (m.p2pLater > s.MaxAmp) {
    s.MaxAmp = m.p2pLater;
    s.bMaxAmpLater = 1;
    s.maxAmpMatch = index;
  }
  // The smallest amplitude since the decay began is tracked only while the segment is going down.
  if (s.bGoingDown) {
    if (m.p2pEarlier < s.minAmpSinceDecay) {
      s.minAmpSinceDecay = m.p2pEarlier;
      s.bMinAmpLater = 0;
      s.minAmpMatch = index;
    }
    if (m.p2pLater < s.minAmpSinceDecay) {
      s.minAmpSinceDecay = m.p2pLater;
      s.bMinAmpLater = 1;
      s.minAmpMatch = index;
    }
  }
  s.matchCount = index + 1;
}
