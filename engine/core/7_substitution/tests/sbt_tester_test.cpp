// The substitution tests' rules: test span by frame length, candidates by level, onset, score,
// the level test, and where no test may run.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/core/7_substitution/sbt_tester.h"
#include "engine/core/7_substitution/tests/sbt_channel.h"
#include "engine/engine.h"
#include "testsupport/signals.h"

namespace {

// Each test opens channel 0 through sbt::open; TearDown terminates channel 0 so the next test
// starts from a closed channel.
class SbtTesterTest : public ::testing::Test {
 protected:
  void TearDown() override { channelTerminate(0); }

  // Feeds the input frame by frame up to sample `until`.
  void feed(ChannelContext& c, const signals::Samples& s, size_t until) {
    // Only whole frames are fed, so a tail shorter than a frame is dropped: with 32-sample frames
    // and until = 8,000, 250 frames go in.
    for (size_t at = 0; at + static_cast<size_t>(c.iFrameSamples) <= until; at += c.iFrameSamples) {
      sbt::frame(c, s, at);
    }
  }
};

// The span is the largest multiple of the frame's cycles not above 10, with 32 ticks per cycle:
// 3-cycle frames give 9 cycles (288 ticks), 4 give 8, and 6 give 6.
TEST_F(SbtTesterTest, SpanIsTheLargestWholeNumberOfFramesUpToTenCycles) {
  const struct {
    int16_t frameCycles;
    int32_t span;
  } cases[] = {{1, 10}, {2, 10}, {3, 9}, {4, 8}, {5, 10}, {6, 6}, {7, 7}, {8, 8}};
  for (const auto& t : cases) {
    ChannelContext& c = sbt::open(sbt::params(1, t.frameCycles));
    ASSERT_NE(c.pSbtTester, nullptr);
    EXPECT_EQ(c.pSbtTester->iSpanCycles, t.span) << "frame cycles " << t.frameCycles;
    EXPECT_EQ(c.pSbtTester->iSpanTicks, 32 * t.span) << "frame cycles " << t.frameCycles;
  }
  // Frames longer than the longest span leave no span at all.
  ChannelContext& c = sbt::open(sbt::params(1));
  // An 11-cycle frame cannot fit in a 10-cycle span; reset recomputes the span from iFrameTicks,
  // so it must run after the change.
  c.iFrameTicks = 11 * 32;
  c.pSbtTester->reset();
  EXPECT_EQ(c.pSbtTester->iSpanCycles, 0);
  // Restores the one-cycle frame of 32 ticks that the channel was opened with.
  c.iFrameTicks = 32;
}

// The cases expect 3 candidates at levels 1 and 2, 6 from level 3 through 9, and 12 at level 10.
TEST_F(SbtTesterTest, CandidateCountFollowsTheLevel) {
  const struct {
    int32_t level;
    int32_t tests;
  } cases[] = {{1, 3}, {2, 3}, {3, 6}, {9, 6}, {10, 12}};
  const signals::Samples input = sbt::speechLike(1000);
  for (const auto& t : cases) {
    ChannelContext& c = sbt::open(sbt::params(t.level));
    feed(c, input, input.size());
    SbtTester& tester = *c.pSbtTester;
    // saveOriginal comes first because buildTests derives its candidates from savedInput, as the
    // next test checks.
    tester.saveOriginal();
    tester.buildTests();
    EXPECT_EQ(tester.testCount, t.tests) << "level " << t.level;
    EXPECT_EQ(tester.bBuildingTests, 0);
    for (int32_t i = 0; i < tester.testCount; ++i) {
      EXPECT_EQ(tester.testTable[i].sIndex, i);
      EXPECT_EQ(tester.testTable[i].iMarker, 1);
    }
  }
}

// Level 2: the saved input delayed by 8 and 16 ticks, then the reconstruction delayed by 8.
TEST_F(SbtTesterTest, LevelTwoBuildsTwoDelayedCopiesAndOneReconstruction) {
  ChannelContext& c = sbt::open(sbt::params(2));
  const signals::Samples input = sbt::speechLike(1200);
  feed(c, input, input.size());
  SbtTester& tester = *c.pSbtTester;
  tester.saveOriginal();
  tester.buildTests();
  ASSERT_EQ(tester.testCount, 3);
  const int32_t n = tester.iSpanTicks;
  // Test i copies sources[i] shifted later by shifts[i] ticks with zeros in front: at shift 8,
  // tick 10 holds source tick 2.
  const int32_t shifts[3] = {8, 16, 8};
  const int16_t* sources[3] = {tester.savedInput, tester.savedInput, tester.reconstruction};
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t t = 0; t < n; ++t) {
      const int16_t expected = t < shifts[i] ? 0 : sources[i][t - shifts[i]];
      ASSERT_EQ(tester.tests[i][t], expected) << "test " << i << " tick " << t;
    }
  }

}

