// The output-path decisions: the votes of the preferred filter and of the output path as tables
// of cases, and the placements the filters suggest to each other.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/echo/tests/echo_pair_fixture.h"

namespace {

using echo_test::EchoPairTest;
using echo_test::trayEcho;

// Long after the start, frequency-domain filter long stable, no holds, an ordinary near end.
EchoCanceller& settled(EchoCanceller& c) {
  c.iCycleStart = 200000;
  c.iCycleEnd = 200031;
  c.iFdStableTick = 0;
  c.bEchoActive = 0;
  c.iEchoState = -10;
  c.iNearTalkState = -10;
  c.iNearLevel = 5000;
  c.fNearP2p = 5000.0f;
  c.iResidualRatio = 16;
  c.iPreferredFilterAge = 100;
  c.iOutputPathAge = 100;
  return c;
}

// Frequency-domain ratios, all four the same.
void fdRatios(EchoCanceller& c, float r) {
  c.fPeakRatio2 = c.fPeakRatio2Smooth = c.fEnergyRatio2 = c.fEnergyRatio2Smooth = r;
}

// Runs the decisions for `cycles` cycles; returns the cycle (1-based) in which the watched value
// first became `want`, or 0.
int32_t cyclesUntil(EchoCanceller& c, const int32_t& watched, int32_t want, int32_t cycles) {
  for (int32_t i = 1; i <= cycles; ++i) {
    c.choosePaths();
    if (watched == want) return i;
    c.iCycleStart += 32;
    c.iCycleEnd += 32;
  }
  return 0;
}

// A vote from value `from` to `to` after `change`, expected in cycle `cycles` (0: not within 8).
struct VoteCase {
  const char* name;
  int32_t from;
  void (*change)(EchoCanceller&);
  int32_t to;
  int32_t cycles;
};

TEST_F(EchoPairTest, PreferredFilterVotes) {
  const VoteCase cases[] = {
      {"to the frequency-domain filter after 3 votes", 1, [](EchoCanceller& c) { fdRatios(c, 0.5f); }, 2, 3},
      {"at once with an active near end and a peak ratio below 0.4", 1,
       [](EchoCanceller& c) {
         fdRatios(c, 0.2f);
         c.iResidualRatio = 40;
       },
       2, 1},
      {"not while the frequency-domain filter is poor", 1, [](EchoCanceller& c) { fdRatios(c, 1.5f); }, 2, 0},
      {"back to the time-domain filter after 5 votes", 2, [](EchoCanceller& c) { fdRatios(c, 1.5f); }, 1, 5},
      {"at once with strong near talk", 2,
       [](EchoCanceller& c) {
         fdRatios(c, 1.1f);
         c.iResidualRatio = 40;
         c.fNearP2pSq = 4.0e7f;
         c.fNearFloorSq = 1.0e6f;
         c.iNearPower = 4000000;
         c.iNearPowerAvg = 100000;
       },
       1, 1},
  };
  for (const VoteCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    EchoCanceller& c = settled(init(trayEcho(8000)));
    c.iModeWord = 0x34;  // frequency-domain filter without the spectral stage
    c.bSpectralStage = 0;
    c.iPreferredFilter = tc.from;
    tc.change(c);
    EXPECT_EQ(cyclesUntil(c, c.iPreferredFilter, tc.to, 8), tc.cycles);
  }
}

TEST_F(EchoPairTest, SpectralStageAlwaysPrefersTheFrequencyDomainFilter) {
  EchoCanceller& c = settled(init(trayEcho(8000)));
  fdRatios(c, 1.9f);
  c.choosePaths();
  EXPECT_EQ(c.iPreferredFilter, 2);
}

TEST_F(EchoPairTest, OutputPathVotes) {
  const VoteCase cases[] = {
      {"time domain at once when the echo alone is locked", 2, [](EchoCanceller& c) { c.bEchoOnly = 1; }, 1, 1},
      {"time domain at once when near exceeds the reference", 2,
       [](EchoCanceller& c) { c.bReferenceDominant = 1; }, 1, 1},
      {"time domain at once in state 70", 2, [](EchoCanceller& c) { c.iEchoState = 70; }, 1, 1},
      {"frequency domain at once soon after it became stable", 1,
       [](EchoCanceller& c) { c.iFdStableTick = c.iCycleStart - 1000; }, 2, 1},
      {"frequency domain after 3 votes while only the time-domain filter holds near talk", 1,
       [](EchoCanceller& c) {
         c.bEchoActive = 1;
         c.iNearTalkState = -20;
       },
       2, 3},
      // Away from the frequency-domain path while its near-talk hold is set.
      {"6 votes while the talk trackers are recent", 2,
       [](EchoCanceller& c) {
         c.bNearTalkHold = 1;
         fdRatios(c, 1.5f);
         c.iBothTalkTick = c.iCycleEnd;
       },
       1, 6},
      {"3 votes with old trackers and a quiet near end", 2,
       [](EchoCanceller& c) {
         c.bNearTalkHold = 1;
         fdRatios(c, 1.5f);
         c.bNearLow = 1;
       },
       1, 3},
      {"1 vote with old trackers, a near end and a risen residual", 2,
       [](EchoCanceller& c) {
         c.bNearTalkHold = 1;
         fdRatios(c, 1.5f);
         c.iResidualRatio = 40;
       },
       1, 1},
  };
  for (const VoteCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    EchoCanceller& c = settled(init(trayEcho(8000)));
    c.iOutputPath = tc.from;
    tc.change(c);
    EXPECT_EQ(cyclesUntil(c, c.iOutputPath, tc.to, 8), tc.cycles);
  }
}

TEST_F(EchoPairTest, SuggestedPlacements) {
  // Slot 0 has a clear peak outside the frequency-domain window and cancels well there, the
  // frequency-domain filter does not: the window is asked to move, unless the peak is "none".
  for (const int32_t peak : {2000, echo::kNotMeasured}) {
    EchoCanceller& c = settled(init(trayEcho(8000)));
    FilterSlot& main = c.aSlots[0];
    main.aiPeakPos[main.iPeakIndex] = peak;
    main.iErrorSpanRatio = main.iErrorSpanRatioAvg = 300;
    main.iErrorEnergyRatio = main.iErrorEnergyRatioAvg = 300;
    c.iWindowStart = 0;
    c.iWindowEnd = 511;
    fdRatios(c, 1.0f);
    c.fNearP2p = 20000.0f;
    c.iRequestedWindowPos = -1;
    c.suggestPlacements();
    EXPECT_EQ(c.iRequestedWindowPos, peak == 2000 ? 2000 : -1);
  }

  // The frequency-domain filter's stable delay outside slot 0's window, where slot 6 does worse:
  // a slot is asked for at that delay.
  EchoCanceller& c = settled(init(trayEcho(8000)));
  c.aSlots[0].iStart = 0;
  c.aSlots[0].iLength = 512;
  c.aSlots[0].iErrorEnergyRatioAvg = 1000;
  c.iFdDelayCheck = 1500;
  c.iFdDelayCheckStableTicks = 900;
  fdRatios(c, 0.5f);
  c.fNearP2p = 20000.0f;
  c.suggestPlacements();
  EXPECT_EQ(c.iSlotPlacementRequest, 1500);
}

}  // namespace
