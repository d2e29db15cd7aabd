// Comparison elements: span records over 2 to 4 cycles on either side of a cycle boundary, their
// turning points joined from the member cycles, and reuse while the cycle stays the same.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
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