// With a freshly initialised estimate nothing is suppressed: the last reconstruction of level 10 is
// the input of the n cycles that end h - 1 cycles before the newest, put back together by the
// overlapped windows.
TEST_F(SbtTesterTest, UnlearntReconstructionGivesTheInputBack) {
  ChannelContext& c = sbt::open(sbt::params(10));
  const signals::Samples input = sbt::speechLike(1400);
  feed(c, input, input.size());
  SbtTester& tester = *c.pSbtTester;
  tester.saveOriginal();
  tester.buildTests();
  ASSERT_EQ(tester.testCount, 12);
  const int32_t n = tester.iSpanTicks;
  for (int32_t t = 0; t < n; ++t) {
    // Test 9 is the reconstruction delayed by 8 ticks, zero before that.
    ASSERT_EQ(tester.tests[9][t], t < 8 ? 0 : tester.reconstruction[t - 8]) << "tick " << t;
  }
  // The reconstruction lags the saved span by iHistoryCycles - 1 cycles of 32 ticks, so the
  // reference input is read that far back from iSavedFirstTick.
  const int32_t lag = 32 * (c.pOutputStage->iHistoryCycles - 1);
  SampleRing& ring = *c.pSampleRing;
  double error = 0.0;
  double energy = 0.0;
  for (int32_t t = 0; t < n; ++t) {
    const double x = ring.getSample(tester.iSavedFirstTick - lag + t);
    error += (tester.reconstruction[t] - x) * (tester.reconstruction[t] - x);
    energy += x * x;
  }
  // A summed squared error below 1% of the input's energy counts as giving the input back.
  EXPECT_LT(error, 0.01 * energy);
}

// The case pairs show the rule: an earlier reading below 100 counts as an onset whatever the
// recent one is; otherwise the recent reading must reach the earlier one plus 50 (100 needs 150,
// 250 needs 300).
TEST_F(SbtTesterTest, OnsetComparesTheLastCyclesWithTheCyclesTwelveToEighteenBack) {
  ChannelContext& c = sbt::open(sbt::params(1));
  const struct {
    int16_t before;
    int16_t recent;
    bool onset;
  } cases[] = {{0, 0, true},      {99, 0, true},     {100, 149, false},
               {100, 150, true},  {250, 299, false}, {250, 300, true}};
  CycleRing& ring = *c.pCycleRing;
  for (const auto& t : cases) {
    // Both fields of trackers[2] are offset by -100 so that their difference is the case's earlier
    // reading; trackers[3] carries the recent one.
    ring.trackers[2] = WindowTracker{-100, static_cast<int16_t>(t.before - 100), 0, 0};
    ring.trackers[3] = WindowTracker{0, t.recent, 0, 0};
    EXPECT_EQ(c.pSbtTester->isOnset(), t.onset) << t.before << " " << t.recent;
  }
}

// The cases expect the threshold to be the larger of 17% of the speech reference and a quarter of
// the long-range tracker: 10,000 gives 1,700, 8,000 gives 2,000, and with both at 0 a reading of 0
// already needs tests.
TEST_F(SbtTesterTest, LevelTestUsesTheLargerOfTheLongRangeAndTheSpeechReference) {
  ChannelContext& c = sbt::open(sbt::params(1));
  CycleRing& ring = *c.pCycleRing;
  VerbSegmentation& seg = *c.pVerbSegmentation;
  seg.amplitudeThresholdPercent = 17;
  const struct {
    int32_t reference;
    int16_t longRange;
    int16_t recent;
    bool needed;
  } cases[] = {{10000, 100, 1699, false}, {10000, 100, 1700, true},
               {0, 8000, 1999, false},    {0, 8000, 2000, true},
               {1000, 8000, 2000, true},  {0, 0, 0, true}};
  for (const auto& t : cases) {
    seg.iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence = t.reference;
    ring.trackers[0] = WindowTracker{0, t.longRange, 0, 0};
    ring.trackers[5] = WindowTracker{0, t.recent, 0, 0};
    EXPECT_EQ(c.pSbtTester->needsTests(), t.needed) << t.reference << " " << t.recent;
  }
}

