// What is shared by the waveform comparison going up and going down: the lengths tried, the level
// pairs, the spans of an element and the tests that both directions make the same way.
#pragma once

#include <algorithm>
#include <cstdint>

#include "comparison_element.h"
#include "comparison_scratch.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/extreme_finder.h"

class SampleRing;

namespace comparison {

constexpr int32_t kLongestLength = 100;
constexpr int32_t kShortestLength = 12;
constexpr int32_t kLengthStep = 3;
constexpr int32_t kStartLevelLimit = 25;  // on a scale where a span's peak-to-peak is 49
constexpr int32_t kFullExtent = 128;
constexpr int32_t kTopLevel = 9;

struct LevelPair {
  int32_t reference;
  int32_t lower;  // the level the reference level was built from
  int32_t search;
  int32_t smallestMatched;  // the fewest reference extremes past the first that must match
};
constexpr LevelPair kPairs[2] = {{9, 8, 7, 0}, {8, 7, 6, 1}};

constexpr int32_t lengthTolerance(int32_t length) { return std::max(3, length * 5 / 100); }
// The search span covers the length itself, the reference span the length with its tolerance.
constexpr int32_t searchSpan(int32_t length) { return (length - 1) / 32; }
constexpr int32_t referenceSpan(int32_t length, int32_t tol) {
  return std::min(3, (length - 1 + tol) / 32);
}
constexpr int32_t pairTolerance(const LevelPair& pair, int32_t tol) {
  return std::max(3, pair.search - pair.reference + tol);
}

// What a candidate length fixes, worked out once for every length instead of at each test.
struct LengthPlan {
  int32_t tol = 0;                    // lengthTolerance
  int32_t kS = 0;                     // searchSpan
  int32_t kR = 0;                     // referenceSpan
  int32_t pairTol[2] = {0, 0};        // pairTolerance of each level pair
};
struct LengthPlans {
  LengthPlan of[kLongestLength + 1];
};
constexpr LengthPlans makeLengthPlans() {
  LengthPlans plans{};
  for (int32_t length = 0; length <= kLongestLength; ++length) {
    LengthPlan& p = plans.of[length];
    p.tol = lengthTolerance(length);
    p.kS = searchSpan(length);
    p.kR = referenceSpan(length, p.tol);
    p.pairTol[0] = pairTolerance(kPairs[0], p.tol);
    p.pairTol[1] = pairTolerance(kPairs[1], p.tol);
  }
  return plans;
}
inline constexpr LengthPlans kLengthPlans = makeLengthPlans();
// The plan of a length from 0 to kLongestLength.
inline const LengthPlan& planOf(int32_t length) { return kLengthPlans.of[length]; }

// Span k of an element: 0 is its boundary cycle, 1..3 its span records of 2..4 cycles.
inline const CycleRecord& spanOf(const ComparisonElement& element, int32_t k) {
  return k == 0 ? *element.pBoundaryCycle : element.spans[k - 1];
}
inline ExtremeLevel& levelOf(const ComparisonElement& element, int32_t k, int32_t level) {
  return spanOf(element, k).pExtremes[level];
}

// A level's first turning point with the window start of its second, and its last turning point
// with its own window end: where a compared stretch of it begins and ends; unset when missing.
inline VirtualExtreme openingExtreme(const ExtremeLevel& level) {
  return level.sCount >= 2 ? VirtualExtreme{level.toidx[0], level.fthresh[1]}
                           : VirtualExtreme{kNotSet, kNotSet};
}
inline VirtualExtreme closingExtreme(const ExtremeLevel& level) {
  const int32_t n = level.sCount;
  return n >= 1 ? VirtualExtreme{level.toidx[n - 1], level.lthresh[n - 1]}
                : VirtualExtreme{kNotSet, kNotSet};
}

// The lower level's extreme an extreme's range starts or ends at, or -1 when it has none there.
inline int32_t lowerIndex(const uint16_t* links, int32_t k, const ExtremeLevel& lower) {
  const int32_t index = static_cast<int16_t>(links[k]);
  return index >= 0 && index < lower.sCount ? index : -1;
}

// A reference extreme nb and its window ticks, moved by shift onto the search side: start and
// end of its window (bS, bE), those of the lower level's extremes it spans (bS2, bE2, or bS and
// bE without them), the tolerance ticks of its neighbours (pL for nb > 1, nL before the last)
// and its direction (sB: a maximum).
struct ShiftedReference {
  int32_t bS = 0, bE = 0, bS2 = 0, bE2 = 0, pL = 0, nL = 0;
  bool sB = false;
};

inline ShiftedReference shiftReference(const ExtremeLevel& B, const ExtremeLevel& lower,
                                       int32_t nb, int32_t shift) {
  ShiftedReference r;
  r.bS = B.fthresh[nb] + shift;
  r.bE = B.lthresh[nb] + shift;
  const int32_t first = lowerIndex(B.flow, nb, lower);
  const int32_t last = lowerIndex(B.tlow, nb, lower);
  r.bS2 = first < 0 ? r.bS : lower.fthresh[first] + shift;
  r.bE2 = last < 0 ? r.bE : lower.lthresh[last] + shift;
  // Every extreme has its efi and eti entries: both are read always, and a select (no branch)
  // keeps the ticks the extreme does not have at 0.
  const int32_t previous = B.efi[nb];
  const int32_t next = B.eti[nb];
  r.pL = nb > 1 ? previous + shift : 0;
  r.nL = nb < B.sCount - 1 ? next + shift : 0;
  r.sB = B.isMaximum(nb);
  return r;
}

// The bit of ComparisonScratch::referenceDirections for a turning point's direction.
inline uint8_t directionBit(bool maximum) { return maximum ? 2 : 1; }

// Span k is usable for 1..3 when both sides have at least two level-7 turning points and not
// too many level-6 ones; span 0 always is.
void markUsableSpans(const ComparisonElement& earlier, const ComparisonElement& later,
                     uint8_t usable[4]);
// The height of the sample at start within the span, in steps of its peak-to-peak / 49; the
// samples at the two start times of a length must lie at similar heights (kStartLevelLimit).
int32_t startLevel(SampleRing& samples, const CycleRecord& span, int32_t start);

}  // namespace comparison
