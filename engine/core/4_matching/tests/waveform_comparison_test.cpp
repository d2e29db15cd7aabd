// Virtual extremes at a cut, on a triangle wave in the sample ring: minimum -1000 at tick 10,
// maximum 1000 at tick 30, minimum -1000 at tick 50, slopes of 100 per tick.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/tests/channel_feed.h"
#include "testsupport/signals.h"

namespace {

class VirtualExtremeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel = &feed::openChannel(feed::params(8000));
    channel->bDcAverage = 0;
    v = channel->pVerbSegmentation;
    signals::Samples x(128);
    for (int32_t t = 0; t < 128; ++t) {
      const int32_t phase = (t + 30) % 40;  // 0 at each minimum
      x[static_cast<size_t>(t)] =
          static_cast<int16_t>(phase <= 20 ? -1000 + 100 * phase : 1000 - 100 * (phase - 20));
    }
    feed::samples(*channel, x);
    level.threshold = 500;
    level.startingup = 1;  // extreme 0 is a minimum
    level.sCount = 3;
    level.toidx = toidx;
    level.fthresh = fthresh;
    level.lthresh = lthresh;
  }
  void TearDown() override { channelTerminate(0); }

  ChannelContext* channel = nullptr;
  VerbSegmentation* v = nullptr;
  int32_t toidx[3] = {10, 30, 50};
  int32_t fthresh[3] = {-1, 15, 35};
  int32_t lthresh[3] = {-1, 25, 45};
  ExtremeLevel level;
};

TEST_F(VirtualExtremeTest, AfterCut) {
  struct Case {
    int32_t t, p, w, threshold;
    int32_t wantP, wantW;
  };
  for (const Case& c : {
           Case{40, 42, 0, 500, 42, 0},    // the cut lies at or before the stored tick
           Case{40, 40, 0, 500, 40, 0},
           Case{28, 0, 0, 500, 30, 35},    // before extreme 1: extreme 1 itself with its window
           Case{40, 0, 0, 500, 40, 45},    // the largest sample from 40 on is at 40; 45 is 500 off
           Case{40, 0, 47, 500, 40, 47},   // the scan starts at the stored bound
           Case{40, 0, 7, 5000, 40, 7},    // nothing departs by the threshold: the bound stays
       }) {
    SCOPED_TRACE(testing::Message() << "cut " << c.t << " stored " << c.p << "," << c.w);
    level.threshold = c.threshold;
    int32_t p = c.p, w = c.w;
    v->virtualExtremeAfterCut(level, 2, c.t, p, w);
    EXPECT_EQ(p, c.wantP);
    EXPECT_EQ(w, c.wantW);
  }
}

TEST_F(VirtualExtremeTest, BeforeCut) {
  struct Case {
    int32_t t, p, w, threshold;
    int32_t wantP, wantW;
  };
  for (const Case& c : {
           Case{20, 18, 99, 500, 18, 99},    // the cut lies at or after the stored tick
           Case{31, 99, 99, 500, 30, 25},    // after extreme 1: extreme 1 itself with its window
           Case{20, 99, 99, 500, 20, 15},    // the largest sample up to 20 is at 20; 15 is 500 off
           Case{20, 99, 13, 500, 20, 13},    // the scan starts at the stored bound
           Case{20, 99, 77, 5000, 20, 77},   // nothing departs by the threshold: the bound stays
       }) {
    SCOPED_TRACE(testing::Message() << "cut " << c.t << " stored " << c.p << "," << c.w);
    level.threshold = c.threshold;
    int32_t p = c.p, w = c.w;
    v->virtualExtremeBeforeCut(level, 1, c.t, p, w);
    EXPECT_EQ(p, c.wantP);
    EXPECT_EQ(w, c.wantW);
  }
}

TEST_F(VirtualExtremeTest, BeforeCutWithAnUnsetWindowStopsAfterThePreviousExtreme) {
  fthresh[1] = -1;
  int32_t p = 99, w = 99;
  v->virtualExtremeBeforeCut(level, 1, 20, p, w);
  EXPECT_EQ(p, 20);
  EXPECT_EQ(w, 15);
}

}  // namespace

