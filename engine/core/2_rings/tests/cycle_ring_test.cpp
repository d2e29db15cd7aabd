// The cycle ring: cycle records, window predicates, running level statistics and turning points.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/2_rings/tone_detector.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/tests/channel_feed.h"
#include "engine/engine.h"
#include "testsupport/signals.h"

namespace {

// Each test that opens channel 0 through the feed helpers gets it terminated here, so the next
// test can open it again.
class CycleRingTest : public ::testing::Test {
 protected:
  void TearDown() override { channelTerminate(0); }
};

// A ring with no context, for the predicates that read only its position.
std::unique_ptr<CycleRing> bareRing(int32_t head, bool wrapped, int32_t wraps) {
  auto ring = std::make_unique<CycleRing>();
  ring->iHead = head;
  ring->bWrapped = wrapped ? 1 : 0;
  ring->iWraps = wraps;
  return ring;
}

// One cycle of 32 ticks at 8 kHz alternating between -a and +a: peak-to-peak 2a.
signals::Samples square(int32_t a, int32_t cycles) {
  // Lengths are in 32-tick cycles, so square(1000, 12) gives 384 ticks.
  return signals::pulses(2, 1, a, -a, 32 * cycles);
}

}  // namespace

TEST_F(CycleRingTest, FlatCyclesGetAPeakToPeakOfOne) {
  struct Case {
    int16_t value;
    int16_t max, min;
    int32_t maxOffset, minOffset;  // from the cycle's first tick
    int16_t firstTick;
  };
  // A constant input would give peak-to-peak zero, so one tick is moved by one. Up to 32511 the
  // first tick is raised: 100 makes the first tick 101 (max at offset 0, min 100 at offset 1).
  // From 32512 up the first tick is lowered instead: 32600 makes it 32599, so the min sits at
  // offset 0 and the max at offset 1.
  const Case cases[] = {
      {100, 101, 100, 0, 1, 101},
      {-32768, -32767, -32768, 0, 1, -32767},
      {32511, 32512, 32511, 0, 1, 32512},
      {32512, 32512, 32511, 1, 0, 32511},
      {32600, 32600, 32599, 1, 0, 32599},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.value);
    ChannelContext& c = feed::openChannel(feed::params(8000));
    // With DC averaging off the ring's DC average is not updated (see the DC test), so the level
    // stays exactly as fed.
    c.bDcAverage = 0;
    // 64 ticks of one value: two 32-tick cycles, records 0 and 1.
    feed::samples(c, signals::dcStep(tc.value, tc.value, 0, 64));
    for (int32_t k = 0; k < 2; ++k) {
      const CycleRecord& r = c.pCycleRing->records[k];
      EXPECT_EQ(r.StartIndex, 32 * k);
      EXPECT_EQ(r.EndIndex, 32 * k + 31);
      EXPECT_EQ(r.Amp, 1);
      EXPECT_EQ(r.usAmpStep, 1);
      EXPECT_EQ(r.sMax, tc.max);
      EXPECT_EQ(r.sMin, tc.min);
      EXPECT_EQ(r.iMaxPos, r.StartIndex + tc.maxOffset);
      EXPECT_EQ(r.iMinPos, r.StartIndex + tc.minOffset);
      EXPECT_EQ(c.pSampleRing->getSample(r.StartIndex), tc.firstTick);
      // The moved tick is written back into the sample ring, not only into the record.
      EXPECT_EQ(c.pSampleRing->getSample(r.StartIndex + 1), tc.value) << "only one tick moves";
    }
  }
}

TEST_F(CycleRingTest, CycleExtremesAndAmplitudeSteps) {
  ChannelContext& c = feed::openChannel(feed::params(8000));
  signals::Samples s;
  // Each cycle is silent except tick 3. That tick is the maximum, and tick 0, the first of the
  // tied zeros, is the minimum.
  for (int32_t amp : {48, 49, 98, 4900}) {
    signals::Samples cycle = signals::silence(32);
    cycle[3] = static_cast<int16_t>(amp);
    signals::append(s, cycle);
  }
  // Ties keep the first tick of the maximum and of the minimum.
  signals::append(s, signals::Samples{0, 5, 5, -3, 2, -3, 5});
  signals::append(s, signals::silence(25));
  feed::samples(c, s);
  const CycleRing& ring = *c.pCycleRing;
  // The amplitude step grows with peak-to-peak: 98 gives 2 and 4900 gives 100, while 48 and 49
  // both give 1.
  const int32_t steps[] = {1, 1, 2, 100};
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(ring.records[k].usAmpStep, steps[k]) << k;
    EXPECT_EQ(ring.records[k].iMaxPos, 32 * k + 3);
    EXPECT_EQ(ring.records[k].iMinPos, 32 * k);
  }
  const CycleRecord& ties = ring.records[4];
  // 5 − (−3) = 8. The second 5 and the second −3 are ties, so they do not move the positions from
  // offsets 1 and 3.
  EXPECT_EQ(ties.Amp, 8);
  EXPECT_EQ(ties.iMaxPos, 128 + 1);
  EXPECT_EQ(ties.iMinPos, 128 + 3);
  EXPECT_EQ(ties.sFirstMax, 5);
  EXPECT_EQ(ties.sFirstMin, -3);
  EXPECT_EQ(ring.iMaxAmp, 4900);
  // Cycle 4 covers ticks 128..159, so the mark is its end tick.
  EXPECT_EQ(ring.iFirstPassMark, 4 * 32 + 31) << "the last cycle added";
}

