// Virtual extremes at a cut, on a triangle wave in the sample ring: minimum -1000 at tick 10,
// maximum 1000 at tick 30, minimum -1000 at tick 50, slopes of 100 per tick.
#include <gtest/gtest.h>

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
