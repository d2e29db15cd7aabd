// The output line: the time-domain estimate limited by the microphone and interpolated to the
// device rate, what is written when no estimate may be used, the spectral output, and the
// output stage's over-subtraction.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/echo/tests/echo_pair_fixture.h"

namespace {

using echo_test::EchoPairTest;
using echo_test::trayEcho;

constexpr int32_t kLine = echo::kLineSamples;

// A time-domain canceller whose current cycle's estimate may be used: low nibble 4, converged
// slot 0 with a usable reference level and a large estimate (the over-subtraction goes up).
EchoCanceller& timeDomainReady(EchoCanceller& c) {
  c.iModeWord = 4;
  c.bSpectralStage = 0;
  c.bLineIsOutput = 0;
  c.iPreferredFilter = 1;
  c.iFilteredCount = 32;
  c.aSlots[0].iRefLevel = 200;
  c.aSlots[0].iEstimateSpan = 20000;
  c.iNearLevel = 1000;
  c.iNearLevel2 = 1000;
  c.iCycleStart = 3200;
  c.iNearCycleSamplePos = 0;
  c.iLineIndex = 0;
  c.iLineCount = 0;
  return c;
}

// The line's samples from index `from`, `count` of them, wrapping.
std::vector<int32_t> lineFrom(const EchoCanceller& c, int32_t from, int32_t count) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < count; ++i) v.push_back(c.asOutputLine[(from + i) % kLine]);
  return v;
}

TEST_F(EchoPairTest, TimeDomainEstimateLimitedByTheMicrophone) {
  EchoCanceller& c = timeDomainReady(init(trayEcho(8000)));
  int16_t* mic = microphone().pSampleRing->asSamples;
  struct Tick {
    float estimate;
    int16_t mic;
    int32_t stored;
  };
  const Tick ticks[] = {
      {500.0f, 1000, 500},       // smaller, same sign: the estimate
      {1500.9f, 1000, 1000},     // larger: the microphone sample
      {-300.0f, 1000, 0},        // opposite signs: nothing
      {300.0f, -1000, 0},
      {0.0f, -5, 0},             // 0 counts as positive
      {-800.0f, -1000, -800},
      {40000.0f, 32767, 32767},  // beyond 16 bits: limited, then by the microphone
      {-40000.0f, -30000, -30000},
  };
  constexpr int32_t n = sizeof(ticks) / sizeof(ticks[0]);
  for (int32_t i = 0; i < echo::kCycleTicks; ++i) {
    c.afOutputEstimate[i] = i < n ? ticks[i].estimate : 0.0f;
    mic[i] = i < n ? ticks[i].mic : 0;
  }
  c.iLineIndex = kLine - 4;  // the cycle wraps at the line's end
  c.writeOutput();
  const std::vector<int32_t> line = lineFrom(c, kLine - 4, n);
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(line[i], ticks[i].stored) << "tick " << i;
  EXPECT_EQ(c.iLineIndex, 28);
  EXPECT_EQ(c.iLineCount, 32);
  EXPECT_EQ(c.bLineIsEstimate, 1);
  EXPECT_EQ(c.bLineSkip, 1);
  EXPECT_EQ(c.iEstimateStartTick, 3200);
  OutputStage& stage = *microphone().pOutputStage;
  EXPECT_EQ(stage.noiseEstimate.iNoiseLevel, 1000);  // min(near level, estimate span)
}

TEST_F(EchoPairTest, TimeDomainEstimateInterpolatedAtRateFactorSix) {
  EchoCanceller& c = timeDomainReady(init(trayEcho(48000)));
  ASSERT_EQ(c.iCycleSamples, 192);
  int16_t* mic = microphone().pSampleRing->asSamples;
  for (int32_t i = 0; i < 192; ++i) mic[i] = 30000;
  for (int32_t i = 0; i < echo::kCycleTicks; ++i) c.afOutputEstimate[i] = 600.0f * (i + 1);
  // The line index is 0: the sample before it is the line's last one (non-negative modulo).
  c.iLineIndex = 0;
  c.asOutputLine[kLine - 1] = 0;
  c.writeOutput();
  // From 0 to 600 in six steps, then from 600 to 1,200.
  EXPECT_EQ(lineFrom(c, 0, 12), (std::vector<int32_t>{100, 200, 300, 400, 500, 600, 700, 800, 900,
                                                       1000, 1100, 1200}));
  EXPECT_EQ(c.iLineIndex, 192);
}

