// Delay tracking: the onset scores by delay and the search that moves the slots to the echo.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/echo/tests/echo_harness.h"
#include "engine/echo/tests/echo_pair_fixture.h"

namespace {

using echo_test::EchoHarness;
using echo_test::EchoPairTest;
using echo_test::trayEcho;

// Far-end noise in bursts of 200 ms with 200 ms gaps.
signals::Samples bursts(int32_t seconds) {
  signals::Samples s = signals::noise(21, 12000, 8000 * seconds);
  for (size_t t = 0; t < s.size(); ++t) {
    if ((t / 1600) % 2 == 1) s[t] = 0;
  }
  return s;
}

// An echo 1,600 ticks late lies beyond the slots' first 512 ticks: the onsets score its delay
// and the search moves the adaptive slots over it, where slot 6 then finds it.
TEST_F(EchoPairTest, OnsetsFindTheDelayAndMoveTheSlots) {
  EchoCanceller& c = init(trayEcho(8000));
  EchoHarness harness(bursts(8), 0.5, 1600, &c);
  bool scoredEarly = false;
  while (harness.feedFrame()) {
    harness.stepSlots(c, true);
    // No onset is scored before the cycles pass the longest delay (100 cycles).
    if (harness.frame() <= 100 && c.iLagUpdates > 0 && c.iLagBestScore > 0) scoredEarly = true;
  }
  EXPECT_FALSE(scoredEarly);
  EXPECT_TRUE(c.aSlots[0].holds(1600)) << c.aSlots[0].iStart << " " << c.aSlots[0].iLength;
  EXPECT_TRUE(c.aSlots[6].holds(1600));
  EXPECT_LE(c.aSlots[0].iLength, 512);
  EXPECT_NEAR(c.aSlots[6].newestPeak(), 1600, 2);
}

// A quiet near end against a loud reference at every delay lowers every measured lag by 16.
TEST_F(EchoPairTest, QuietNearEndSpeaksAgainstLoudDelays) {
  EchoCanceller& c = init(trayEcho(8000));
  EchoHarness harness(signals::noise(4, 20000, 8000 * 2), 0.0, 0, &c);
  for (int32_t i = 0; i < 60; ++i) {
    harness.feedFrame();
    harness.stepSlots(c, true);
  }
  // 60 cycles of reference: lags up to 59 cycles were measured in most passes.
  EXPECT_LT(c.aiLagScore[1], -16 * 40);
  EXPECT_EQ(c.aiLagScore[90], 0);  // never measured: no reference that old yet
  EXPECT_EQ(c.iLagBestScore, 0);
}

// A narrow peak region moves the main slots there (cut to 256 ticks around the best delay without
// substitution tests), at least 3 lags on each side of the best; a region of more than 14 lags
// moves nothing.
TEST_F(EchoPairTest, SearchPlacesANarrowWindowOnly) {
  struct Case {
    int32_t from, to;
    int32_t start, length;
  };
  for (const Case& tc : {Case{40, 48, 1248, 256}, Case{42, 46, 1280, 224}, Case{30, 50, 0, 512}}) {
    SCOPED_TRACE(testing::Message() << tc.from << ".." << tc.to);
    ChannelParams p = trayEcho(8000);
    p.iSbtLevel = 0;
    EchoCanceller& c = init(p);
    for (int32_t k = tc.from; k <= tc.to; ++k) c.aiLagScore[k] = 60;
    c.aiLagScore[44] = 100;
    c.iLagBestIndex = 44;
    c.iLagBestScore = 100;
    c.iLagDelay = (44 - 1) * 32;
    c.iLagUpdates = 120;
    c.searchDelay(false);
    EXPECT_EQ(c.aSlots[0].iStart, tc.start);
    EXPECT_EQ(c.aSlots[0].iLength, tc.length);
    EXPECT_EQ(c.aSlots[6].iStart, tc.start);
    // A narrow search starts the lag profile afresh.
    EXPECT_EQ(c.iLagUpdates, tc.start == 0 ? 120 : 0);
  }
}

// The restarts of an old or well-filled profile belong to a far echo: without one the profile
// keeps collecting (a moved echo path needs more than 101 passes to score its new delay).
TEST_F(EchoPairTest, ProfileRestartsOnlyWithFarEcho) {
  struct Case {
    bool farEcho;
    int32_t sinceStart;  // ticks since the profile's first pass
    int32_t updatesAfter;
  };
  for (const Case& tc : {Case{false, 1000, 151}, Case{false, 100000, 151}, Case{true, 1000, 0},
                         Case{true, 100000, 0}}) {
    SCOPED_TRACE(testing::Message() << "far echo " << tc.farEcho << ", " << tc.sinceStart << " ticks");
    EchoCanceller& c = init(trayEcho(8000));
    c.iCycleStart = 200000;
    c.iCycleEnd = c.iCycleStart + 31;
    c.bFarEchoFound = tc.farEcho;
    c.aSlots[0].iCancellation = 500;  // slot 0 cancels: no search is wanted
    c.iNearLevel = 500;               // a quiet near end: a scoring pass
    c.aiLagScore[40] = 30;
    c.iLagUpdates = 150;
    c.iLagStartTime = c.iCycleStart - tc.sinceStart;
    c.trackDelay();
    EXPECT_EQ(c.iLagUpdates, tc.updatesAfter);
    EXPECT_EQ(c.iLagBestScore, tc.updatesAfter == 0 ? 0 : 30);
  }
}

}  // namespace
