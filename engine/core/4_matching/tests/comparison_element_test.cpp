// Comparison elements: span records over 2 to 4 cycles on either side of a cycle boundary, their
// turning points joined from the member cycles, and reuse while the cycle stays the same.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/extreme_finder.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/4_matching/comparison_element.h"
#include "engine/core/tests/channel_feed.h"
#include "engine/engine.h"
#include "testsupport/signals.h"

namespace {

class ComparisonElementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel = &feed::openChannel(feed::params(8000));
    channel->bDcAverage = 0;
    v = channel->pVerbSegmentation;
  }
  void TearDown() override { channelTerminate(0); }

  ChannelContext* channel = nullptr;
  VerbSegmentation* v = nullptr;
};

// Cycle i is a square wave of peak-to-peak 2 x (100 + 100 i) around 10 i: both its maximum and
// its magnitude of the minimum grow with i.
signals::Samples growingCycles(int32_t cycles) {
  signals::Samples x;
  for (int32_t i = 0; i < cycles; ++i) {
    const int32_t a = 100 + 100 * i;
    signals::append(x, signals::pulses(32, 16, 10 * i + a, 10 * i - a, 32));
  }
  return x;
}

// The plain form of a span's levels: the members' lists joined one extreme at a time, each
// append checking for room, then levels 6..9 built from the joined list.
void buildPlainSpanLevels(ChannelContext& channel, const CycleRecord& span,
                          const std::vector<int32_t>& members, ExtremeLevel* levels) {
  const CycleRing& ring = *channel.pCycleRing;
  for (int32_t l = 6; l < kLevelsPerSlot; ++l) levels[l].threshold = span.pExtremes[l].threshold;
  const int32_t thr = levels[6].threshold;
  const auto sourceOf = [&](int32_t c) -> const ExtremeLevel& {
    const ExtremeLevel* slot = ring.records[c].pExtremes;
    int32_t level = 6;
    while (level + 1 < kLevelsPerSlot && slot[level + 1].threshold <= thr) ++level;
    return slot[level];
  };
  ExtremeLevel& joined = levels[7];
  joined.sCount = 0;
  const auto append = [&](int32_t tick, int32_t value, int32_t f, int32_t l, int32_t e,
                          int32_t t) {
    const int32_t n = joined.sCount;
    if (n >= joined.iCapacity) return;
    joined.toidx[n] = tick;
    joined.lval[n] = static_cast<int16_t>(value);
    joined.fthresh[n] = f;
    joined.lthresh[n] = l;
    joined.efi[n] = e;
    joined.eti[n] = t;
    joined.sCount = static_cast<int16_t>(n + 1);
  };
  const ExtremeLevel& head = sourceOf(members[0]);
  joined.startingup = head.startingup;
  joined.ExtremeVals[0] = head.ExtremeVals[0];
  joined.ExtremeIdx[0] = head.ExtremeIdx[0];
  for (size_t i = 0; i < members.size(); ++i) {
    const ExtremeLevel& source = sourceOf(members[i]);
    joined.ExtremeVals[1] = source.ExtremeVals[1];
    joined.ExtremeIdx[1] = source.ExtremeIdx[1];
    const bool last = i + 1 == members.size();
    for (int32_t k = i == 0 ? 0 : 2; k < (last ? source.sCount : source.sCount - 1); ++k) {
      append(source.toidx[k], source.lval[k], source.fthresh[k], source.lthresh[k],
             source.efi[k], source.eti[k]);
    }
    if (last) break;
    int32_t ticks[3];
    ExtremeFinder::joinAcrossSimple(source, sourceOf(members[i + 1]), 0, ticks);
    for (int32_t p : ticks) {
      if (p < 0) continue;
      const int32_t previous =
          joined.sCount > 0 ? joined.toidx[joined.sCount - 1] : joined.ExtremeIdx[0];
      append(p, channel.pSampleRing->getSample(p), previous + 1, p - 1, previous, p);
    }
  }
  channel.pExtremeFinder->buildLevels(nullptr, 0, span.StartIndex, span.EndIndex, 6, 7,
                                      kLevelsPerSlot, levels, span.Amp);
}

}  // namespace

