// Cycle matching on ring contents made from signals: a voiced pulse train repeats with its period
// (and its doubling) going up and going down, noise finds few lengths beyond one cycle, a
// decaying voice still matches going down, the match cache answers a cycle tried again (also for
// a cycle that failed), and a voiced signal through a channel extends segments by real matches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/tests/channel_feed.h"
#include "engine/engine.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "testsupport/signals.h"

namespace {

// A pulse train of the given period through one formant resonance (about 700 Hz) with a peak of
// about amplitude; each period is gain times the one before.
signals::Samples voiced(int32_t period, int32_t amplitude, int32_t count, double gain = 1.0) {
  const double a1 = 1.6 * 0.95;  // 2 r cos(w), r 0.95
  const double a2 = -0.95 * 0.95;
  signals::Samples x(static_cast<size_t>(count));
  double y1 = 0.0, y2 = 0.0, scale = amplitude / 6.0;
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0 && i % period == 0) scale *= gain;
    const double y = (i % period == 0 ? scale : 0.0) + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    x[static_cast<size_t>(i)] = static_cast<int16_t>(y);
  }
  return x;
}

constexpr int32_t kFedCycles = 60;
// Cycles whose own turning points are still held by the ring (its last 32), with three after.
constexpr int32_t kFirstTried = 32;
constexpr int32_t kLastTried = 55;

class CycleMatchingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel = &feed::openChannel(feed::params(8000));
    channel->bDcAverage = 0;
    v = channel->pVerbSegmentation;
  }
  void TearDown() override { channelTerminate(0); }

  // A fresh examined segment in the given direction, with an empty match cache.
  VerbSegment& fresh(bool goingDown) {
    v->iCacheUsed = 0;
    v->iCacheNext = 0;
    VerbSegment& s = v->examinedSegment;
    s = VerbSegment{};
    s.MaxAmp = -1;
    s.bGoingDown = goingDown ? 1 : 0;
    s.minAmpSinceDecay = 1 << 20;
    return s;
  }

  bool markedWithin(int32_t from, int32_t to) const {
    for (int32_t L = from; L <= to; ++L) {
      if (v->aiLengthMarkers[L] != 0) return true;
    }
    return false;
  }

  // Cycles of kFirstTried..kLastTried that match in the direction.
  int32_t matchingCycles(bool goingDown, int32_t minCycles) {
    int32_t n = 0;
    for (int32_t c = kFirstTried; c <= kLastTried; ++c) {
      if (v->tryMatchCycle(c, minCycles, fresh(goingDown))) ++n;
    }
    return n;
  }

  ChannelContext* channel = nullptr;
  VerbSegmentation* v = nullptr;
};

TEST_F(CycleMatchingTest, PulseTrainMarksItsPeriodAndDoublingBothWays) {
  feed::samples(*channel, voiced(50, 8000, 32 * kFedCycles));
  for (bool down : {false, true}) {
    for (int32_t c = kFirstTried; c <= kLastTried; ++c) {
      SCOPED_TRACE(testing::Message() << (down ? "down" : "up") << " cycle " << c);
      VerbSegment& s = fresh(down);
      ASSERT_TRUE(v->tryMatchCycle(c, 1, s));
      EXPECT_TRUE(markedWithin(46, 54));
      EXPECT_TRUE(markedWithin(94, 100));
      EXPECT_EQ(s.matchCount, 1);
      EXPECT_EQ(s.matches[0].bGoingDown, down ? 1 : 0);
      EXPECT_EQ(s.matches[0].cycle, c);
      EXPECT_TRUE(v->bComparisonBuilt);
    }
  }
}

