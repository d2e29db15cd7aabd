// The echo state of a cycle for a few of its rules, and the echo hold that carries an echo
// decision over a short speech decision.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/echo/tests/echo_harness.h"
#include "engine/echo/tests/echo_pair_fixture.h"

namespace {

using echo_test::EchoPairTest;
using echo_test::trayEcho;

// A canceller long past any overload, with a moderate near end and reference.
void setCycle(EchoCanceller& c) {
  c.iCycleStart = 100000;
  c.iCycleEnd = 100031;
  c.iNearLevel = 5000;
  c.iNearLevelPrev = 5000;
  c.iNearLevel10 = 5000;
  c.iSlot0RefLevel = 5000;
  c.iSearchRefLevel = 5000;
  c.iRatioQ10 = 1000;
  c.iRatioPerRef = 0;
  c.iMeanAbsNear = 1000;
  c.iMeanAbsError = 100;
}

TEST_F(EchoPairTest, EchoStateRules) {
  struct Case {
    const char* name;
    void (*change)(EchoCanceller&);
    int32_t state;
    uint8_t active;
  };
  const Case cases[] = {
      {"near-end peak", [](EchoCanceller& c) { c.bNearPeak = 1; }, -25, 0},
      {"ratio below twice the estimate", [](EchoCanceller&) {}, -20, 0},
      {"quiet near end", [](EchoCanceller& c) { c.bNearQuiet = 1; }, -30, 0},
      {"ratio above twice the estimate and floor", [](EchoCanceller& c) { c.iRatioQ10 = 3000; }, 80, 1},
      {"reference too weak, near end loud",
       [](EchoCanceller& c) {
         c.iSlot0RefLevel = c.iSearchRefLevel = 50;
         c.bNearLoud = 1;
       },
       100, 1},
      {"reference too weak", [](EchoCanceller& c) { c.iSlot0RefLevel = c.iSearchRefLevel = 50; }, 70, 1},
      // Inside the echo hold a speech decision counts as echo, one step closer to it; a near-end
      // peak never does.
      {"speech inside the echo hold", [](EchoCanceller& c) { c.iEchoHoldUntil = c.iCycleStart + 500; }, -19, 1},
      {"near-end peak inside the echo hold",
       [](EchoCanceller& c) {
         c.iEchoHoldUntil = c.iCycleStart + 500;
         c.bNearPeak = 1;
       },
       -25, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EchoCanceller& c = init(trayEcho(8000));
    setCycle(c);
    tc.change(c);
    c.decideEchoState();
    EXPECT_EQ(c.iEchoState, tc.state);
    EXPECT_EQ(c.bEchoActive, tc.active);
  }
}

// The loud hold starts only after 12 loud echo cycles in a row when the delay is not locked.
TEST_F(EchoPairTest, LoudHoldNeedsTwelveLoudEchoCycles) {
  EchoCanceller& c = init(trayEcho(8000));
  setCycle(c);
  c.iRatioQ10 = 3000;
  c.bNearLoud = 1;
  c.iNearPower = 5000u * 5000u;
  for (int32_t i = 1; i <= 12; ++i) {
    c.decideEchoState();
    EXPECT_EQ(c.iEchoState, 80);
    EXPECT_EQ(c.iLoudRun, i);
    EXPECT_EQ(c.iLoudHoldUntil > c.iCycleStart, i >= 12) << i;
    c.iCycleStart += 32;
    c.iCycleEnd += 32;
  }
}

// The canceller run by the channel on half the far end 100 ticks late: the main slot converges
// on the delay and cancels the echo.
TEST_F(EchoPairTest, TimeDomainStepConvergesOnADelayedEcho) {
  EchoCanceller& c = init(trayEcho(8000));
  echo_test::EchoHarness harness(signals::noise(17, 8000, 8000 * 4), 0.5, 100);
  int32_t echoCycles = 0;
  int32_t cycles = 0;
  while (harness.feedFrame()) {
    if (harness.frame() > 500) {
      ++cycles;
      if (c.bEchoActive) ++echoCycles;
    }
    ASSERT_GE(c.dStepSize, 0.1);
    ASSERT_LE(c.dStepSize, 1.2);
  }
  EchoStatus status{};
  ASSERT_FALSE(aecGetStatus(0, &status));
  EXPECT_NEAR(status.iPeakPosition, 100, 2);
  EXPECT_GT(status.iCancellation, 500);
  EXPECT_EQ(status.bConverged, 1);
  EXPECT_EQ(status.bEchoPathReset, 0);
  // The echo is linear and the filter removes it: no suppression is needed ("converged, small
  // error"), give or take the hold's step.
  EXPECT_NEAR(c.iEchoState, -32, 1);
  EXPECT_LT(echoCycles * 10, cycles);
}

// A silent microphone and an overloaded one run through the whole cycle (the sanitizer build
// checks the arithmetic); only the overload is recorded as one.
TEST_F(EchoPairTest, SilentAndOverloadedMicrophones) {
  for (double gain : {0.0, 4.0}) {
    SCOPED_TRACE(gain);
    EchoCanceller& c = init(trayEcho(8000));
    echo_test::EchoHarness harness(signals::noise(23, 16000, 8000 * 2), gain, 40);
    while (harness.feedFrame()) {
    }
    EXPECT_GE(c.iScanNearAverage, 0);
    EXPECT_EQ(c.iLastOverloadTime > 0, gain > 1.0);
  }
}

// A 512-tap main slot needs a cancellation above 200 to count as converged.
TEST_F(EchoPairTest, LongMainSlotConvergesOnlyWithCancellation) {
  EchoCanceller& c = init(trayEcho(8000));
  FilterSlot& main = c.aSlots[0];
  main.iAdaptedCycles = 200;
  main.iErrorSpanRatio = main.iErrorSpanRatioAvg = 300;
  main.iErrorEnergyRatio = main.iErrorEnergyRatioAvg = 200;
  c.iMeanAbsNear = 1000;
  c.iMeanAbsError = 100;
  for (int32_t cancellation : {150, 250}) {
    main.iCancellation = cancellation;
    main.iLength = 512;
    c.checkConvergence();
    EXPECT_EQ(c.bConverged, cancellation > 200 ? 1 : 0) << cancellation;
    main.iLength = 256;
    c.checkConvergence();
    EXPECT_EQ(c.bConverged, 1) << cancellation;
  }
}

}  // namespace