TEST_F(ComparisonElementTest, SpanRecordsCoverTheCyclesOnTheirSide) {
  feed::samples(*channel, growingCycles(16));
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "earlier side" : "later side");
    const ComparisonElement& e = v->prepareComparisonElement(first, 6);
    EXPECT_EQ(e.CycleIndex, 6u);
    EXPECT_EQ(e.iStartTime, 6u * 32);
    EXPECT_EQ(e.First, first ? 1 : 0);
    EXPECT_EQ(e.MinFluctuationCalculated, 6);
    EXPECT_EQ(e.pBoundaryCycle, &channel->pCycleRing->records[first ? 9 : 6]);
    for (int32_t k = 1; k <= 3; ++k) {
      SCOPED_TRACE(k);
      const CycleRecord& span = *e.apSpans[k - 1];
      // Members: 9 - k .. 9 on the earlier side, 6 .. 6 + k on the later side.
      const int32_t lo = first ? 9 - k : 6;
      const int32_t hi = first ? 9 : 6 + k;
      EXPECT_EQ(span.StartIndex, lo * 32);
      EXPECT_EQ(span.EndIndex, hi * 32 + 31);
      EXPECT_EQ(span.sMax, 10 * hi + 100 + 100 * hi);
      EXPECT_EQ(span.sMin, 10 * hi - 100 - 100 * hi);  // minima fall as the cycles grow
      EXPECT_EQ(span.Amp, span.sMax - span.sMin);
      EXPECT_EQ(span.usAmpStep, span.Amp / 49);
      int32_t meanSum = 0;
      for (int32_t c = lo; c <= hi; ++c) {
        meanSum += channel->pCycleRing->records[c].MeanVal;
      }
      EXPECT_EQ(span.MeanVal, meanSum / (k + 1));
      for (int32_t level = 6; level <= 9; ++level) {
        EXPECT_EQ(span.pExtremes[level].threshold, span.Amp * (level * 10) / 100);
      }
    }
  }
}

TEST_F(ComparisonElementTest, LevelsJoinTheMembersTurningPoints) {
  // A steady 500 Hz sine: two maxima and two minima per cycle. The span's level-6 threshold is
  // that of every member, below their level 7, so each member gives its level-6 list; the span's
  // level 6 then holds every peak and trough from its first cycle to its last.
  feed::samples(*channel, signals::sine(8000, 500.0, 2000, 32 * 16));
  const ComparisonElement& e = v->prepareComparisonElement(false, 4);
  const CycleRecord& span = e.spans[2];  // cycles 4..7
  const ExtremeLevel& level6 = span.pExtremes[6];
  std::vector<int32_t> ticks(level6.toidx, level6.toidx + level6.sCount);
  std::vector<int32_t> expected;
  for (int32_t t = 4 * 32 + 4; t <= 7 * 32 + 31; t += 8) expected.push_back(t);
  EXPECT_EQ(ticks, expected);
  for (int32_t i = 0; i < level6.sCount; ++i) {
    EXPECT_EQ(level6.lval[i], i % 2 == 0 ? 2000 : -2000) << i;
  }
  // The coarser levels are built from it with their own thresholds.
  EXPECT_EQ(span.pExtremes[9].sCount, level6.sCount);
}

TEST_F(ComparisonElementTest, AnElementIsReusedUntilItsCycleIsRewritten) {
  feed::samples(*channel, growingCycles(16));
  ComparisonElement& e = v->prepareComparisonElement(false, 5);
  e.spans[0].sMax = 12345;  // a mark that a rebuild would overwrite
  EXPECT_EQ(&v->prepareComparisonElement(false, 5), &e);
  EXPECT_EQ(e.spans[0].sMax, 12345) << "same cycle, same time: nothing rebuilt";

  v->prepareComparisonElement(false, 6);
  EXPECT_NE(e.spans[0].sMax, 12345) << "another cycle";

  // After a whole pass of the ring, cycle 6 holds new samples with a new start time.
  v->prepareComparisonElement(false, 6);
  e.spans[0].sMax = 12345;
  feed::samples(*channel, signals::sine(8000, 500.0, 700, 32 * CycleRing::kCycles));
  ASSERT_TRUE(channel->pCycleRing->isInWindow(6));
  v->prepareComparisonElement(false, 6);
  EXPECT_EQ(e.iStartTime, static_cast<uint32_t>((CycleRing::kCycles + 6) * 32));
  EXPECT_EQ(e.spans[0].sMax, 700);
}