// The measurement (eight ticks at a time) against a tick-by-tick walk: narrow value ranges full
// of ties, the 16-bit extremes, and extremes in every eight-tick quarter of the cycle.
TEST_F(CycleRingTest, MeasuredExtremesMatchATickByTickWalk) {
  ChannelContext& c = feed::openChannel(feed::params(8000));
  c.bDcAverage = 0;
  constexpr int32_t kRounds = 200;
  signals::Samples s(32 * kRounds);
  uint32_t seed = 12345;
  // A fixed linear congruential seed makes every run feed the same samples.
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int32_t round = 0; round < kRounds; ++round) {
    // Every fourth round uses spread 3 (values −1..1, full of ties). The next uses the whole
    // 16-bit range, and the other two use spread 400.
    const int32_t spread = round % 4 == 0 ? 3 : round % 4 == 1 ? 65536 : 400;
    int16_t* cycle = s.data() + 32 * round;
    for (int32_t k = 0; k < 32; ++k) {
      const int32_t value = static_cast<int32_t>((next() >> 8) % spread) - spread / 2;
      cycle[k] = static_cast<int16_t>(std::clamp(value, -32768, 32767));
    }
    // Planted extremes fall in the last and the third eight-tick quarter of the cycle.
    if (round % 7 == 3) cycle[31] = 32767;
    if (round % 7 == 4) cycle[17] = -32768;
  }
  feed::samples(c, s);
  for (int32_t round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const int16_t* cycle = s.data() + 32 * round;
    // The strict comparisons keep the first tick of a tied extreme, as the ring does.
    int32_t max = cycle[0], min = max, maxPos = 0, minPos = 0;
    for (int32_t k = 1; k < 32; ++k) {
      if (cycle[k] > max) max = cycle[k], maxPos = k;
      if (cycle[k] < min) min = cycle[k], minPos = k;
    }
    // A flat cycle would have one tick moved by the ring, so the reference walk would no longer
    // hold.
    ASSERT_NE(max, min);
    const CycleRecord& record = c.pCycleRing->records[round];
    EXPECT_EQ(record.sMax, max);
    EXPECT_EQ(record.sMin, min);
    EXPECT_EQ(record.iMaxPos, 32 * round + maxPos);
    EXPECT_EQ(record.iMinPos, 32 * round + minPos);
  }
}

