// The cycle gain ring: its three update rules as tables of cases, the gain handed out per cycle
// and the level-mode counter.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/core/2_rings/cycle_ring.h"
#include "engine/echo/tests/echo_pair_fixture.h"

namespace {

using echo_test::EchoPairTest;
using echo_test::trayEcho;

constexpr int32_t kRing = echo::kGainRingCycles;

enum class Rule { kTimeDomain, kFrequencyDomain, kLevelMode };

// A canceller long after its start, past any overload, near end neither silent nor loud, no
// near-talk and no echo activity, gain floor 0.
EchoCanceller& quietStart(EchoCanceller& c) {
  c.pContext->sAecMinGain = 0;
  c.iCycleStart = 100000;
  c.iCycleEnd = 100031;
  c.bEchoActive = 0;
  c.iEchoState = -10;
  c.iNearTalkState = -10;
  c.iNearLevel = 5000;
  c.iResidualLevel = 100;
  c.iResidualRatio = 16;
  return c;
}

// Runs the rule for `cycles` cycles and returns the head gain after each.
std::vector<int32_t> run(EchoCanceller& c, Rule rule, int32_t cycles) {
  std::vector<int32_t> gains;
  for (int32_t i = 0; i < cycles; ++i) {
    switch (rule) {
      case Rule::kTimeDomain: c.advanceGainRingTimeDomain(); break;
      case Rule::kFrequencyDomain: c.advanceGainRingFrequencyDomain(); break;
      case Rule::kLevelMode: c.advanceGainRingLevelMode(); break;
    }
    gains.push_back(c.aGainRing[c.iGainRingHead].iGain);
    c.iCycleStart += 32;
    c.iCycleEnd += 32;
  }
  return gains;
}

void setAllGains(EchoCanceller& c, int32_t gain) {
  for (GainRecord& r : c.aGainRing) r.iGain = gain;
}

TEST_F(EchoPairTest, GainRingRules) {
  struct Case {
    const char* name;
    Rule rule;
    int32_t startGain;
    void (*change)(EchoCanceller&);
    std::vector<int32_t> gains;
  };
  const Case cases[] = {
      // Time-domain rule, no echo activity.
      {"falls by 6 with a negative state", Rule::kTimeDomain, 128, [](EchoCanceller&) {}, {122, 116, 110}},
      {"stays with a state of 0 or more", Rule::kTimeDomain, 100,
       [](EchoCanceller& c) { c.iEchoState = 0; }, {100, 100}},
      {"falls by 30 below -34", Rule::kTimeDomain, 128, [](EchoCanceller& c) { c.iEchoState = -35; }, {98, 68, 38, 8, 0}},
      {"falls by 30 within 8,000 ticks of an overload", Rule::kTimeDomain, 128,
       [](EchoCanceller& c) { c.iLastOverloadTime = c.iCycleStart - 100; }, {98, 68}},
      {"holds inside the loud hold", Rule::kTimeDomain, 90,
       [](EchoCanceller& c) { c.iLoudHoldUntil = c.iCycleStart + 1000; }, {90, 90}},
      {"stops at the gain floor", Rule::kTimeDomain, 50,
       [](EchoCanceller& c) { c.pContext->sAecMinGain = 40; }, {44, 40, 40}},
      {"falls below the floor while a near-end peak holds", Rule::kTimeDomain, 50,
       [](EchoCanceller& c) {
         c.pContext->sAecMinGain = 40;
         c.iNearPeakTime = c.iCycleStart + 1000;
       },
       {44, 38, 32}},
      {"a fall slowed by the residual's rise", Rule::kTimeDomain, 128,
       [](EchoCanceller& c) { c.iResidualRatio = 64; }, {30}},  // 122 × 16 / 64
      // Time-domain rule with echo activity.
      {"climbs by 10 without a hold limit", Rule::kTimeDomain, 100,
       [](EchoCanceller& c) {
         c.bEchoActive = 1;
         c.iGainHoldLimit = 0;
       },
       {110, 120, 128}},
      {"climbs by 5 with a state below -18", Rule::kTimeDomain, 100,
       [](EchoCanceller& c) {
         c.bEchoActive = 1;
         c.iEchoState = -19;
         c.iGainHoldLimit = 0;
       },
       {105, 110}},
      {"waits for the hold count, then climbs by 30", Rule::kTimeDomain, 20,
       [](EchoCanceller& c) {
         c.bEchoActive = 1;
         c.iEchoState = 80;
         c.bNearLoud = 1;
         c.iGainHoldLimit = 40;  // a step of 20 per cycle
       },
       {20, 50, 80}},
      {"jumps to 128 when the echo alone is locked", Rule::kTimeDomain, 20,
       [](EchoCanceller& c) {
         c.bEchoOnly = 1;
         c.iGainHoldLimit = 16;
       },
       {128}},
      // Frequency-domain rule.
      {"climbs by 10 inside the near-talk hold", Rule::kFrequencyDomain, 100,
       [](EchoCanceller& c) {
         c.bNearTalkHold = 1;
         c.iNearTalkState = 5;
       },
       {110, 120, 128}},
      {"climbs by 5 while the spectral stage trusts a held near end", Rule::kFrequencyDomain, 100,
       [](EchoCanceller& c) {
         c.bSpectralStage = 1;
         c.iSpectralState = 1;
         c.bNearEndHold = 1;
       },
       {105, 110}},
      {"falls by 30 at -35", Rule::kFrequencyDomain, 128, [](EchoCanceller& c) { c.iNearTalkState = -35; }, {98, 68}},
      {"falls by 15 below -19", Rule::kFrequencyDomain, 128, [](EchoCanceller& c) { c.iNearTalkState = -20; }, {113, 98}},
      {"falls by 6 between", Rule::kFrequencyDomain, 128, [](EchoCanceller&) {}, {122, 116}},
      {"stays at 0 or more, then falls by 30 after a record in 0..10", Rule::kFrequencyDomain, 128,
       [](EchoCanceller& c) { c.iNearTalkState = 0; }, {128, 98, 68}},
      {"divided by the residual's rise", Rule::kFrequencyDomain, 128,
       [](EchoCanceller& c) {
         c.iResidualRatio = 64;
         c.iResidualLevel = 0;
       },
       {8, 0}},  // 128 × 16 / 64, then the fall limit divides once more
      // Level-mode rule.
      {"a large residual climbs by 10", Rule::kLevelMode, 60,
       [](EchoCanceller& c) { c.iResidualGain = 70; }, {70, 80, 90}},
      {"a very large residual climbs by 30", Rule::kLevelMode, 60,
       [](EchoCanceller& c) { c.iResidualGain = 100; }, {90, 120, 128}},
      {"a small residual falls by 6", Rule::kLevelMode, 60,
       [](EchoCanceller& c) { c.iResidualGain = 10; }, {54, 48}},
      {"a middling residual stays", Rule::kLevelMode, 60,
       [](EchoCanceller& c) { c.iResidualGain = 30; }, {60, 60}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EchoCanceller& c = quietStart(init(trayEcho(8000)));
    setAllGains(c, tc.startGain);
    tc.change(c);
    EXPECT_EQ(run(c, tc.rule, static_cast<int32_t>(tc.gains.size())), tc.gains);
  }
}

TEST_F(EchoPairTest, NearTalkStateMinus25ZeroesThreeRecords) {
  for (const Rule rule : {Rule::kTimeDomain, Rule::kFrequencyDomain}) {
    EchoCanceller& c = quietStart(init(trayEcho(8000)));
    c.iEchoState = -25;
    c.iNearTalkState = -25;
    run(c, rule, 1);
    const int32_t h = c.iGainRingHead;
    EXPECT_EQ(c.aGainRing[h].iGain, 0);
    EXPECT_EQ(c.aGainRing[(h + kRing - 1) % kRing].iGain, 0);
    EXPECT_EQ(c.aGainRing[(h + kRing - 2) % kRing].iGain, 0);
    EXPECT_EQ(c.aGainRing[(h + kRing - 3) % kRing].iGain, 128);
  }
}

TEST_F(EchoPairTest, LevelModeHoldFlagAfterThreeLargeResiduals) {
  EchoCanceller& c = quietStart(init(trayEcho(8000)));
  setAllGains(c, 0);
  c.iResidualGain = 70;
  run(c, Rule::kLevelMode, 2);
  EXPECT_EQ(c.aGainRing[c.iGainRingHead].bHoldFlag, 0);
  run(c, Rule::kLevelMode, 1);
  EXPECT_EQ(c.aGainRing[c.iGainRingHead].bHoldFlag, 1);
  // A middling residual then climbs by 5 on the held flag; a small one keeps the gain while the
  // hold count runs down, then falls.
  c.iResidualGain = 30;
  EXPECT_EQ(run(c, Rule::kLevelMode, 1), std::vector<int32_t>{35});
  c.iResidualGain = 10;
  EXPECT_EQ(run(c, Rule::kLevelMode, 3), (std::vector<int32_t>{35, 35, 29}));
}

TEST_F(EchoPairTest, GainForCycle) {
  EchoCanceller& c = init(trayEcho(8000));
  c.pContext->sAecMinGain = 0;
  c.pContext->pCycleRing->iHead = 0;
  c.iCurrentCycle = 5;  // the head record; cycle 0 is five records back
  c.iCycleStart = 100000;
  int32_t level = 0;
  // After the reset every cycle in the ring hands out 128, and so does the level gain.
  for (int32_t cycle = 0; cycle <= 5; ++cycle) {
    EXPECT_EQ(c.gainForCycle(cycle, &level), 128);
    EXPECT_EQ(level, 128);
  }

  // The record five back lies at head - 5 taken modulo 58, not below 0.
  c.iGainRingHead = 2;
  GainRecord& old = c.aGainRing[kRing - 3];
  old.iGain = 110;
  old.iState = -10;
  EXPECT_EQ(c.gainForCycle(0, nullptr), 110);

  // A falling gain is handed out 30 at a time; state 70 gives the previous output plus 10.
  GainRecord& head = c.aGainRing[2];
  GainRecord& prev = c.aGainRing[1];
  prev.iOutputGain = 100;
  head.iGain = 0;
  head.iState = -10;
  EXPECT_EQ(c.gainForCycle(5, &level), 70);
  EXPECT_EQ(level, 128);
  head.iState = 70;
  head.iLevelGain = 60;
  EXPECT_EQ(c.gainForCycle(5, &level), 110);
  EXPECT_EQ(level, 128);

  // A level gain below 120 scales the gain while the line carries neither estimate nor output.
  c.bLineIsOutput = 0;
  head.iState = -10;
  head.iGain = 128;
  head.iLevelGain = 64;
  EXPECT_EQ(c.gainForCycle(5, &level), 70);  // 64, raised to 100 - 30
  EXPECT_EQ(level, 64);
  prev.iOutputGain = 64;
  EXPECT_EQ(c.gainForCycle(5, nullptr), 64);
  c.bLineIsOutput = 1;
  EXPECT_EQ(c.gainForCycle(5, nullptr), 128);
}

TEST_F(EchoPairTest, LevelModeCounter) {
  EchoCanceller& c = init(trayEcho(8000));
  const auto counting = [](EchoCanceller& e) {
    e.bNearLoud = 1;
    e.iResidualGain = 5;
    e.iResidualLevel = 100;
    e.iSearchStart = 1000;
    e.iSearchEnd = 1064;
    e.fNearP2p = 20000.0f;
  };
  counting(c);
  for (int32_t i = 0; i < 40; ++i) c.updateLevelModeCounter();
  // The cycle that reaches the threshold counts twice; counting stops at the threshold + 30.
  EXPECT_EQ(c.iLevelModeCount, 40);
  EXPECT_EQ(c.iLevelModeThreshold, 10);

  // An overload, far echo or echo flag sets the counter to -100.
  c.iEchoFlags = 1;
  c.updateLevelModeCounter();
  EXPECT_EQ(c.iLevelModeCount, -100);

  // A run abandoned inside its 30 cycles raises the threshold by 15, and only ever raises it.
  EchoCanceller& d = init(trayEcho(8000));
  counting(d);
  for (int32_t i = 0; i < 12; ++i) d.updateLevelModeCounter();
  d.iResidualGain = 80;
  d.iResidualLevel = 1000;
  d.updateLevelModeCounter();
  EXPECT_EQ(d.iLevelModeCount, 0);
  EXPECT_EQ(d.iLevelModeThreshold, 25);
}

// Each record's level gain is 7/8 of the previous record's plus 1/8 of the cycle's residual gain,
// shifted right by 3: from 128, residual gains 0, 0, 0, 128 give 112, 98, 85, 90.
TEST_F(EchoPairTest, LevelGainSmoothsTheResidualGain) {
  EchoCanceller& c = quietStart(init(trayEcho(8000)));
  ASSERT_EQ(c.aGainRing[c.iGainRingHead].iLevelGain, 128);
  struct Step {
    int32_t residualGain;
    int32_t levelGain;
  };
  for (const Step& step : {Step{0, 112}, Step{0, 98}, Step{0, 85}, Step{128, 90}}) {
    c.iResidualGain = step.residualGain;
    EXPECT_EQ(c.addGainRecord(-10, false, false).iLevelGain, step.levelGain);
  }
}

}  // namespace
