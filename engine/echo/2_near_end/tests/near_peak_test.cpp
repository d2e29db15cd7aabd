// The near-end peak test on short spectra: a tone in the 1.7 to 1.9 kHz band marks the near end
// active, a tone elsewhere or a quiet near end does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/echo/tests/echo_pair_fixture.h"
#include "testsupport/signals.h"

namespace {

using echo_test::EchoPairTest;
using echo_test::trayEcho;

// Feeds `cycles` one-cycle frames (a quiet far end, the near tone) and runs the peak test on each
// cycle; the cycles at which bNearPeak was set.
std::vector<int32_t> peakCycles(EchoCanceller& c, double hz, int32_t amplitude, int32_t cycles) {
  const signals::Samples near = signals::sine(8000, hz, amplitude, 32 * cycles);
  const signals::Samples far = signals::noise(9, 1000, 32 * cycles);
  std::vector<int32_t> fired;
  std::vector<uint8_t> out(4096);
  for (int32_t i = 0; i < cycles; ++i) {
    const auto nearBytes = signals::toDeviceBytes(
        signals::Samples(near.begin() + 32 * i, near.begin() + 32 * (i + 1)), true);
    const auto farBytes = signals::toDeviceBytes(
        signals::Samples(far.begin() + 32 * i, far.begin() + 32 * (i + 1)), true);
    uint32_t outBytes = 0;
    uint32_t level = 0;
    EXPECT_FALSE(spkAecProcess(0, farBytes.data(), 64));
    EXPECT_FALSE(micAecProcess(0, nearBytes.data(), 64, out.data(), &outBytes, &level));
    c.iCycleStart = 32 * i;
    c.iCycleEnd = c.iCycleStart + 31;
    const int32_t first = std::max(0, 32 * (i - 3));
    const auto [low, high] = std::minmax_element(near.begin() + first, near.begin() + 32 * (i + 1));
    c.iNearLevel = *high - *low;
    c.updateReferenceWindow();
    c.iSlot0RefLevel = c.referenceLevel(c.aSlots[0].iStart, c.aSlots[0].iLength);
    c.testNearPeak();
    if (c.bNearPeak) fired.push_back(i);
  }
  return fired;
}

TEST_F(EchoPairTest, NearEndToneTest) {
  struct Case {
    double hz;
    int32_t amplitude;
    bool fires;
  };
  const Case cases[] = {
      {1800.0, 10000, true},
      {1750.0, 4000, true},
      {2200.0, 10000, false},  // strongest bin 35: outside the tone band
      {1000.0, 10000, false},  // energy in the low band
      {1800.0, 500, false},    // peak-to-peak 1,000: below the level gate
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.hz << " Hz, " << tc.amplitude);
    EchoCanceller& c = init(trayEcho(8000));
    const std::vector<int32_t> fired = peakCycles(c, tc.hz, tc.amplitude, 40);
    EXPECT_EQ(!fired.empty(), tc.fires);
    // The first three cycles (fewer than 96 ticks back) never have a spectrum.
    EXPECT_TRUE(fired.empty() || fired.front() >= 3);
    if (tc.fires) {
      EXPECT_GE(c.iNearPeakTime, c.iCycleStart);  // held 100 ticks past the last firing
    }
  }
}

}  // namespace