TEST(CycleRingWindowTest, LiveCyclesAndRanges) {
  struct Case {
    const char* name;
    int32_t head;
    bool wrapped;
    std::vector<int32_t> live, dead;
  };
  // The ring holds 726 records (0..725). Before the first wrap, only cycles below the head are
  // live. After a wrap, the head and the seven cycles after it are dead, wrapping past 725 to 0,
  // as in the 720 case.
  const Case cases[] = {
      {"before the first wrap", 10, false, {0, 9}, {10, 11, 725, -1, 726}},
      {"after a wrap, guard across the end", 720, true, {2, 719, 500}, {720, 725, 0, 1}},
      {"after a wrap, guard inside", 100, true, {108, 725, 0, 99}, {100, 107}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto ring = bareRing(tc.head, tc.wrapped, 2);
    for (int32_t c : tc.live) EXPECT_TRUE(ring->isInWindow(c)) << c;
    for (int32_t c : tc.dead) EXPECT_FALSE(ring->isInWindow(c)) << c;
  }

  struct Range {
    int32_t head;
    bool wrapped;
    int32_t c, n;
    bool inside;
  };
  // A range runs forward from c for n more cycles, wrapping past 725 to 0, and passes only if it
  // stops before the head. With head 100 wrapped, 700+125 = 825 wraps to 99, the last live cycle;
  // 126 reaches 100.
  const Range ranges[] = {
      {10, false, 5, 4, true},   {10, false, 5, 5, false},  {100, true, 50, 49, true},
      {100, true, 50, 50, false}, {100, true, 700, 25, true}, {100, true, 700, 125, true},
      {100, true, 700, 126, false}, {100, true, 104, 1, false}, {0, true, 700, 25, true},
      {0, true, 700, 26, false},
  };
  for (const Range& r : ranges) {
    EXPECT_EQ(bareRing(r.head, r.wrapped, 2)->isRangeInWindow(r.c, r.n), r.inside)
        << r.head << " " << r.c << "+" << r.n;
  }
}

TEST(CycleRingWindowTest, DistancesTimesAndOldestUsableCycles) {
  // Distances count both ends going forward, wrapping past 725: 700 to 10 is 26 + 11 = 37. A path
  // that would cross the head gives 0, as 10 to 700 does with the head at 100.
  EXPECT_EQ(bareRing(100, true, 2)->distance(5, 5), 1);
  EXPECT_EQ(bareRing(100, true, 2)->distance(700, 10), 37);
  EXPECT_EQ(bareRing(100, true, 2)->distance(10, 700), 0);
  EXPECT_EQ(bareRing(100, true, 2)->distance(700, 725), 26);
  EXPECT_EQ(bareRing(100, true, 2)->distance(150, 99), 676);
  EXPECT_EQ(bareRing(100, true, 2)->distance(99, 150), 0);

  EXPECT_EQ(bareRing(1, false, 1)->absoluteTime(0), 31) << "the very first cycle";
  // 23232 = 726 × 32 ticks per pass. Cycles below the head were written in the latest pass (two
  // earlier passes for three wraps), while those at or past the head belong to the pass before.
  EXPECT_EQ(bareRing(5, true, 3)->absoluteTime(3), 3 * 32 + 2 * 23232 + 31);
  EXPECT_EQ(bareRing(5, true, 3)->absoluteTime(700), 700 * 32 + 23232 + 31);

  struct Case {
    int32_t head;
    bool wrapped;
    int32_t c, back, oldest;
  };
  // The result is c − back, wrapped past 0 to 725 once the ring has wrapped. If that count would
  // reach the guard or go before tick 0, it stops at the oldest live cycle: 0 before a wrap, head
  // + 8 after one. With head 720 that is 728 − 726 = 2.
  const Case cases[] = {
      {100, false, 50, 10, 40}, {100, false, 50, 80, 0},    {720, false, 719, 10, 709},
      {720, false, 719, 710, 9}, {100, true, 50, 30, 20},   {100, true, 50, 80, 696},
      {100, true, 50, 700, 108}, {100, true, 300, 100, 200}, {100, true, 300, 250, 108},
      {720, true, 100, 200, 2},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(bareRing(tc.head, tc.wrapped, 2)->oldestUsableCycle(tc.c, tc.back), tc.oldest)
        << tc.head << " " << tc.c << "-" << tc.back;
  }
}

TEST_F(CycleRingTest, TheRingWrapsAndKeepsCycleTimes) {
  // 16 kHz input gives 32-tick cycles from 64 input samples, so 800 cycles are fed.
  ChannelContext& c = feed::openChannel(feed::params(16000, 8));
  const int32_t cycles = 800;
  feed::samples(c, signals::noise(3, 12000, 64 * cycles));
  const CycleRing& ring = *c.pCycleRing;
  EXPECT_EQ(ring.iLastTime, 32 * cycles - 1);
  // 800 cycles into 726 records: the head is 74 on the second pass.
  EXPECT_EQ(ring.iHead, cycles - 726);
  EXPECT_EQ(ring.iGuard, ring.iHead + 7);
  EXPECT_EQ(ring.bWrapped, 1);
  EXPECT_EQ(ring.iWraps, 2);
  int32_t live = 0;
  for (int32_t k = 0; k < 726; ++k) {
    if (!ring.isInWindow(k)) continue;
    ++live;
    ASSERT_EQ(ring.absoluteTime(k), ring.records[k].EndIndex) << k;
    ASSERT_EQ(ring.records[k].StartIndex + 31, ring.records[k].EndIndex);
  }
  // 726 records minus the head and its seven guard cycles.
  EXPECT_EQ(live, 718);
  // Reaching back 1000 cycles exceeds the live span, so the result stops just past the guard.
  EXPECT_EQ(ring.oldestUsableCycle(ring.iHead - 1, 1000), ring.iHead + 8);
}

TEST_F(CycleRingTest, PeakToPeakOverCyclesStopsAtTheFirstDeadCycle) {
  ChannelContext& c = feed::openChannel(feed::params(8000));
  signals::Samples s;
  // Cycle k swings between ±100(k+1).
  for (int32_t k = 0; k < 10; ++k) signals::append(s, square(100 * (k + 1), 1));
  feed::samples(c, s);
  const CycleRing& ring = *c.pCycleRing;
  int32_t min = 0, max = 0;
  // Spans run backward from c: cycles 9, 8 and 7 here.
  ring.extremes(9, 3, min, max);
  EXPECT_EQ(min, -1000);
  EXPECT_EQ(max, 1000);
  // Cycles 6, 5 and 4 peak at ±700.
  EXPECT_EQ(ring.peakToPeak(6, 3), 1400);
  EXPECT_EQ(ring.peakToPeak(2, 5), 600) << "cycles 2, 1, 0; 725 is not live";
  // The first-pass variants use each record's sFirstMax and sFirstMin.
  EXPECT_EQ(ring.firstPassPeakToPeak(9, 10), 2000);
  ring.firstPassExtremes(4, 2, min, max);
  EXPECT_EQ(max, 500);
  // Cycle 10 is the head, which is dead, so nothing is counted.
  EXPECT_EQ(ring.peakToPeak(10, 3), 0) << "a cycle not yet added";
}

// The span's extremes are taken from runs of neighbouring records; they must equal a walk that
// tests every cycle for being live, for every head position kind, span start and length.
TEST(CycleRingSpan, ExtremesMatchACycleByCycleWalk) {
  struct Position {
    int32_t head;
    bool wrapped;
  };
  const Position positions[] = {{0, false}, {5, false}, {300, false}, {720, false}, {725, false},
                                {0, true},  {3, true},  {300, true},  {720, true},  {725, true}};
  uint32_t seed = 12345;
  for (const Position& at : positions) {
    auto ring = bareRing(at.head, at.wrapped, at.wrapped ? 3 : 1);
    for (CycleRecord& r : ring->records) {
      seed = seed * 1103515245u + 12345u;
      r.sMax = static_cast<int16_t>(seed >> 16);
      // Records are random, so the reference walk checks that every cycle's values reach the
      // result.
      r.sMin = static_cast<int16_t>(-static_cast<int32_t>(seed >> 17));
      r.sFirstMax = static_cast<int16_t>(seed >> 8);
      r.sFirstMin = static_cast<int16_t>(seed);
    }
    // Starts of −1 and 726, together with lengths 0 and 2000, cover starts outside the ring and
    // spans longer than the live window.
    for (int32_t c = -1; c <= 726; ++c) {
      for (int32_t n : {0, 1, 2, 7, 40, 300, 717, 718, 725, 726, 2000}) {
        int32_t wantMin = 0, wantMax = 0, firstMin = 0, firstMax = 0;
        int32_t k = c;
        // The walk stops at the first dead cycle. A dead start or n = 0 leaves every expected
        // value at 0.
        for (int32_t i = 0; i < n && ring->isInWindow(k); ++i) {
          const CycleRecord& r = ring->records[k];
          wantMin = i == 0 ? r.sMin : std::min<int32_t>(wantMin, r.sMin);
          wantMax = i == 0 ? r.sMax : std::max<int32_t>(wantMax, r.sMax);
          firstMin = i == 0 ? r.sFirstMin : std::min<int32_t>(firstMin, r.sFirstMin);
          firstMax = i == 0 ? r.sFirstMax : std::max<int32_t>(firstMax, r.sFirstMax);
          k = previousCycle(k);
        }
        const std::string where = "head " + std::to_string(at.head) + (at.wrapped ? " wrapped" : "") +
                                  ", c " + std::to_string(c) + ", n " + std::to_string(n);
        // Starting at 1 means a call that leaves the outputs untouched fails where 0 is expected.
        int32_t min = 1, max = 1;
        ring->extremes(c, n, min, max);
        ASSERT_EQ(min, wantMin) << where;
        ASSERT_EQ(max, wantMax) << where;
        ASSERT_EQ(ring->peakToPeak(c, n), wantMax - wantMin) << where;
        ASSERT_EQ(ring->firstPassPeakToPeak(c, n), firstMax - firstMin) << where;
      }
    }
  }
}

TEST_F(CycleRingTest, NoMarkSince) {
  ChannelContext& c = feed::openChannel(feed::params(8000));
  feed::samples(c, square(1000, 12));
  CycleRing& ring = *c.pCycleRing;
  VerbSegmentation& segmentation = *c.pVerbSegmentation;
  EXPECT_FALSE(ring.noMarkSince(1)) << "before the first frame";
  // The window starts at tick (frameToCycle − n + 1) × 32; for n = 1 that is 9 × 32 = 288.
  segmentation.frameToCycle = 9;  // starts at tick 288
  EXPECT_TRUE(ring.noMarkSince(1));
  ring.iLastMarkedTime = 288;
  // A mark exactly at the window's first tick counts as a mark.
  EXPECT_FALSE(ring.noMarkSince(1));
  ring.iLastMarkedTime = 100;
  // n = 3 starts the window at 7 × 32 = 224, after the mark at 100.
  EXPECT_TRUE(ring.noMarkSince(3));
  EXPECT_FALSE(ring.noMarkSince(7)) << "96 is not after 100";
  // 9 − 20 + 1 is negative, so the window would start before tick 0.
  EXPECT_FALSE(ring.noMarkSince(20)) << "before the channel started";
  ring.iLastMarkedTime = -1;
  // n = 10 starts the window at tick 0, and −1 is before it.
  EXPECT_TRUE(ring.noMarkSince(10));
}

TEST(CycleRingTrackerTest, ExtremesTrackersFollowTheirWindows) {
  auto ring = std::make_unique<CycleRing>();
  const signals::Samples lows = signals::noise(11, 15000, 1000);
  const signals::Samples highs = signals::noise(12, 15000, 1000);
  std::vector<int32_t> mins, maxs;
  struct Window {
    int32_t tracker, to;
  };
  // Tracker 0 holds the extremes of the last 126 cycles, tracker 1 of the last 26, and tracker 5
  // of the last 7.
  const Window windows[] = {{0, 125}, {1, 25}, {5, 6}};
  for (int32_t n = 0; n < 1000; ++n) {
    // The 15001 offset keeps every low below zero and every high above it, so the zeros a reset
    // tracker holds can never be an extreme.
    mins.push_back(lows[n] - 15001);   // always below zero
    maxs.push_back(highs[n] + 15001);  // always above zero
    ring->updateWindowTrackers(mins.back(), maxs.back());
    for (const Window& w : windows) {
      const int32_t from = std::max(0, n - w.to);
      const int32_t low = *std::min_element(mins.begin() + from, mins.end());
      const int32_t high = *std::max_element(maxs.begin() + from, maxs.end());
      ASSERT_EQ(ring->trackers[w.tracker].low, low) << "tracker " << w.tracker << " cycle " << n;
      ASSERT_EQ(ring->trackers[w.tracker].high, high) << "tracker " << w.tracker << " cycle " << n;
    }
  }
}

TEST(CycleRingTrackerTest, MeansTrackersMoveAfterTheirOffsets) {
  auto ring = std::make_unique<CycleRing>();
  // 8,064 divides by every window length but tracker 4's, so the running means come out exact.
  // Trackers whose windows start back in time held the reset zeros at first: meeting there,
  // their low went one below the high, and it stays one lower.
  for (int32_t n = 0; n < 130; ++n) ring->updateWindowTrackers(-8064, 8064);
  for (int32_t k : {2, 3, 6, 7}) EXPECT_EQ(ring->trackers[k].high, 8064) << k;
  EXPECT_EQ(ring->trackers[3].low, -8064);
  EXPECT_EQ(ring->trackers[6].low, -8064);
  EXPECT_EQ(ring->trackers[2].low, -8065);
  EXPECT_EQ(ring->trackers[7].low, -8065);
  EXPECT_NEAR(ring->trackers[4].low, -8064, 114) << "truncation at each step";

  struct Expect {
    int32_t after;  // cycles since the level changed
    int32_t tracker;
    int32_t low, high;
  };
  // Tracker 3 has fully moved 7 cycles after the change. Tracker 2 still shows the old level after
  // 12 and the new one after 19, because its window lies further back. Trackers 7 and 6 move over
  // much longer spans.
  const Expect expects[] = {
      {7, 3, -4032, 4032},  {12, 2, -8065, 8064}, {19, 2, -4033, 4032},
      {62, 7, -8065, 8064}, {63, 6, -4032, 4032}, {126, 7, -4033, 4032},
  };
  int32_t done = 0;
  for (const Expect& e : expects) {
    for (; done < e.after; ++done) ring->updateWindowTrackers(-4032, 4032);
    EXPECT_EQ(ring->trackers[e.tracker].high, e.high) << e.tracker << " after " << e.after;
    EXPECT_EQ(ring->trackers[e.tracker].low, e.low) << e.tracker << " after " << e.after;
  }

  // Means that meet are kept one apart.
  auto flat = std::make_unique<CycleRing>();
  // Equal lows and highs end with the low kept one below the high.
  for (int32_t n = 0; n < 130; ++n) flat->updateWindowTrackers(4032, 4032);
  for (int32_t k : {2, 3, 6, 7}) {
    EXPECT_EQ(flat->trackers[k].low, 4031) << k;
    EXPECT_EQ(flat->trackers[k].high, 4032) << k;
  }
}

TEST(CycleRingTrackerTest, CoarseLevelsSpanSixSaves) {
  auto ring = std::make_unique<CycleRing>();
  auto cycle = [&](int32_t a) {
    ring->updateWindowTrackers(-a, a);
    ring->updateCoarseLevels(-a, a);
  };
  // A save happens every 125 cycles, into asCoarseMaxHistory.
  for (int32_t n = 1; n <= 125; ++n) cycle(1000);
  EXPECT_EQ(ring->asCoarseMaxHistory[0], 1000);
  EXPECT_EQ(ring->coarse[0].max, 1000);
  for (int32_t n = 126; n <= 375; ++n) cycle(200);
  // The save at cycle 250 still saw cycle 125 in tracker 0's window; the one at 375 did not.
  EXPECT_EQ(ring->asCoarseMaxHistory[1], 1000);
  EXPECT_EQ(ring->coarse[0].max, 200);
  EXPECT_EQ(ring->coarse[0].min, -200);
  EXPECT_EQ(ring->coarse[1].max, 1000);
  // After cycle 999 there have been 7 saves; the latest six (2..7) still include save 2, which saw
  // the 1000 level, so the spread is 2000.
  for (int32_t n = 376; n <= 999; ++n) cycle(200);
  EXPECT_EQ(ring->coarse[5].max - ring->coarse[5].min, 2000);
  // Cycle 1000 is the eighth save. The latest six are then saves 3..8, all at ±200, and the
  // counter starts again from 0.
  cycle(200);
  EXPECT_EQ(ring->coarse[5].max - ring->coarse[5].min, 400) << "after eight saves";
  EXPECT_EQ(ring->iCoarseCounter, 0);
}

TEST_F(CycleRingTest, DcAverageOfCycleMidpoints) {
  ChannelContext& c = feed::openChannel(feed::params(8000));
  CycleRing& ring = *c.pCycleRing;
  ring.updateDcAverage(-3, 0);
  // (−3 + 0) >> 1 rounds down to −2, where division would give −1.
  EXPECT_EQ(ring.asDcHistory[0], -2) << "the midpoint is shifted, not divided";
  // The reset clears the history, so the −2 does not enter the averages below.
  ring.reset();
  for (int32_t n = 0; n < 3; ++n) ring.updateDcAverage(100, 300);
  // The average divides the sum by the 500-entry window even while it is filling: three midpoints
  // of 200 give 600 / 500 = 1.
  EXPECT_EQ(ring.sDcAverage, 1) << "600 / 500";
  for (int32_t n = 3; n < 500; ++n) ring.updateDcAverage(100, 300);
  EXPECT_EQ(ring.sDcAverage, 200);
  c.pSampleRing->iDcOffset = 50;  // the ring's removed offset is added back
  for (int32_t n = 0; n < 250; ++n) ring.updateDcAverage(100, 300);
  // 250 midpoints of 250 replace 250 of the 200s: (250 × 200 + 250 × 250) / 500 = 225.
  EXPECT_EQ(ring.sDcAverage, 225);
  // 750 updates into a 500-entry history leave the index at 250.
  EXPECT_EQ(ring.iDcIndex, 250);
  c.bDcAverage = 0;
  ring.updateDcAverage(1000, 3000);
  EXPECT_EQ(ring.sDcAverage, 225);
  EXPECT_EQ(ring.iDcIndex, 250);
}

TEST_F(CycleRingTest, NoiseFloorIsTheSmallestBlockOnceItsEntryIsReplaced) {
  ChannelContext& c = feed::openChannel(feed::params(8000));
  const CycleRing& ring = *c.pCycleRing;
  // Initial floor before any block is measured.
  EXPECT_EQ(ring.iNoiseFloor, 65024);
  feed::samples(c, square(1000, 8));
  // Blocks are eight cycles; the first block lands in entry 1 and sets the floor.
  EXPECT_EQ(ring.aiBlockAmp[1], 2000);
  EXPECT_EQ(ring.iNoiseFloor, 2000);
  feed::samples(c, square(500, 8));
  EXPECT_EQ(ring.aiBlockAmp[2], 1000);
  EXPECT_EQ(ring.iNoiseFloor, 2000) << "a smaller block does not lower the floor by itself";
  // 91 more blocks, 93 in all, bring the index back to 0.
  feed::samples(c, square(800, 8 * 91));
  EXPECT_EQ(ring.iNoiseIndex, 0);
  EXPECT_EQ(ring.iNoiseFloor, 2000);
  // This block overwrites entry 1, the one that set the floor, so the floor becomes the smallest
  // entry left, 1000.
  feed::samples(c, square(800, 8));
  EXPECT_EQ(ring.iNoiseFloor, 1000) << "the floor's own block was replaced";
  EXPECT_EQ(ring.sBlockCount, 0);
}

TEST_F(CycleRingTest, AttenuatedCyclesAreTimed) {
  ChannelContext& c = feed::openChannel(feed::params(8000));
  feed::samples(c, square(1000, 2));
  EXPECT_EQ(c.iLastAttenuatedTime, -999999);
  c.iMixedGain = 100;
  feed::samples(c, square(1000, 2));
  // Gain 100 marks the cycles fed next; 127 is the end tick of the fourth cycle.
  EXPECT_EQ(c.iLastAttenuatedTime, 127);
  c.iMixedGain = 128;
}

TEST_F(CycleRingTest, EachCycleGetsItsTurningPoints) {
  ChannelContext& c = feed::openChannel(feed::params(8000));
  c.bDcAverage = 0;
  // Cycles whose level-6 extremes alternate -1,000 and -9,000: a negative mean.
  signals::Samples s = signals::pulses(8, 4, -1000, -9000, 32 * 40);
  feed::samples(c, s);
  CycleRing& ring = *c.pCycleRing;
  for (int32_t k = 0; k < 40; ++k) {
    const CycleRecord& r = ring.records[k];
    // Extremum slots are shared by cycle index modulo 32.
    ASSERT_EQ(r.pExtremes, ring.extremumSlots[k % 32]) << k;
    EXPECT_EQ(r.pExtremes[6].threshold, 4800);
    EXPECT_EQ(r.pExtremes[9].threshold, 7200);
  }
  const CycleRecord& r = ring.records[39];
  const ExtremeLevel& level6 = r.pExtremes[6];
  // Eight turning points per 32-tick cycle, one every four ticks, from offset 0 to offset 28.
  ASSERT_EQ(level6.sCount, 8);
  EXPECT_EQ(level6.toidx[0], r.StartIndex);
  EXPECT_EQ(level6.toidx[7], r.StartIndex + 28);
  // The mean of the −1000 and −9000 levels.
  EXPECT_EQ(r.MeanVal, -5000);
  // Eight alternating turning points around the mean cross it seven times.
  EXPECT_EQ(r.MeanCross, 7) << "crossings of the signed mean";
  EXPECT_EQ(r.pExtremes[9].sCount, 8);
  EXPECT_EQ(r.pExtremes[0].toidx, nullptr) << "levels 0..5 are not used";
}

TEST_F(CycleRingTest, NoSegmentationMeansNoTurningPointsAndNoDigits) {
  // The fourth flag turns off segmentation, which the turning points and the digit string depend
  // on.
  ChannelContext& c = feed::openChannel(feed::params(8000, 16, true, true));
  feed::samples(c, signals::silence(800));
  feed::samples(c, signals::dtmf(8000, '5', 8000, 8000, 2000));
  const CycleRing& ring = *c.pCycleRing;
  for (int32_t k = 0; k < 80; ++k) {
    EXPECT_EQ(ring.records[k].pExtremes, nullptr);
    EXPECT_EQ(ring.records[k].MeanVal, 0);
    EXPECT_EQ(ring.records[k].MeanCross, 0);
    EXPECT_EQ(ring.records[k].bDtmf, 0);
  }
  EXPECT_STREQ(ring.szDtmfDigits, "");
  int32_t largest = 0;
  // 800 + 2000 ticks fill 87 whole cycles; the largest amplitude is still tracked without
  // segmentation.
  for (int32_t k = 0; k < 87; ++k) largest = std::max(largest, ring.records[k].Amp);
  EXPECT_EQ(ring.iMaxAmp, largest);
  EXPECT_GT(largest, 10000);
}

TEST_F(CycleRingTest, AnswerToneMarksItsCycles) {
  for (double hz : {2100.0, 1000.0}) {
    SCOPED_TRACE(hz);
    ChannelContext& c = feed::openChannel(feed::params(8000));
    c.bAnswerTone = 1;
    // 3200 ticks make 100 cycles.
    feed::samples(c, signals::sine(8000, hz, 10000, 3200));
    const CycleRing& ring = *c.pCycleRing;
    int32_t marked = 0;
    for (int32_t k = 0; k < 100; ++k) marked += ring.records[k].bAnswerTone;
    if (hz == 2100.0) {
      EXPECT_GT(marked, 95);
      EXPECT_EQ(ring.records[99].bAnswerTone, 1);
      // The mark time is the start tick of the last marked cycle.
      EXPECT_EQ(ring.iLastMarkedTime, ring.records[99].StartIndex);
    } else {
      EXPECT_EQ(marked, 0);
      EXPECT_EQ(ring.iLastMarkedTime, -1);
    }
    // The last tick fed, whether or not a tone was found.
    EXPECT_EQ(ring.iLastToneFeedTime, 3199);
  }
}

namespace {

// FNV-1a over the bytes of values.
class Digest {
 public:
  template <typename T>
  void add(const T& value) {
    // The bytes of the object as stored are hashed, so the digest depends on type sizes and byte
    // order.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    for (size_t i = 0; i < sizeof value; ++i) hash_ = (hash_ ^ bytes[i]) * 1099511628211ULL;
  }
  template <typename T>
  void addArray(const T* values, int32_t count) {
    for (int32_t i = 0; i < count; ++i) add(values[i]);
  }
  uint64_t value() const { return hash_; }

 private:
  // The FNV-1a 64-bit offset basis; the multiplier above is the matching FNV prime.
  uint64_t hash_ = 14695981039346656037ULL;
};

}  // namespace

// Every build must compute the same rings from the same input: the digest below was taken on one
// build and is checked on all of them. A deliberate change of these results changes it too.
TEST_F(CycleRingTest, SameResultsOnEveryBuild) {
  ChannelContext& c = feed::openChannel(feed::params(16000, 16, true));
  c.bAnswerTone = 1;
  const int32_t rate = 16000;
  signals::Samples s = signals::offset(signals::noise(5, 6000, rate * 3 / 2), 2000);
  for (char k : std::string("159#")) {
    signals::append(s, signals::dtmf(rate, k, 9000, 7000, rate / 8));
    signals::append(s, signals::sine(rate, 440, 3000, rate / 10, 0.3));
  }
  signals::append(s, signals::sine(rate, 2100, 12000, rate / 4));
  signals::append(s, signals::mix(signals::tones(rate, {180, 365, 730}, 6000, 2 * rate),
                                  signals::noise(9, 2000, 2 * rate)));
  feed::samples(c, s);

  const CycleRing& ring = *c.pCycleRing;
  Digest d;
  for (const CycleRecord& r : ring.records) {
    d.add(r.sMax);
    d.add(r.sMin);
    d.add(r.iMaxPos);
    d.add(r.iMinPos);
    d.add(r.StartIndex);
    d.add(r.Amp);
    d.add(r.MeanVal);
    d.add(r.MeanCross);
    d.add(r.bDtmf);
    d.add(r.bAnswerTone);
    d.add(r.sFirstMax);
  }
  for (const auto& slot : ring.extremumSlots) {
    // Levels below 6 are not used, so only their unused pointers would be hashed.
    for (int32_t level = 6; level < kLevelsPerSlot; ++level) {
      const ExtremeLevel& e = slot[level];
      d.add(e.threshold);
      d.add(e.startingup);
      d.add(e.sCount);
      d.addArray(e.ExtremeVals, 2);
      d.addArray(e.ExtremeIdx, 2);
      // Each per-point array holds sCount entries.
      for (const int32_t* a : {e.toidx, e.fthresh, e.lthresh, e.efi, e.eti}) d.addArray(a, e.sCount);
      d.addArray(e.lval, e.sCount);
      for (const uint16_t* a : {e.up, e.flow, e.tlow}) d.addArray(a, e.sCount);
    }
  }
  for (const WindowTracker& t : ring.trackers) d.add(t);
  for (const CoarseLevel& l : ring.coarse) d.add(l);
  d.add(ring.sDcAverage);
  d.add(ring.iNoiseFloor);
  d.add(ring.iMaxAmp);
  d.add(ring.iLastMarkedTime);
  // All 100 bytes are hashed, including those past the NUL.
  d.addArray(ring.szDtmfDigits, 100);
  d.addArray(c.pToneDetector->adEnergy, ToneDetector::kTones);
  d.add(c.pToneDetector->iOutputLevel);
  d.add(c.pSampleRing->iDcOffset);
  d.addArray(c.pSampleRing->asTicks, SampleRing::kTicks);

  EXPECT_STREQ(ring.szDtmfDigits, "159#");
  EXPECT_EQ(c.pSampleRing->bDcLocked, 1);
  EXPECT_EQ(ring.bWrapped, 1);
  // Changing any hashed field, even by a deliberate change of results, changes this value.
  EXPECT_EQ(d.value(), 0x7ced38f1308f4edfULL);
}