// Every marked length of one cycle, both ways: a fault in the comparison's thresholds moves some
// of them even where the period and its doubling are still found (going up, a direction pre-check
// that jumps one tick late marks 31 as well).
TEST_F(CycleMatchingTest, PulseTrainMarksExactlyTheseLengths) {
  feed::samples(*channel, voiced(50, 8000, 32 * kFedCycles));
  for (bool down : {false, true}) {
    SCOPED_TRACE(down ? "down" : "up");
    ASSERT_TRUE(v->tryMatchCycle(39, 1, fresh(down)));
    std::vector<int32_t> marked;
    for (int32_t L = 0; L <= 128; ++L) {
      if (v->aiLengthMarkers[L] != 0) marked.push_back(L);
    }
    const std::vector<int32_t> want = down ? std::vector<int32_t>{46, 49, 52, 97, 100}
                                           : std::vector<int32_t>{28, 49, 52, 100};
    EXPECT_EQ(marked, want);
  }
}

TEST_F(CycleMatchingTest, BoundaryJustAfterAPulseStillMatchesThePeriodGoingUp) {
  // Cycle 27 starts at tick 864, 14 ticks after the pulse at 850: the turning point across the
  // boundary must be looked for on the search side, where its partner lies.
  feed::samples(*channel, voiced(50, 8000, 32 * 40));
  ASSERT_TRUE(v->tryMatchCycle(27, 1, fresh(false)));
  EXPECT_TRUE(markedWithin(49, 52));
  EXPECT_TRUE(markedWithin(97, 100));
}

TEST_F(CycleMatchingTest, NoiseFindsFewLengthsBeyondOneCycle) {
  // Chance repeats of noise fall within the boundary cycle; a match of two cycles or more is
  // rare, where the pulse train matches every cycle.
  feed::samples(*channel, signals::noise(7, 8000, 32 * kFedCycles));
  EXPECT_LE(matchingCycles(false, 2), 8);
  EXPECT_LE(matchingCycles(true, 2), 8);
}

TEST_F(CycleMatchingTest, NoiseIsRefusedWithASpeakersShortestPeriod) {
  // With a speaker's pitch range (shortest period 40 ticks) noise has too many turning points
  // for any length, where the pulse train still matches every cycle.
  const int32_t all = kLastTried - kFirstTried + 1;
  struct Case {
    signals::Samples x;
    int32_t least, most;
  };
  const Case cases[] = {{signals::noise(7, 8000, 32 * kFedCycles), 0, 1},
                        {signals::noise(1, 8000, 32 * kFedCycles), 0, 2},
                        {voiced(50, 8000, 32 * kFedCycles), all, all}};
  for (const Case& c : cases) {
    channelTerminate(0);
    SetUp();
    SpeakerProfileState& profile = *channel->pSpeakerProfileState;
    profile.iPitchCentre = 56;
    profile.iPitchSpread = 4;
    feed::samples(*channel, c.x);
    for (bool down : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.most << (down ? " down" : " up"));
      const int32_t n = matchingCycles(down, 1);
      EXPECT_GE(n, c.least);
      EXPECT_LE(n, c.most);
    }
  }
}

TEST_F(CycleMatchingTest, DecayingVoiceMatchesGoingDown) {
  feed::samples(*channel, voiced(50, 12000, 32 * kFedCycles, 0.96));
  for (int32_t c = kFirstTried; c <= kLastTried; ++c) {
    SCOPED_TRACE(c);
    ASSERT_TRUE(v->tryMatchCycle(c, 2, fresh(true)));
    EXPECT_TRUE(markedWithin(46, 54));
  }
}

TEST_F(CycleMatchingTest, MinimumSpanTakesTheShortestLengthFromThere) {
  feed::samples(*channel, voiced(50, 8000, 32 * kFedCycles));
  VerbSegment& s = fresh(false);
  ASSERT_TRUE(v->tryMatchCycle(40, 3, s));
  // Lengths up to 64 are ignored: the window comes from the doubling.
  EXPECT_GE(s.windows[0].from, 65);
  VerbSegment& four = fresh(false);
  ASSERT_TRUE(v->tryMatchCycle(40, 4, four));
  EXPECT_GE(four.windows[0].from, 97);
}

