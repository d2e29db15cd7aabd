// The segment tracker's outcome handlers, confirmation limits and hold level.
#include <gtest/gtest.h>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/3_segmentation/segment_tracker.h"
#include "engine/core/3_segmentation/verb_segment.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"
#include "engine/separation/6_profile/speaker_profile_state.h"

namespace {

class SegmentTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
    ChannelParams p = settings::segmentation(8000);
    p.bRegistration = 1;  // no schemas needed: a qualifying window confirms
    ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
    tracker = mainChannels[0].pSegmentTracker;
    segment = new VerbSegment;
  }
  void TearDown() override {
    delete segment;
    channelTerminate(0);
  }

  // A self segment around the registration's centre 56 with n matches, none revoked.
  void prepare(int32_t n) {
    *segment = VerbSegment{};
    segment->fromIdx = 1000;
    segment->toIdx = 2000;
    segment->MaxAmp = 3000;
    segment->matchCount = n;
    segment->windowCount = 1;
    segment->windows[0] = {60, 50, 0, 0};
  }

  SegmentTracker* tracker = nullptr;
  VerbSegment* segment = nullptr;
};

TEST_F(SegmentTrackerTest, OtherVoicesByStateAndMisses) {
  int32_t kind = -1;
  EXPECT_FALSE(tracker->onOtherSegmentStarted(kind, *segment, 0));
  EXPECT_EQ(kind, O_VERB) << "state 0 always gives a plain other voice";

  tracker->iState = SegmentTracker::kConfirmed;
  tracker->iMissCount = 9;
  EXPECT_TRUE(tracker->onOtherSegmentContinued(kind, *segment, 0));
  EXPECT_EQ(kind, O_VERB_DURING_BURST);
  tracker->iMissCount = 10;
  EXPECT_FALSE(tracker->onOtherSegmentStarted(kind, *segment, 0));
  EXPECT_EQ(tracker->iState, SegmentTracker::kIdle);

  tracker->iState = SegmentTracker::kChecking;
  tracker->iMissCount = 6;
  EXPECT_FALSE(tracker->onOtherSegmentStarted(kind, *segment, 0));
  EXPECT_EQ(kind, O_VERB);
}

TEST_F(SegmentTrackerTest, ConfirmationNeedsEnoughMatchesBeforeDividing) {
  // The noise test needs ring contents; with the strong schema match it is skipped.
  mainChannels[0].pSbtTester = nullptr;
  int32_t kind = -1;
  prepare(0);
  EXPECT_TRUE(tracker->onSelfSegmentStarted(kind, *segment, 0)) << "no matches: no division by zero";
  EXPECT_EQ(segment->Good, 0);
  EXPECT_EQ(tracker->iState, SegmentTracker::kChecking);
  EXPECT_EQ(tracker->iMissCount, 1);
  EXPECT_EQ(tracker->iLastGoodIndex, -18017);

  // An already passed window test leads straight to the schema step.
  prepare(5);
  segment->bWindowOk = 1;
  EXPECT_TRUE(tracker->onSelfSegmentStarted(kind, *segment, 0));
  EXPECT_EQ(kind, S_VERB);
  EXPECT_EQ(segment->Good, 1);
  EXPECT_TRUE(tracker->isConfirmed()) << "the first accepted segment confirms";
  EXPECT_EQ(tracker->iLastGoodIndex, 2000);
  EXPECT_EQ(mainChannels[0].pVerbSegmentation->iMaxAmplitudeOfGoodVerbsInBurst, 3000);
}

TEST_F(SegmentTrackerTest, ContinuedSegmentOutsideTheRange) {
  int32_t kind = -1;
  prepare(2);
  segment->windows[0] = {300, 290, 0, 0};  // 56 ± 4·44 reaches 232
  EXPECT_TRUE(tracker->onSelfSegmentContinued(kind, *segment, 0));
  EXPECT_EQ(kind, O_VERB_DURING_BURST);
  segment->windows[0] = {240, 232, 0, 0};
  EXPECT_TRUE(tracker->onSelfSegmentContinued(kind, *segment, 0));
  EXPECT_EQ(kind, S_VERB);
}

TEST_F(SegmentTrackerTest, HoldLevel) {
  ChannelContext& c = mainChannels[0];
  tracker->iLastGoodIndex = 10000;
  struct Case {
    uint16_t rate;
    int16_t decay;
    int16_t minGain;
    int32_t now;
    int32_t expected;
  };
  const Case cases[] = {
      {1, 26, 26, 1999, 26},           // a step before the last good segment: the floor, no decay
      {1, 26, -5, 1999, 0},            // a floor at or below 0 gives 0
      {1, 26, 0, 10000 + 8000, 102},   // one step of 8,000 ticks
      {1, 26, 0, 10000 + 40000, 0},    // never below 0
      {0, 26, 0, 10000 + 8000, 102},   // a rate of 0 counts as 1
      {9000, 1, 0, 10000 + 100, 28},   // above 8,000 steps per second: one tick a step
      {1, 128, 128, 10000 + 800000, 128},
      {9000, 32767, 0, 2000000000, 0},  // the decay product needs 64 bits
  };
  for (const Case& k : cases) {
    c.sHoldRate = k.rate;
    c.sHoldDecay = k.decay;
    c.sMinGain = k.minGain;
    EXPECT_EQ(tracker->getHoldLevel(k.now), k.expected) << k.rate << " " << k.now;
  }
}

}  // namespace
