// The post-pass: gap entries after segments, the burst watch with its time-out, and the burst
// amplitude histogram.
#include <gtest/gtest.h>

#include "engine/core/3_segmentation/segment_marks.h"
#include "engine/core/3_segmentation/tests/segment_list_fixture.h"

namespace {

using PostPassTest = SegmentListTest;

TEST_F(PostPassTest, GapsBetweenSegmentsByKind) {
  struct Case {
    int32_t kind;
    bool inBurst;
    int32_t nextFrom;
    bool gap;
  };
  const Case cases[] = {
      {S_VERB, false, 53, true},  {S_VERB, false, 51, false},  // adjacent: no gap
      {O_VERB, true, 53, false},  {PRE_VCONST, true, 53, false},
      {O_VERB_DURING_BURST, true, 53, true}, {O_VERB_DURING_BURST, false, 53, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.kind << " " << k.inBurst << " " << k.nextFrom);
    open(quietTone());
    v->bInBurst = k.inBurst;
    addEntry(k.kind, 40, 50);
    addEntry(O_VERB, k.nextFrom, 60);
    v->watchIndex = -1;
    v->bWatchArmed = 1;  // armed before any entry: the walk still starts at the first one
    v->postPass();
    ASSERT_EQ(v->segmentCount, k.gap ? 3 : 2);
    EXPECT_EQ(v->psSegments[v->segmentCount - 1].fromCycle, k.nextFrom);
    if (!k.gap) continue;
    const VerbSegment& gap = v->psSegments[1];
    EXPECT_EQ(gap.kind, POST_VCONST);
    EXPECT_EQ(gap.fromCycle, 51);
    EXPECT_EQ(gap.toCycle, 52);
    EXPECT_EQ(gap.fromIdx, 32 * 51);
    EXPECT_EQ(gap.toIdx, 32 * 53 - 1);
    EXPECT_EQ(record(51).abMarks[kMarkInSegment] + record(52).abMarks[kMarkInSegment], 2);
    EXPECT_EQ(record(53).abMarks[kMarkInSegment], 0);
  }
}

TEST_F(PostPassTest, GapEntriesReachTheOutputCycleAndGrowOnlyInABurst) {
  v->bOutputReady = 1;
  v->outputToCycle = 60;
  v->frameToCycle = 66;
  v->lastSelfToIdx = record(66).EndIndex - 100;
  addEntry(S_VERB, 40, 50);
  v->postPass();
  ASSERT_EQ(v->segmentCount, 2);
  EXPECT_EQ(v->psSegments[1].kind, POST_VCONST);
  EXPECT_EQ(v->psSegments[1].fromCycle, 51);
  EXPECT_EQ(v->psSegments[1].toCycle, 60);
  EXPECT_EQ(v->watchIndex, 1);

  v->outputToCycle = 61;
  v->frameToCycle = 67;
  v->postPass();
  EXPECT_EQ(v->psSegments[1].toCycle, 60) << "no burst";

  v->bInBurst = 1;
  v->outputToCycle = 62;
  v->frameToCycle = 68;
  v->postPass();
  EXPECT_EQ(v->psSegments[1].toCycle, 62);
  EXPECT_EQ(v->psSegments[1].toIdx, 32 * 63 - 1);
  EXPECT_EQ(record(62).abMarks[kMarkInSegment], 1);
  EXPECT_EQ(v->segmentCount, 2);

  // A gap entry before a later segment extends up to it.
  addEntry(O_VERB, 70, 80);
  v->postPass();
  EXPECT_EQ(v->psSegments[1].toCycle, 69);
}

TEST_F(PostPassTest, AGapInAFullListPushesOutTheOldest) {
  for (int32_t i = 0; i < VerbSegmentation::kMaxSegments; ++i) {
    addEntry(i == 60 ? S_VERB : O_VERB, 3 * i, 3 * i);  // one cycle, two cycles apart
  }
  v->watchIndex = 59;
  v->bWatchArmed = 1;
  v->postPass();
  EXPECT_EQ(v->segmentCount, VerbSegmentation::kMaxSegments);
  EXPECT_EQ(v->psSegments[0].fromCycle, 3);
  EXPECT_EQ(v->psSegments[59].kind, S_VERB);
  EXPECT_EQ(v->psSegments[60].kind, POST_VCONST);
  EXPECT_EQ(v->psSegments[60].fromCycle, 181);
  EXPECT_EQ(v->psSegments[60].toCycle, 182);
  EXPECT_EQ(v->psSegments[61].fromCycle, 183);
}

TEST_F(PostPassTest, BurstEndsOnTheTimeOutOrWhenTheWatchDisarms) {
  struct Case {
    int32_t sinceSelf;  // ticks from the end of the last self segment to the frame's last tick
    int32_t watchedTo;  // last cycle of the watched entry
    bool ends;
  };
  // The frame ends with cycle 499; 363 cycles back is cycle 136.
  const Case cases[] = {{18017, 200, false}, {18018, 200, true}, {100, 136, false},
                        {100, 135, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.sinceSelf << " " << k.watchedTo);
    open(quietTone());
    v->frameToCycle = 499;
    v->lastSelfToIdx = record(499).EndIndex - k.sinceSelf;
    addEntry(O_VERB, k.watchedTo - 5, k.watchedTo);
    v->postPass();  // arms the watch on the new entry
    ASSERT_TRUE(v->bWatchArmed);
    v->bInBurst = 1;
    v->iMaxAmplitudeOfGoodVerbsInBurst = 10000;
    tracker->iState = SegmentTracker::kConfirmed;
    v->postPass();
    EXPECT_EQ(v->bInBurst, !k.ends);
    EXPECT_EQ(tracker->isConfirmed(), !k.ends);
    EXPECT_EQ(v->burstCount, k.ends ? 1 : 0);
  }

  // A burst that ends unconfirmed leaves the statistics alone.
  open(quietTone());
  v->frameToCycle = 499;
  addEntry(O_VERB, 100, 110);
  v->postPass();
  v->bInBurst = 1;
  tracker->iState = SegmentTracker::kChecking;
  v->postPass();
  EXPECT_FALSE(v->bInBurst);
  EXPECT_EQ(tracker->iState, SegmentTracker::kIdle);
  EXPECT_EQ(v->burstCount, 0);
}

TEST_F(PostPassTest, BurstHistogram) {
  struct Case {
    int32_t amplitude;
    int32_t bin;
  };
  const Case cases[] = {{10000, 15}, {64616, 99}, {64615, 98}, {100000, 99}, {-5000, 0}, {327, 0},
                        {328, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.amplitude);
    v->reset();
    v->iMaxAmplitudeOfGoodVerbsInBurst = k.amplitude;
    v->updateBurstHistogram();
    EXPECT_EQ(v->burstHistogram[k.bin], 1);
    EXPECT_EQ(v->burstCount, 1);
    EXPECT_EQ(v->iMaxAmplitudeOfLastBurst, k.amplitude);
    EXPECT_EQ(v->iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence, k.bin * 65024 / 99);
  }
  v->reset();
  v->iMaxAmplitudeOfGoodVerbsInBurst = 10000;
  v->updateBurstHistogram();
  EXPECT_EQ(v->iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence, 9852);

  // After ten bursts the reference comes from the second largest.
  v->reset();
  for (int32_t i = 1; i <= 10; ++i) {
    v->iMaxAmplitudeOfGoodVerbsInBurst = i * 5000;  // bins 8, 15, ... 76
    v->updateBurstHistogram();
  }
  EXPECT_EQ(v->iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence, 69 * 65024 / 99);
}

}  // namespace