TEST_F(CycleMatchingTest, CacheReplacesEntriesInTurn) {
  feed::samples(*channel, voiced(50, 8000, 32 * kFedCycles));
  fresh(false);
  const int32_t cycles[] = {40, 41, 42, 43, 44};
  const int32_t expected[][3] = {{40, -1, -1}, {40, 41, -1}, {40, 41, 42}, {43, 41, 42},
                                 {43, 44, 42}};
  for (int32_t t = 0; t < 5; ++t) {
    VerbSegment& s = v->examinedSegment;
    s.matchCount = s.windowCount = 0;
    v->tryMatchCycle(cycles[t], 1, s);
    EXPECT_EQ(v->iCacheUsed, std::min(t + 1, 3));
    for (int32_t i = 0; i < v->iCacheUsed; ++i) EXPECT_EQ(v->aiCacheCycle[i], expected[t][i]);
  }
}

TEST_F(CycleMatchingTest, HitRestoresTheSameMarkersAndWindows) {
  feed::samples(*channel, voiced(50, 8000, 32 * kFedCycles));
  VerbSegment& s = fresh(false);
  ASSERT_TRUE(v->tryMatchCycle(45, 1, s));
  int32_t markers[129];
  std::memcpy(markers, v->aiLengthMarkers, sizeof(markers));
  const LengthWindow first = s.windows[0];
  std::memset(v->aiLengthMarkers, 0, sizeof(v->aiLengthMarkers));
  s.matchCount = s.windowCount = 0;
  ASSERT_TRUE(v->tryMatchCycle(45, 1, s));  // the cache entry is still there
  EXPECT_EQ(v->iCacheUsed, 1);
  EXPECT_EQ(std::memcmp(markers, v->aiLengthMarkers, sizeof(markers)), 0);
  EXPECT_EQ(s.windows[0].from, first.from);
  EXPECT_EQ(s.windows[0].to, first.to);
}

TEST_F(CycleMatchingTest, FailedDirectionFailsAtOnceAndTheOtherIsComparedAfresh) {
  // In this noise cycle 41 has no usable length going up but one going down.
  feed::samples(*channel, signals::noise(7, 8000, 32 * kFedCycles));
  VerbSegment& s = fresh(false);
  EXPECT_FALSE(v->tryMatchCycle(41, 1, s));
  EXPECT_EQ(v->goingUpResults[0].bPossible, 0);
  EXPECT_EQ(v->goingDownResults[0].bPossible, 1);
  // A second try going up does not compare again: the markers stay as they are.
  v->aiLengthMarkers[50] = 7;
  v->bComparisonBuilt = 0;
  EXPECT_FALSE(v->tryMatchCycle(41, 1, s));
  EXPECT_EQ(v->aiLengthMarkers[50], 7);
  EXPECT_TRUE(v->bComparisonBuilt);
  // Going down is compared in the same cache entry.
  s.bGoingDown = 1;
  EXPECT_TRUE(v->tryMatchCycle(41, 1, s));
  EXPECT_EQ(v->iCacheUsed, 1);
  EXPECT_EQ(v->goingDownResults[0].bValid, 1);
  EXPECT_NE(v->aiLengthMarkers[50], 7);
}

