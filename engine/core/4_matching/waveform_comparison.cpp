// What the waveform comparison does alike in both directions.
#include "waveform_comparison.h"

#include <cstdlib>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"

namespace comparison {

void markUsableSpans(const ComparisonElement& earlier, const ComparisonElement& later,
                     uint8_t usable[4]) {
  usable[0] = 1;
  for (int32_t k = 3; k >= 1; --k) {
    const int32_t most = 320 / (32 * k) + 10;
    usable[k] = 1;
    for (const ComparisonElement* side : {&earlier, &later}) {
      if (levelOf(*side, k, 7).sCount < 2 || levelOf(*side, k, 6).sCount > most) usable[k] = 0;
    }
  }
}

int32_t startLevel(SampleRing& samples, const CycleRecord& span, int32_t start) {
  // A record's step is at least 1 once it was measured.
  const int32_t step = std::max<int32_t>(span.usAmpStep, 1);
  return (samples.getSample(start) - span.sMin) / step;
}

}  // namespace comparison

using namespace comparison;

void VerbSegmentation::prepareDirectionChecks() {
  ComparisonScratch& x = comparisonScratch;
  for (int32_t k = 0; k < ComparisonScratch::kSpans; ++k) {
    for (int32_t j = 0; j < ComparisonScratch::kPairs; ++j) {
      x.referenceDirections[k][j] = ComparisonScratch::kDirectionsUnknown;
      x.directionLookups[k][j] = DirectionLookup{};
    }
  }
}

uint8_t VerbSegmentation::gatherReferenceDirections(bool goingDown, int32_t kR, int32_t j) {
  uint8_t& directions = comparisonScratch.referenceDirections[kR][j];
  const ExtremeLevel* levels = spanOf(goingDown ? *pEarlierElement : *pLaterElement, kR).pExtremes;
  directions = 0;
  for (int32_t level = kPairs[j].search; level <= kTopLevel; ++level) {
    const ExtremeLevel& ref = levels[level];
    if (ref.sCount <= 0) continue;
    directions |= directionBit(goingDown ? ref.isMaximum(ref.sCount - 1) : ref.startingup != 0);
  }
  return directions;
}

// Clears the boundary values and sets the usable spans, then tries every candidate length from
// the longest down: the length's marker, the largest marked length (hi) and the smallest marked
// length whose search span is usable (lo). The search side lies before T going up and after it
// going down.
bool VerbSegmentation::markLengths(bool goingDown, int32_t T, int32_t& lo, int32_t& hi) {
  const ComparisonElement& S = goingDown ? *pLaterElement : *pEarlierElement;
  const ComparisonElement& R = goingDown ? *pEarlierElement : *pLaterElement;
  std::fill_n(&comparisonScratch.aiBoundary[0][0][0][0],
              sizeof(comparisonScratch.aiBoundary) / sizeof(int32_t),
              ComparisonScratch::kNotComputed);
  markUsableSpans(*pEarlierElement, *pLaterElement, abUsableSpans);

  SampleRing& samples = *pContext->pSampleRing;
  // The sides' span records, picked once instead of at every length.
  const CycleRecord* searchSpans[ComparisonScratch::kSpans];
  const CycleRecord* referenceSpans[ComparisonScratch::kSpans];
  for (int32_t k = 0; k < ComparisonScratch::kSpans; ++k) {
    searchSpans[k] = &spanOf(S, k);
    referenceSpans[k] = &spanOf(R, k);
  }
  // The reference side starts at T whatever the length: its start level depends on its span
  // alone, taken once per span.
  constexpr int32_t kUnknown = INT32_MIN;
  int32_t referenceLevels[ComparisonScratch::kSpans] = {kUnknown, kUnknown, kUnknown, kUnknown};
  // Going up, the direction check's last answer of no jump holds for lengths whose d lies within
  // its quiet stretch and whose spans are the same.
  int32_t quietS = -1;
  int32_t quietR = -1;
  int32_t quietThrough = INT32_MIN;
  lo = hi = 0;
  bool found = false;
  for (int32_t L = kLongestLength; L >= kShortestLength; L -= kLengthStep) {
    const int32_t d = goingDown ? T + L : T - L;
    const LengthPlan& plan = planOf(L);
    const int32_t kS = plan.kS;
    const int32_t kR = plan.kR;
    int32_t& referenceLevel = referenceLevels[kR];
    if (referenceLevel == kUnknown) referenceLevel = startLevel(samples, *referenceSpans[kR], T);
    if (std::abs(startLevel(samples, *searchSpans[kS], d) - referenceLevel) > kStartLevelLimit) continue;
    int32_t jumped = L;
    bool jump = false;
    if (goingDown) {
      jump = directionJumpDown(kS, kR, d, T, jumped);
    } else if (kS != quietS || kR != quietR || d > quietThrough) {
      jump = directionJumpUp(kS, kR, d, T, jumped, &quietThrough);
      quietS = kS;
      quietR = kR;
    }
    if (jump) {
      L = jumped;  // the next length is 3 below this one
      continue;
    }
    bool marked = true;
    for (int32_t j = 0; j < ComparisonScratch::kPairs && marked; ++j) {
      marked = goingDown ? pairMatchesDown(j, L, T) : pairMatchesUp(j, L, T);
    }
    aiLengthMarkers[L] = marked ? 1 : 0;
    if (!marked) continue;
    if (hi == 0) hi = L;
    if (abUsableSpans[kS]) {
      lo = L;
      found = true;
    }
  }
  return found;
}