// Spans whose members hold full lists (a tick-by-tick alternation fills a cycle's 32 places on
// every level, so four of them fill the joined list to its last place), a few extremes, flat
// stretches and noise: the span levels are those of the plain form on each side of every cycle.
TEST_F(ComparisonElementTest, SpanLevelsMatchThePlainJoinOnHardSpans) {
  signals::Samples x;
  const struct {
    int32_t cycles;
    signals::Samples (*make)(int32_t ticks);
  } stretches[] = {
      {5, [](int32_t n) { return signals::pulses(2, 1, 3000, -3000, n); }},
      {3, [](int32_t n) { return signals::sine(8000, 500.0, 2000, n); }},
      {2, [](int32_t n) { return signals::silence(n); }},
      {4, [](int32_t n) { return signals::noise(7, 5000, n); }},
      {2, [](int32_t n) { return signals::pulses(2, 1, 100, -20000, n); }},
      {3, [](int32_t n) { return signals::mix(signals::sine(8000, 300.0, 6000, n),
                                              signals::noise(3, 800, n)); }},
      {5, [](int32_t n) { return signals::pulses(2, 1, 32767, -32768, n); }},
  };
  for (const auto& stretch : stretches) signals::append(x, stretch.make(32 * stretch.cycles));
  signals::append(x, signals::silence(32 * 8));
  feed::samples(*channel, x);

  CycleRecord plain;
  ExtremeLevel levels[kLevelsPerSlot];
  plain.pExtremes = levels;
  for (int32_t l = 6; l < kLevelsPerSlot; ++l) {
    ASSERT_FALSE(ExtremeFinder::allocLevel(levels[l], ComparisonElement::kLevelCapacity));
  }
  bool fullList = false;
  for (int32_t cycle = 0; cycle + 4 <= 24; ++cycle) {
    for (bool first : {true, false}) {
      const ComparisonElement& e = v->prepareComparisonElement(first, cycle);
      for (int32_t k = 0; k < ComparisonElement::kSpans; ++k) {
        SCOPED_TRACE(::testing::Message() << "cycle " << cycle << (first ? " earlier" : " later")
                                          << " span " << k);
        std::vector<int32_t> members;
        for (int32_t i = 0; i < k + 2; ++i) members.push_back(first ? cycle + 2 - k + i : cycle + i);
        const CycleRecord& span = e.spans[k];
        buildPlainSpanLevels(*channel, span, members, levels);
        fullList = fullList || levels[7].sCount == ComparisonElement::kLevelCapacity;
        for (int32_t l = 6; l < kLevelsPerSlot; ++l) {
          const ExtremeLevel& a = span.pExtremes[l];
          const ExtremeLevel& b = levels[l];
          ASSERT_EQ(a.sCount, b.sCount) << "level " << l;
          EXPECT_EQ(a.startingup, b.startingup);
          EXPECT_EQ(a.ExtremeIdx[0], b.ExtremeIdx[0]);
          EXPECT_EQ(a.ExtremeIdx[1], b.ExtremeIdx[1]);
          EXPECT_EQ(a.ExtremeVals[0], b.ExtremeVals[0]);
          EXPECT_EQ(a.ExtremeVals[1], b.ExtremeVals[1]);
          for (int32_t i = 0; i < a.sCount; ++i) {
            ASSERT_TRUE(a.toidx[i] == b.toidx[i] && a.lval[i] == b.lval[i] &&
                        a.fthresh[i] == b.fthresh[i] && a.lthresh[i] == b.lthresh[i] &&
                        a.efi[i] == b.efi[i] && a.eti[i] == b.eti[i] && a.up[i] == b.up[i] &&
                        a.flow[i] == b.flow[i] && a.tlow[i] == b.tlow[i])
                << "level " << l << " extreme " << i;
          }
        }
      }
    }
  }
  EXPECT_TRUE(fullList) << "no span filled its joined list";
  for (ExtremeLevel& l : levels) ExtremeFinder::freeLevel(l);
}