TEST_F(CycleMatchingTest, FailedRetryFromTheCacheSelectsTheTriedCyclesElements) {
  // Noise whose level grows cycle by cycle, so that every cycle's spans have their own
  // amplitudes. An artificial match after a failed try records the tried cycle's amplitudes,
  // whether the failure was compared afresh or answered by the cache after another cycle.
  signals::Samples x = signals::noise(7, 8000, 32 * kFedCycles);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<int16_t>(x[i] * (0.2 + 0.8 * static_cast<double>(i) / x.size()));
  }
  feed::samples(*channel, x);
  fresh(false);
  int32_t failing = -1;
  for (int32_t c = kFirstTried; c <= kLastTried - 6 && failing < 0; ++c) {
    VerbSegment& s = fresh(false);
    if (!v->tryMatchCycle(c, 1, s)) failing = c;
  }
  ASSERT_GE(failing, 0);
  VerbSegment& s = fresh(false);
  ASSERT_FALSE(v->tryMatchCycle(failing, 1, s));
  v->addMatch(40, 50, true, failing);
  const CycleMatch afresh = s.matches[0];

  s.matchCount = s.windowCount = 0;
  v->tryMatchCycle(failing + 6, 1, s);
  s.matchCount = s.windowCount = 0;
  s.MaxAmp = -1;
  ASSERT_FALSE(v->tryMatchCycle(failing, 1, s));
  EXPECT_EQ(v->iCacheUsed, 2);
  v->addMatch(40, 50, true, failing);
  const CycleMatch cached = s.matches[0];
  EXPECT_EQ(cached.p2pEarlier, afresh.p2pEarlier);
  EXPECT_EQ(cached.p2pLater, afresh.p2pLater);
  EXPECT_EQ(cached.maxLater, afresh.maxLater);
  EXPECT_EQ(cached.minEarlier, afresh.minEarlier);
}

TEST_F(CycleMatchingTest, AddMatchSpansFollowTheLength) {
  feed::samples(*channel, voiced(50, 8000, 32 * kFedCycles));
  v->prepareComparisonElement(true, 36);
  v->prepareComparisonElement(false, 40);
  struct Case {
    bool down;
    int32_t to, earlier, later;
  };
  for (const Case& k : {Case{false, 40, 2, 2}, Case{false, 100, 4, 4}, Case{true, 40, 2, 2},
                        Case{false, 62, 2, 3}, Case{true, 62, 3, 2}, Case{false, 20, 1, 1}}) {
    SCOPED_TRACE(k.to);
    VerbSegment& s = fresh(k.down);
    v->addMatch(k.to - 4, k.to, false, 40);
    ASSERT_EQ(s.matchCount, 1);
    EXPECT_EQ(s.matches[0].spanEarlier, k.earlier);
    EXPECT_EQ(s.matches[0].spanLater, k.later);
    EXPECT_EQ(s.matches[0].firstCycle, 40 - k.earlier);
    EXPECT_EQ(s.matches[0].lastCycle, 40 + k.later - 1);
  }
}

// Counts the real matches made while the per-cycle step runs inside channelProcess.
int32_t realMatches = 0;
bool countingMatch(VerbSegmentation& v, int32_t cycle, int32_t minCycles, VerbSegment& s) {
  const bool matched = v.tryMatchCycle(cycle, minCycles, s);
  if (matched) ++realMatches;
  return matched;
}

TEST_F(CycleMatchingTest, VoicedInputThroughTheChannelExtendsSegmentsByRealMatches) {
  SegmentationSeam seam{countingMatch, nullptr};
  v->pSeam = &seam;
  realMatches = 0;
  const signals::Samples x = voiced(50, 8000, 32 * 200);
  const std::vector<uint8_t> bytes = signals::toDeviceBytes(x, true);
  std::vector<uint8_t> out(4096);
  uint32_t outBytes = 0, status[6] = {};
  int32_t most = 0;
  for (size_t at = 0; at + 64 <= bytes.size(); at += 64) {
    ASSERT_FALSE(channelProcess(0, bytes.data() + at, 64, out.data(), &outBytes, &status[0],
                                &status[1], &status[2], &status[3], &status[4], &status[5]));
    most = std::max(most, v->examinedSegment.matchCount);
  }
  v->pSeam = nullptr;
  EXPECT_GT(realMatches, 20);
  EXPECT_GT(most, 5);  // the verdict still drops every segment, so each grows anew
}

}  // namespace
