// The near-talk hold of the frequency-domain filter: arming, start, renewal by weak and strong
// near talk, count-down and release while echo dominates, the level's decay and the time-domain
// veto.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/echo/tests/echo_pair_fixture.h"

namespace {

using echo_test::EchoPairTest;
using echo_test::trayEcho;

constexpr int32_t kPathHold = 500;
constexpr int32_t kNearHold = 3000;

// A cycle in which the microphone holds near talk the filters cannot remove.
void nearTalk(EchoCanceller& c) {
  c.fNearP2p = c.fNearP2pSmooth = 8000.0f;
  c.fNearP2pSq = 64e6f;
  c.fNearFloorSq = 9e6f;
  c.fError1P2p = c.fError2P2p = 7000.0f;
  c.fError1P2pSq = 49e6f;
  c.fPeakRatio2 = c.fEnergyRatio2 = 0.95f;
  c.fPeakRatio2Smooth = c.fEnergyRatio2Smooth = 0.95f;
}

// A cycle of loud echo that the filters remove.
void echoOnly(EchoCanceller& c) {
  nearTalk(c);
  c.fError1P2p = c.fError2P2p = 500.0f;
  c.fError1P2pSq = 250000.0f;
  c.fPeakRatio2 = c.fEnergyRatio2 = 0.1f;
  c.fPeakRatio2Smooth = c.fEnergyRatio2Smooth = 0.1f;
}

class NearTalkHoldTest : public EchoPairTest {
 protected:
  EchoCanceller& start() {
    ChannelParams p = trayEcho(8000);
    p.iAecParamE = kPathHold;
    p.iAecParamF = kNearHold;
    EchoCanceller& c = init(p);
    c.iCycleStart = 100000;
    c.iCycleEnd = 100031;
    c.iEchoState = 0;
    c.aSlots[0].iRefLevel = 0;  // no help from the time-domain slot
    return c;
  }
  // The next cycle, prepared by `signal`.
  void cycle(EchoCanceller& c, void (*signal)(EchoCanceller&)) {
    c.iCycleStart += 32;
    c.iCycleEnd += 32;
    signal(c);
    c.updateNearTalk();
  }
  // Echo, then near talk until the hold starts.
  void startHold(EchoCanceller& c) {
    cycle(c, echoOnly);
    for (int32_t i = 0; i < 4; ++i) cycle(c, nearTalk);
    ASSERT_TRUE(c.bNearTalkHold);
  }
};

TEST_F(NearTalkHoldTest, HoldStartsInTheFourthWantedCycle) {
  EchoCanceller& c = start();
  cycle(c, echoOnly);
  EXPECT_EQ(c.iNearTalkState, -20) << "smoothed ratio 0.1: between 0.1 and 0.3";
  EXPECT_EQ(c.iNearTalkArmTick, c.iCycleEnd + 100);
  const int32_t armingStates[] = {-19, -18, -17};
  for (const int32_t state : armingStates) {
    cycle(c, nearTalk);
    EXPECT_EQ(c.iNearTalkState, state);
    EXPECT_FALSE(c.bNearTalkHold);
  }
  cycle(c, nearTalk);
  EXPECT_TRUE(c.bNearTalkHold);
  EXPECT_EQ(c.iNearTalkState, 75);
  EXPECT_EQ(c.iNearTalkLevel, 1000);
  EXPECT_EQ(c.iNearTalkHoldUntil, c.iCycleEnd + 100);
}

TEST_F(NearTalkHoldTest, NoHoldWanted) {
  struct Case {
    const char* name;
    void (*change)(EchoCanceller&);
  };
  const Case cases[] = {
      {"quiet error, smoothed ratio not above 0.9",
       [](EchoCanceller& c) {
         c.fError2P2p = 900.0f;
         c.fPeakRatio2Smooth = 0.85f;
       }},
      {"far echo, smoothed ratio not above 0.9",
       [](EchoCanceller& c) {
         c.bFarEchoFound = 1;
         c.fEnergyRatio2Smooth = 0.9f;
       }},
      {"the time-domain part hears no near talk", [](EchoCanceller& c) { c.iEchoState = -20; }},
      {"error ratio 0.7 without a steady filter", [](EchoCanceller& c) { c.fPeakRatio2 = 0.7f; }},
      {"steady filter, but the trackers a partition apart",
       [](EchoCanceller& c) {
         c.fEnergyRatio2 = 0.68f;
         c.fError2P2p = 9000.0f;
         c.iFdDelay = 1000;
         c.iFdDelayCheck = 1033;
         c.iFdDelayStableTicks = c.iFdDelayCheckStableTicks = 9000;
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EchoCanceller& c = start();
    for (int32_t i = 0; i < 6; ++i) {
      nearTalk(c);
      tc.change(c);
      c.iCycleStart += 32;
      c.iCycleEnd += 32;
      c.updateNearTalk();
    }
    EXPECT_FALSE(c.bNearTalkHold);
    EXPECT_EQ(c.iNearTalkArmTick, c.iCycleEnd + 100);
    aecChannelTerminate(0);
  }
  // The same steady filter with its trackers together does want a hold.
  EchoCanceller& c = start();
  for (int32_t i = 0; i < 5; ++i) {
    nearTalk(c);
    c.fEnergyRatio2 = 0.68f;
    c.fError2P2p = 9000.0f;
    c.iFdDelay = 1000;
    c.iFdDelayCheck = 1032;
    c.iFdDelayStableTicks = c.iFdDelayCheckStableTicks = 9000;
    c.iCycleStart += 32;
    c.iCycleEnd += 32;
    c.updateNearTalk();
  }
  EXPECT_TRUE(c.bNearTalkHold);
}

// Weak near talk renews the hold by the path hold, strong near talk in the fourth cycle by the
// near hold; both raise the level to what the microphone hears.
TEST_F(NearTalkHoldTest, NearTalkRenewsTheHold) {
  EchoCanceller& c = start();
  startHold(c);
  EXPECT_EQ(c.iStrongNearCount, 0) << "the starting cycle is not counted";
  for (int32_t i = 1; i <= 3; ++i) {
    cycle(c, nearTalk);
    EXPECT_EQ(c.iStrongNearCount, i);
    EXPECT_EQ(c.iNearTalkHoldUntil, c.iCycleEnd + kPathHold);
  }
  EXPECT_EQ(c.iNearTalkLevel, 7000);
  cycle(c, nearTalk);
  EXPECT_EQ(c.iNearTalkHoldUntil, c.iCycleEnd + kNearHold);

  // Weak near talk: the error is not far enough above the hold floor for strong talk.
  cycle(c, [](EchoCanceller& e) {
    nearTalk(e);
    e.fPeakRatio2 = 0.8f;
  });
  EXPECT_EQ(c.iStrongNearCount, 0);
  EXPECT_EQ(c.iNearCount, 5);
  EXPECT_EQ(c.iNearTalkState, 75);
}

TEST_F(NearTalkHoldTest, EchoCountsTheHoldDownAndReleasesIt) {
  EchoCanceller& c = start();
  startHold(c);
  for (int32_t i = 0; i < 4; ++i) cycle(c, nearTalk);
  const int32_t end = c.iNearTalkHoldUntil;  // the near hold: 3,000 ticks on
  int32_t state = c.iNearTalkState;
  while (c.iCycleEnd + 32 < end) {
    cycle(c, echoOnly);
    ASSERT_TRUE(c.bNearTalkHold);
    EXPECT_EQ(c.iNearTalkState, --state);
  }
  EXPECT_LT(c.iNearTalkState, 0) << "the count-down goes far below 10";
  cycle(c, echoOnly);
  EXPECT_FALSE(c.bNearTalkHold);
  EXPECT_EQ(c.iNearTalkState, -35);
  EXPECT_EQ(c.iNearTalkHoldUntil, c.iCycleStart - 1);
  EXPECT_GE(c.iCycleEnd, end);
  EXPECT_EQ(c.iNearTalkArmTick, c.iCycleEnd + 100);
}

TEST_F(NearTalkHoldTest, LoudEchoAboveTheLevelReleasesEarly) {
  EchoCanceller& c = start();
  startHold(c);
  cycle(c, nearTalk);  // level 7,000, hold until T + 500
  // The microphone and the error both reach twice the level, and the hold ends within the path
  // hold: released at once.
  cycle(c, [](EchoCanceller& e) {
    echoOnly(e);
    e.fNearP2p = 30000.0f;
    e.fNearP2pSq = 9e8f;
    e.fError2P2p = 14000.0f;
  });
  EXPECT_FALSE(c.bNearTalkHold);
  EXPECT_EQ(c.iNearTalkHoldUntil, c.iCycleStart - 1);
}

TEST_F(NearTalkHoldTest, LevelDecaysWhileTheMicrophoneIsQuiet) {
  EchoCanceller& c = start();
  startHold(c);
  c.iNearTalkLevel = 10000;
  const auto quiet = [](EchoCanceller& e) {
    nearTalk(e);
    e.fNearP2p = e.fError2P2p = 500.0f;
    e.fNearP2pSq = 250000.0f;
  };
  cycle(c, quiet);
  EXPECT_EQ(c.iNearTalkLevel, 9700);
  EXPECT_EQ(c.iNearTalkState, 10);
  for (int32_t i = 0; i < 60; ++i) cycle(c, quiet);
  EXPECT_LE(c.iNearTalkLevel, 3000);
  EXPECT_GT(c.iNearTalkLevel, 2900);
  EXPECT_TRUE(c.bNearTalkHold);
}

TEST_F(NearTalkHoldTest, TimeDomainVeto) {
  EchoCanceller& c = start();
  for (int32_t i = 0; i < 8; ++i) {
    cycle(c, [](EchoCanceller& e) {
      nearTalk(e);
      e.bNearPeak = 1;
    });
    EXPECT_EQ(c.iNearTalkState, -25);
    EXPECT_FALSE(c.bNearTalkHold);
    EXPECT_EQ(c.iNearTalkLevel, 0);
  }
}

}  // namespace
