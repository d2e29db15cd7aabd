// Preparation of a comparison element: span records over 2, 3 and 4 cycles on one side of a cycle
// boundary, and their turning-point levels joined from the member cycles' own levels.
#include "comparison_element.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The ring indices of span record `span`'s members (0..2, covering span + 2 cycles) in order:
// cycle + 2 - span .. cycle + 3 on the earlier side, cycle .. cycle + span + 1 on the later one.
struct SpanMembers {
  int32_t count;
  int32_t cycles[SpanKey::kMaxMembers];

  SpanMembers(int32_t cycle, bool first, int32_t span) : count(span + 2) {
    const int32_t head = wrap(first ? cycle + 2 - span : cycle);
    for (int32_t i = 0; i < SpanKey::kMaxMembers; ++i) {
      cycles[i] = head + i < CycleRing::kCycles ? head + i : head + i - CycleRing::kCycles;
    }
  }
};

// The highest level of the cycle from 7 up whose thresholds all stay within thr; 6 when level 7
// already exceeds it.
int32_t sourceLevel(const CycleRecord& member, int32_t thr) {
  int32_t level = 6;
  while (level + 1 < kLevelsPerSlot && member.pExtremes[level + 1].threshold <= thr) ++level;
  return level;
}

// The joined list while it is collected: its count is kept here, as the stores of 16-bit values
// could otherwise be stores to the level's own count.
class JoinedList {
 public:
  explicit JoinedList(ExtremeLevel& level) : level_(level) {}
  ~JoinedList() { level_.sCount = static_cast<int16_t>(n_); }

  int32_t count() const { return n_; }
  int32_t lastTick() const { return level_.toidx[n_ - 1]; }

  // Appends one extreme unless the list is full.
  void append(int32_t tick, int32_t value, int32_t fthresh, int32_t lthresh, int32_t efi,
              int32_t eti) {
    if (n_ >= level_.iCapacity) return;
    level_.toidx[n_] = tick;
    level_.lval[n_] = static_cast<int16_t>(value);
    level_.fthresh[n_] = fthresh;
    level_.lthresh[n_] = lthresh;
    level_.efi[n_] = efi;
    level_.eti[n_] = eti;
    ++n_;
  }

  // Appends extremes from..to - 1 of source as far as the list has room. A member holds a few
  // extremes on these levels, so they go over four at a time where both arrays have room for
  // four: entries past the run are overwritten by the next one or lie past the count.
  void appendRun(const ExtremeLevel& source, int32_t from, int32_t to) {
    const int32_t count = std::min(to - from, level_.iCapacity - n_);
    int32_t k = 0;
#if defined(__SSE2__)
    for (; k < count && from + k + 4 <= source.iCapacity && n_ + k + 4 <= level_.iCapacity;
         k += 4) {
      copyFour(source.toidx, level_.toidx, from + k, n_ + k);
      copyFour(source.fthresh, level_.fthresh, from + k, n_ + k);
      copyFour(source.lthresh, level_.lthresh, from + k, n_ + k);
      copyFour(source.efi, level_.efi, from + k, n_ + k);
      copyFour(source.eti, level_.eti, from + k, n_ + k);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(level_.lval + n_ + k),
                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source.lval + from + k)));
    }
#endif
    for (; k < count; ++k) {
      level_.toidx[n_ + k] = source.toidx[from + k];
      level_.lval[n_ + k] = source.lval[from + k];
      level_.fthresh[n_ + k] = source.fthresh[from + k];
      level_.lthresh[n_ + k] = source.lthresh[from + k];
      level_.efi[n_ + k] = source.efi[from + k];
      level_.eti[n_ + k] = source.eti[from + k];
    }
    n_ += std::max(count, 0);
  }

 private:
#if defined(__SSE2__)
  static void copyFour(const int32_t* from, int32_t* to, int32_t i, int32_t j) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + j),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  }
#endif

  ExtremeLevel& level_;
  int32_t n_ = 0;
};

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
  const SpanMembers members(cycle, first, span);
  CycleRecord& record = element.spans[span];
  const CycleRecord& head = ring.records[members.cycles[0]];
  int16_t hi = head.sMax;
  int16_t lo = head.sMin;
  int32_t meanSum = 0;
  for (int32_t i = 0; i < members.count; ++i) {
    const CycleRecord& member = ring.records[members.cycles[i]];
    hi = std::max(hi, member.sMax);
    lo = std::min(lo, member.sMin);
    meanSum += member.MeanVal;
  }
  record.sMax = hi;
  record.sMin = lo;
  record.StartIndex = head.StartIndex;
  record.EndIndex = ring.records[members.cycles[members.count - 1]].EndIndex;
  record.MeanVal = static_cast<int16_t>(meanSum / members.count);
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
  const SpanMembers members(cycle, first, span);
  CycleRecord& record = element.spans[span];
  SpanKey key;
  key.members = members.count;
  for (int32_t i = 0; i < members.count; ++i) {
    const CycleRecord& m = ring.records[members.cycles[i]];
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
  const SpanMembers members(cycle, first, span);
  const int32_t thr = record.pExtremes[ComparisonElement::kFirstLevel].threshold;
  ExtremeLevel& level7 = record.pExtremes[kJoinedLevel];

  {
    JoinedList joined(level7);
    const CycleRecord* member = &ring.records[members.cycles[0]];
    int32_t level = sourceLevel(*member, thr);
    level7.startingup = member->pExtremes[level].startingup;
    level7.ExtremeVals[0] = member->pExtremes[level].ExtremeVals[0];
    level7.ExtremeIdx[0] = member->pExtremes[level].ExtremeIdx[0];
    for (int32_t i = 0; i < members.count; ++i) {
      const ExtremeLevel& source = member->pExtremes[level];
      level7.ExtremeVals[1] = source.ExtremeVals[1];
      level7.ExtremeIdx[1] = source.ExtremeIdx[1];
      const bool last = i == members.count - 1;
      joined.appendRun(source, i == 0 ? 0 : 2, last ? source.sCount : source.sCount - 1);
      if (last) break;

      const CycleRecord* next = &ring.records[members.cycles[i + 1]];
      const int32_t nextLevel = sourceLevel(*next, thr);
      int32_t ticks[3];
      ExtremeFinder::joinAcrossSimple(source, next->pExtremes[nextLevel], 0, ticks);
      for (int32_t p : ticks) {
        if (p < 0) continue;
        // Before anything was appended, the opposite turning point ahead of the first extreme.
        const int32_t previous = joined.count() > 0 ? joined.lastTick() : level7.ExtremeIdx[0];
        joined.append(p, samples.getSample(p), previous + 1, p - 1, previous, p);
      }
      member = next;
      level = nextLevel;
    }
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
