// Preparation of a comparison element: span records over 2, 3 and 4 cycles on one side of a cycle
// boundary, and their turning-point levels joined from the member cycles' own levels.
#include "comparison_element.h"

#include <algorithm>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/extreme_finder.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"

namespace {

constexpr int32_t kLevelPercent[kLevelsPerSlot] = {5, 10, 20, 30, 40, 50, 60, 70, 80, 90};
constexpr int32_t kJoinedLevel = 7;  // the joined list is collected here before the build

// The remainder only where there is one to take: callers pass a ring index plus a few.
int32_t wrap(int32_t cycle) {
  return static_cast<uint32_t>(cycle) < static_cast<uint32_t>(CycleRing::kCycles)
             ? cycle
             : cycle % CycleRing::kCycles;
}

// Member i (0..span + 1) of span record `span` (0..2, covering span + 2 cycles).
int32_t memberCycle(int32_t cycle, bool first, int32_t span, int32_t i) {
  const int32_t k = span + 1;
  return wrap(first ? cycle + 3 - k + i : cycle + i);
}

// The highest level of the cycle from 7 up whose thresholds all stay within thr; 6 when level 7
// already exceeds it.
int32_t sourceLevel(const CycleRecord& member, int32_t thr) {
  int32_t level = 6;
  while (level + 1 < kLevelsPerSlot && member.pExtremes[level + 1].threshold <= thr) ++level;
  return level;
}

// Appends one extreme to the joined list unless it is full.
void appendExtreme(ExtremeLevel& joined, int32_t tick, int32_t value, int32_t fthresh,
                   int32_t lthresh, int32_t efi, int32_t eti) {
  const int32_t n = joined.sCount;
  if (n >= joined.iCapacity) return;
  joined.toidx[n] = tick;
  joined.lval[n] = static_cast<int16_t>(value);
  joined.fthresh[n] = fthresh;
  joined.lthresh[n] = lthresh;
  joined.efi[n] = efi;
  joined.eti[n] = eti;
  joined.sCount = static_cast<int16_t>(n + 1);
}

}  // namespace

ComparisonElement& VerbSegmentation::prepareComparisonElement(bool first, int32_t cycle) {
  ComparisonElement& element = first ? *pEarlierElement : *pLaterElement;
  const CycleRing& ring = *pContext->pCycleRing;
  const uint32_t startTime = static_cast<uint32_t>(ring.records[cycle].StartIndex);
  const bool reusable = ring.isInWindow(static_cast<int32_t>(element.CycleIndex)) &&
                        element.CycleIndex == static_cast<uint32_t>(cycle) &&
                        element.iStartTime == startTime;
  if (!reusable) {
    element.iStartTime = startTime;
    element.CycleIndex = static_cast<uint32_t>(cycle);
    element.First = first ? 1 : 0;
    element.MinFluctuationCalculated = ComparisonElement::kNoLevels;
    element.pBoundaryCycle = &ring.records[first ? wrap(cycle + 3) : cycle];
    for (int32_t span = 0; span < ComparisonElement::kSpans; ++span) {
      element.apSpans[span] = &element.spans[span];
      buildSpanRecord(element, span, cycle, first);
    }
  }
  if (ComparisonElement::kFirstLevel < element.MinFluctuationCalculated) {
    for (int32_t span = 0; span < ComparisonElement::kSpans; ++span) {
      buildSpanLevels(element, span, cycle, first);
    }
    element.MinFluctuationCalculated = ComparisonElement::kFirstLevel;
  }
  return element;
}

void VerbSegmentation::buildSpanRecord(ComparisonElement& element, int32_t span, int32_t cycle,
                                       bool first) {
  const CycleRing& ring = *pContext->pCycleRing;
  const int32_t members = span + 2;
  CycleRecord& record = element.spans[span];
  const CycleRecord& head = ring.records[memberCycle(cycle, first, span, 0)];
  int16_t hi = head.sMax;
  int16_t lo = head.sMin;
  int32_t meanSum = 0;
  for (int32_t i = 0; i < members; ++i) {
    const CycleRecord& member = ring.records[memberCycle(cycle, first, span, i)];
    hi = std::max(hi, member.sMax);
    lo = std::min(lo, member.sMin);
    meanSum += member.MeanVal;
  }
  record.sMax = hi;
  record.sMin = lo;
  record.StartIndex = head.StartIndex;
  record.EndIndex = ring.records[memberCycle(cycle, first, span, members - 1)].EndIndex;
  record.MeanVal = static_cast<int16_t>(meanSum / members);
  record.Amp = hi - lo;
  record.usAmpStep = static_cast<uint16_t>(std::max(record.Amp / 49, 1));
  for (int32_t level = ComparisonElement::kFirstLevel; level < kLevelsPerSlot; ++level) {
    record.pExtremes[level].sCount = 0;
    record.pExtremes[level].threshold = std::max(record.Amp * kLevelPercent[level] / 100, 1);
  }
}

