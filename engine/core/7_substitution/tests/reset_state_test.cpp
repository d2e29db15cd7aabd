// One source of reset values: after a channel has run, the reset of the frame processor leaves
// every record the substitution tests save and restore equal to a freshly built one.
#include <gtest/gtest.h>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/tone_detector.h"
#include "engine/core/3_segmentation/segment_tracker.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/6_output/frame_processor.h"
#include "engine/core/7_substitution/tests/sbt_channel.h"
#include "testsupport/signals.h"

TEST(ResetStateTest, ResetRecordsEqualFreshOnes) {
  ChannelContext& c = sbt::open(sbt::params(10));
  // Speech-like bursts with a key pressed in the middle: every record has left its start values.
  signals::Samples input = sbt::speechLike(3000);
  signals::append(input, signals::dtmf(8000, '7', 8000, 8000, 8 * 200));
  signals::append(input, sbt::speechLike(1000));
  for (size_t at = 0; at + 32 <= input.size(); at += 32) sbt::frame(c, input, at);
  ASSERT_STREQ(c.pCycleRing->szDtmfDigits, "7");
  ASSERT_NE(static_cast<const CycleRingState&>(*c.pCycleRing), CycleRingState{});

  ASSERT_FALSE(c.pFrameProcessor->reset(false));

  EXPECT_EQ(static_cast<const CycleRingState&>(*c.pCycleRing), CycleRingState{});
  EXPECT_EQ(static_cast<const FirstPassState&>(*c.pCycleRing), FirstPassState{});
  EXPECT_EQ(static_cast<const VerbSegmentationState&>(*c.pVerbSegmentation),
            VerbSegmentationState{});
  ToneDetector freshDetector;
  freshDetector.pContext = &c;
  EXPECT_TRUE(*c.pToneDetector == freshDetector);
  FrameProcessor freshProcessor;
  freshProcessor.pContext = &c;
  EXPECT_TRUE(*c.pFrameProcessor == freshProcessor);
  // The tracker's reset touches only its state: its counters run on across resets.
  EXPECT_EQ(c.pSegmentTracker->iState, SegmentTracker::kIdle);
  channelTerminate(0);
}
