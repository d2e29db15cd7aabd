// The comfort noise's phase table against the computation it replaces, bit for bit.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/5_spectral/comfort_phases.h"

namespace {

uint32_t bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

TEST(ComfortPhases, TableHoldsEveryDrawsComputedPhaseBitForBit) {
  const ComfortPhase* table = comfortPhaseTable();
  ASSERT_EQ(table, comfortPhaseTable());  // one table, filled once
  int32_t mismatches = 0;
  for (int32_t draw = 0; draw < kComfortDraws; ++draw) {
    const ComfortPhase computed = computeComfortPhase(draw);
    if (bits(table[draw].cosine) != bits(computed.cosine) ||
        bits(table[draw].sine) != bits(computed.sine)) {
      ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ComfortPhases, EndsOfTheCircle) {
  const ComfortPhase* table = comfortPhaseTable();
  // Draw 0 is phase +0: cosine 1 and a sine of +0, not -0.
  EXPECT_EQ(bits(table[0].cosine), bits(1.0f));
  EXPECT_EQ(bits(table[0].sine), bits(0.0f));
  // The last draw is the float just above 2π: cosine rounds to 1, the sine is tiny and positive.
  EXPECT_EQ(table[kComfortDrawMask].cosine, 1.0f);
  EXPECT_FLOAT_EQ(table[kComfortDrawMask].sine, 1.7484555e-07f);
}

}  // namespace