TEST_F(SbtTesterTest, ScoreIsTheStrongestMarkOfTheLastSpanAndOneCycles) {
  ChannelContext& c = sbt::open(sbt::params(1));
  const signals::Samples input = sbt::speechLike(600);
  feed(c, input, input.size());
  CycleRing& ring = *c.pCycleRing;
  SbtTester& tester = *c.pSbtTester;
  const int32_t newest = c.pVerbSegmentation->frameToCycle;
  // Index of the record k cycles before the newest, wrapping around the ring: newest 3 and k = 5
  // give kCycles - 2.
  auto back = [&](int32_t k) { return (newest - k + CycleRing::kCycles) % CycleRing::kCycles; };
  auto clear = [&] {
    // Twenty cycles are cleared so that marks left by the fed speech cannot raise the score of a
    // case.
    for (int32_t k = 0; k < 20; ++k) {
      CycleRecord& r = ring.records[back(k)];
      std::fill(std::begin(r.abMarks), std::end(r.abMarks), uint8_t{0});
      r.bDtmf = 0;
    }
  };
  const struct {
    int32_t back;
    int32_t mark;  // abMarks index, or 4 for bDtmf
    int32_t score;
  } cases[] = {{0, 1, 1}, {10, 1, 1}, {11, 1, 0}, {3, 2, 2}, {10, 4, 3}, {5, 0, 0}, {5, 3, 0}};
  for (const auto& t : cases) {
    clear();
    CycleRecord& r = ring.records[back(t.back)];
    if (t.mark == 4) {
      r.bDtmf = 1;
    } else {
      r.abMarks[t.mark] = 1;
    }
    EXPECT_EQ(tester.score(), t.score) << "back " << t.back << " mark " << t.mark;
  }
  clear();
}

// Nothing is saved before 4,000 ticks have come in, and nothing in a registration.
TEST_F(SbtTesterTest, NoSnapshotBeforeFourThousandTicksOrWhileRegistering) {
  const signals::Samples input = sbt::onsetInput(520, 600, 1500);
  ChannelContext& c = sbt::open(sbt::params(2));
  const size_t frame = static_cast<size_t>(c.iFrameSamples);
  size_t at = 0;
  // Each frame is fed only while the ring, after that frame, stays below 4,000 ticks, and no
  // snapshot may exist after it.
  for (; c.pSampleRing->writePosition() + 32 < 4000; at += frame) {
    sbt::frame(c, input, at);
    ASSERT_TRUE(c.pSbtTester->snapshots[0].bEmpty) << "tick " << c.pSampleRing->writePosition();
  }
  // Feeding on to 600 ms (4,800 samples) passes 4,000 ticks and takes in the rise at 520 ms, after
  // which a snapshot must exist.
  for (; at < 8 * 600; at += frame) sbt::frame(c, input, at);
  EXPECT_FALSE(c.pSbtTester->snapshots[0].bEmpty);

  ChannelParams registering = sbt::params(2);
  // The same input on a registering channel must leave the snapshot empty and build no candidate.
  registering.bRegistration = 1;
  ChannelContext& r = sbt::open(registering);
  ASSERT_NE(r.pSbtTester, nullptr);
  for (at = 0; at + frame <= input.size(); at += frame) sbt::frame(r, input, at);
  EXPECT_TRUE(r.pSbtTester->snapshots[0].bEmpty);
  EXPECT_EQ(r.pSbtTester->testCount, 0);
}

TEST_F(SbtTesterTest, EchoCancellerContextsHaveNoTesterAndRunNoTests) {
  // A default context flagged as echo canceller does not ask for a tester, even at level 10.
  ChannelContext echo;
  echo.bAecContext = 1;
  echo.iSbtLevel = 10;
  EXPECT_FALSE(echo.needsSbtTester());

  ChannelContext& c = sbt::open(sbt::params(2));
  const signals::Samples input = sbt::onsetInput(800, 400, 1500);
  c.bAecContext = 1;
  // The flag alone keeps the main pipeline running; the tester must stay idle.
  c.pSbtTester->processCycle();
  EXPECT_TRUE(c.pSbtTester->snapshots[0].bEmpty);
  c.bAecContext = 0;
}

// When the unaltered input already scores 2 or 3 no candidate is built or replayed.
TEST_F(SbtTesterTest, ConfirmedOrDtmfSpanBuildsNothing) {
  for (const int32_t mark : {2, 4}) {
    ChannelContext& c = sbt::open(sbt::params(10));
    const signals::Samples input = sbt::speechLike(900);
    feed(c, input, input.size());
    SbtTester& tester = *c.pSbtTester;
    tester.takeSnapshot(0);
    tester.iWindowsLeft = 2;
    CycleRecord& r = c.pCycleRing->records[c.pVerbSegmentation->frameToCycle];
    if (mark == 4) {
      r.bDtmf = 1;
    } else {
      r.abMarks[mark] = 1;
    }
    // -1 is a sentinel that buildTests would overwrite, so it surviving runTests shows that no
    // candidate was built.
    tester.testCount = -1;
    tester.runTests();
    EXPECT_EQ(tester.testCount, -1) << "mark " << mark;
    // The remaining windows are dropped and nothing is left running once the unaltered input
    // scores 2 or 3.
    EXPECT_EQ(tester.iWindowsLeft, 0);
    EXPECT_EQ(tester.testsRunning, 0);
  }
}

}  // namespace