namespace {

// The direction pre-check on hand-built levels in span 1 of both sides. The search side's levels
// 9 and 7 hold a minimum at tick 10 and a maximum at tick 30 (window 15..25); levels 8 and 6 are
// empty, so only the first pair decides. The reference side's levels hold one turning point each,
// of the direction the case gives them.
class DirectionPreCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel = &feed::openChannel(feed::params(8000));
    v = channel->pVerbSegmentation;
    for (int32_t level : {7, 9}) {
      ExtremeLevel& q = searchLevels[level];
      q.startingup = 1;  // extreme 0 is a minimum, extreme 1 a maximum
      q.sCount = 2;
      q.toidx = toidx;
      q.fthresh = fthresh;
      q.lthresh = lthresh;
    }
    for (int32_t level = 6; level <= 9; ++level) {
      referenceLevels[level].sCount = 1;
      referenceLevels[level].toidx = referenceTick;
    }
    searchSide.spans[0].pExtremes = searchLevels;
    referenceSide.spans[0].pExtremes = referenceLevels;
  }
  void TearDown() override { channelTerminate(0); }

  // Whether the pre-check jumps at d, and to which length; T is 100 going up, 0 going down.
  bool jumps(bool goingDown, int32_t d, uint8_t referenceStartingUp, int32_t& length) {
    for (ExtremeLevel& level : referenceLevels) level.startingup = referenceStartingUp;
    v->pEarlierElement = goingDown ? &referenceSide : &searchSide;
    v->pLaterElement = goingDown ? &searchSide : &referenceSide;
    v->prepareDirectionChecks();
    length = -1;
    return goingDown ? v->directionJumpDown(1, 1, d, 0, length)
                     : v->directionJumpUp(1, 1, d, 100, length);
  }

  ChannelContext* channel = nullptr;
  VerbSegmentation* v = nullptr;
  int32_t toidx[2] = {10, 30};
  int32_t fthresh[2] = {-1, 15};
  int32_t lthresh[2] = {-1, 25};
  int32_t referenceTick[1] = {0};
  // A longer pair of search levels for sweeps: level 7's six turning points, level 9's four.
  // Level 7's window before the turning point at 90 ends after level 9's.
  int32_t ticks7[6] = {10, 30, 50, 70, 90, 110};
  int32_t starts7[6] = {-1, 15, 35, 55, 75, 95};
  int32_t ends7[6] = {-1, 25, 45, 65, 88, 105};
  int32_t ticks9[4] = {10, 30, 90, 110};
  int32_t starts9[4] = {-1, 15, 75, 95};
  int32_t ends9[4] = {-1, 25, 85, 105};
  ExtremeLevel searchLevels[10];
  ExtremeLevel referenceLevels[10];
  ComparisonElement searchSide;
  ComparisonElement referenceSide;
};

TEST_F(DirectionPreCheckTest, JumpsOnlyWhileTheMaximumsWindowIsAheadOfTheCut) {
  // Going up the reference levels disagree with the maximum when they start going down
  // (startingup 0); going down when their last turning point is a minimum (startingup 1).
  struct Case {
    bool goingDown;
    int32_t d;
    uint8_t referenceStartingUp;
    bool wantJump;
    int32_t wantLength;
  };
  for (const Case& c : {
           Case{false, 25, 0, true, 75},   // the window's end is the cut itself: still ahead
           Case{false, 26, 0, false, -1},  // the cut has passed the window's end
           Case{false, 25, 1, false, -1},  // the reference starts going up: it agrees
           Case{true, 15, 1, true, 15},    // the window's start is the cut itself
           Case{true, 14, 1, false, -1},   // the cut lies before the window's start
           Case{true, 15, 0, false, -1},   // the reference ends on a maximum: it agrees
       }) {
    SCOPED_TRACE(testing::Message() << (c.goingDown ? "down" : "up") << " d " << c.d);
    int32_t length = 0;
    EXPECT_EQ(jumps(c.goingDown, c.d, c.referenceStartingUp, length), c.wantJump);
    EXPECT_EQ(length, c.wantLength);
  }
}

// One comparison asks at d rising going up (falling going down) and carries its lookups from one
// d to the next; every answer must be the one a fresh check gives, and going up a fresh check
// must not jump anywhere within the quiet stretch the last answer gave. Level 7 holds six
// turning points, level 9 four of them; the reference levels start going down and end on a
// minimum, so the maximums disagree going up and the minimums going down.
TEST_F(DirectionPreCheckTest, CarriedLookupsAnswerLikeFreshChecks) {
  auto set = [](ExtremeLevel& level, int16_t count, int32_t* ticks, int32_t* starts, int32_t* ends) {
    level.sCount = count;
    level.toidx = ticks;
    level.fthresh = starts;
    level.lthresh = ends;
  };
  set(searchLevels[7], 6, ticks7, starts7, ends7);
  set(searchLevels[9], 4, ticks9, starts9, ends9);
  for (const bool goingDown : {false, true}) {
    for (ExtremeLevel& level : referenceLevels) level.startingup = goingDown ? 1 : 0;
    v->pEarlierElement = goingDown ? &referenceSide : &searchSide;
    v->pLaterElement = goingDown ? &searchSide : &referenceSide;
    int32_t jumpsSeen = 0;
    int32_t quietSteps = 0;
    int32_t quiet = INT32_MIN;
    v->prepareDirectionChecks();
    for (int32_t step = 0; step <= 130; ++step) {
      const int32_t d = goingDown ? 125 - step : step - 5;
      const int32_t T = goingDown ? 0 : 130;
      SCOPED_TRACE(testing::Message() << (goingDown ? "down" : "up") << " d " << d);
      int32_t carried = -1;
      const bool withinQuiet = d <= quiet;
      quietSteps += withinQuiet ? 1 : 0;
      const bool carriedJump = goingDown ? v->directionJumpDown(1, 1, d, T, carried)
                                         : v->directionJumpUp(1, 1, d, T, carried, &quiet);
      const ComparisonScratch kept = v->comparisonScratch;
      v->prepareDirectionChecks();
      int32_t fresh = -1;
      const bool freshJump = goingDown ? v->directionJumpDown(1, 1, d, T, fresh)
                                       : v->directionJumpUp(1, 1, d, T, fresh);
      v->comparisonScratch = kept;
      EXPECT_EQ(carriedJump, freshJump);
      EXPECT_EQ(carried, fresh);
      if (withinQuiet) {
        EXPECT_FALSE(freshJump);
      }
      jumpsSeen += freshJump ? 1 : 0;
    }
    // The sweep passes both answers, and going up through quiet stretches.
    EXPECT_GT(jumpsSeen, 0);
    EXPECT_LT(jumpsSeen, 131);
    if (!goingDown) {
      EXPECT_GT(quietSteps, 0);
    }
  }
}

}  // namespace