void VerbSegmentation::buildSpanLevels(ComparisonElement& element, int32_t span, int32_t cycle,
                                       bool first) {
  const CycleRing& ring = *pContext->pCycleRing;
  CycleRecord& record = element.spans[span];
  SpanKey key;
  key.members = span + 2;
  for (int32_t i = 0; i < key.members; ++i) {
    const CycleRecord& m = ring.records[memberCycle(cycle, first, span, i)];
    key.builds[i] = m.pExtremes == nullptr ? 0 : ring.slotBuild(m.pExtremes);
  }
  key.start = record.StartIndex;
  key.end = record.EndIndex;
  key.sMax = record.sMax;
  key.sMin = record.sMin;
  if (spanLevelCache.load(key, record)) return;
  buildSpanLevelsAfresh(record, span, cycle, first);
  spanLevelCache.store(key, record);
}

void VerbSegmentation::buildSpanLevelsAfresh(CycleRecord& record, int32_t span, int32_t cycle,
                                             bool first) {
  const CycleRing& ring = *pContext->pCycleRing;
  SampleRing& samples = *pContext->pSampleRing;
  const int32_t thr = record.pExtremes[ComparisonElement::kFirstLevel].threshold;
  ExtremeLevel& joined = record.pExtremes[kJoinedLevel];
  joined.sCount = 0;

  const int32_t members = span + 2;
  const CycleRecord* member = &ring.records[memberCycle(cycle, first, span, 0)];
  int32_t level = sourceLevel(*member, thr);
  joined.startingup = member->pExtremes[level].startingup;
  joined.ExtremeVals[0] = member->pExtremes[level].ExtremeVals[0];
  joined.ExtremeIdx[0] = member->pExtremes[level].ExtremeIdx[0];
  for (int32_t i = 0; i < members; ++i) {
    const ExtremeLevel& source = member->pExtremes[level];
    joined.ExtremeVals[1] = source.ExtremeVals[1];
    joined.ExtremeIdx[1] = source.ExtremeIdx[1];
    const bool last = i == members - 1;
    const int32_t from = i == 0 ? 0 : 2;
    const int32_t to = last ? source.sCount : source.sCount - 1;
    for (int32_t k = from; k < to; ++k) {
      appendExtreme(joined, source.toidx[k], source.lval[k], source.fthresh[k], source.lthresh[k],
                    source.efi[k], source.eti[k]);
    }
    if (last) break;

    const CycleRecord* next = &ring.records[memberCycle(cycle, first, span, i + 1)];
    const int32_t nextLevel = sourceLevel(*next, thr);
    int32_t ticks[3];
    ExtremeFinder::joinAcrossSimple(source, next->pExtremes[nextLevel], 0, ticks);
    for (int32_t p : ticks) {
      if (p < 0) continue;
      // Before anything was appended, the opposite turning point ahead of the first extreme.
      const int32_t previous =
          joined.sCount > 0 ? joined.toidx[joined.sCount - 1] : joined.ExtremeIdx[0];
      appendExtreme(joined, p, samples.getSample(p), previous + 1, p - 1, previous, p);
    }
    member = next;
    level = nextLevel;
  }

  // The build reads only the span's own ticks: straight from the ring's array unless the span
  // wraps around its end.
  const int32_t index = samples.ringIndex(record.StartIndex);
  const bool inOnePiece = index + (record.EndIndex - record.StartIndex) < SampleRing::kTicks;
  pContext->pExtremeFinder->buildLevels(inOnePiece ? samples.asTicks : nullptr,
                                        record.StartIndex - index, record.StartIndex,
                                        record.EndIndex, ComparisonElement::kFirstLevel,
                                        kJoinedLevel, kLevelsPerSlot, record.pExtremes, record.Amp);
}