TEST_F(EchoPairTest, UnusableEstimateWritesZerosOrNothing) {
  // Slot 0's reference level below 200: no estimate; from low nibble 2 on the line gets zeros.
  EchoCanceller& c = timeDomainReady(init(trayEcho(8000)));
  c.aSlots[0].iRefLevel = 199;
  for (float& v : c.afOutputEstimate) v = 1000.0f;
  for (int16_t& s : c.asOutputLine) s = 7;
  c.bLineIsEstimate = 1;
  c.writeOutput();
  EXPECT_EQ(c.bLineIsEstimate, 0);
  EXPECT_EQ(c.bLineSkip, 1);
  EXPECT_EQ(c.asOutputLine[0], 0);
  EXPECT_EQ(c.asOutputLine[31], 0);
  EXPECT_EQ(c.asOutputLine[32], 7);
  EXPECT_EQ(c.iLineCount, 32);

  // Low nibble 1 never uses the estimate and writes nothing, but the count still advances.
  EchoCanceller& d = timeDomainReady(init(trayEcho(8000)));
  d.iModeWord = 0x11;
  d.iPreferredFilter = 0;
  d.writeOutput();
  EXPECT_EQ(d.iLineIndex, 0);
  EXPECT_EQ(d.iLineCount, 32);
}

TEST_F(EchoPairTest, SpectralOutputAndOverSubtraction) {
  EchoCanceller& c = init(trayEcho(8000));
  c.iPreferredFilter = 2;
  OutputStage& stage = *microphone().pOutputStage;
  const int32_t start = c.iLineIndex;
  c.aiOverlapAdd[0] = 40000;
  c.aiOverlapAdd[1] = -40000;
  c.aiOverlapAdd[2] = 123;
  c.fNearP2p = 10000.0f;
  c.fEnergyRatio1 = c.fEnergyRatio1Smooth = 1.0f;
  stage.noiseEstimate.iOverSubtraction = 0;
  stage.bNoiseNegligible = 0;

  // Echo above 1 % of the near end: raised by 64 up to 128, echo not small.
  c.fEcho1P2p = 150.0f;
  c.writeOutput();
  EXPECT_EQ(lineFrom(c, start, 3), (std::vector<int32_t>{32767, -32767, 123}));
  EXPECT_EQ(stage.noiseEstimate.iOverSubtraction, 64);
  c.writeOutput();
  c.writeOutput();
  EXPECT_EQ(stage.noiseEstimate.iOverSubtraction, 128);
  EXPECT_EQ(stage.bNoiseNegligible, 0);
  EXPECT_EQ(stage.noiseEstimate.iNoiseLevel, 150);

  // Below 1 %: lowered by 24 and small; once small it stays small up to 3 %.
  c.fEcho1P2p = 90.0f;
  c.writeOutput();
  EXPECT_EQ(stage.noiseEstimate.iOverSubtraction, 104);
  EXPECT_EQ(stage.bNoiseNegligible, 1);
  c.fEcho1P2p = 250.0f;
  c.writeOutput();
  EXPECT_EQ(stage.noiseEstimate.iOverSubtraction, 80);
  c.fEcho1P2p = 350.0f;
  c.writeOutput();
  EXPECT_EQ(stage.noiseEstimate.iOverSubtraction, 128);
  EXPECT_EQ(stage.bNoiseNegligible, 0);
  EXPECT_EQ(c.iLineCount, 6 * 32 - 32);  // the spectral line starts one hop behind
}

}  // namespace
