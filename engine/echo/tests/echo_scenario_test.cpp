// Whole-canceller scenarios through the pair entry points and the status: a far end that talks
// in bursts, a microphone that hears it through an echo path (bulk delay and decaying tail).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/echo/tests/echo_harness.h"
#include "engine/echo/tests/echo_pair_fixture.h"

namespace {

using echo_test::EchoHarness;
using echo_test::EchoPairTest;
using echo_test::trayEcho;

constexpr int32_t kRate = 8000;

// Noise in talk spurts: 600 ms of sound with soft edges, then 200 ms of silence.
signals::Samples speechLike(uint32_t seed, int32_t count) {
  signals::Samples s = signals::noise(seed, 12000, count);
  for (int32_t t = 0; t < count; ++t) {
    const int32_t inBurst = t % 6400;
    const double envelope =
        inBurst >= 4800 ? 0.0 : std::min({1.0, inBurst / 400.0, (4800 - inBurst) / 400.0});
    s[t] = static_cast<int16_t>(s[t] * envelope);
  }
  return s;
}

// The microphone: far through a path of `delay` ticks with a 64-tap decaying tail whose first
// tap is `gain`, from tick `from` on (silence before, so one far end can feed two paths in turn).
void addEcho(const signals::Samples& far, int32_t delay, int32_t from, int32_t to,
             signals::Samples& near, double gain = 0.4) {
  for (int32_t t = from; t < to; ++t) {
    double sum = 0.0;
    for (int32_t k = 0; k < 64 && t - delay - k >= 0; ++k) {
      sum += gain * std::pow(0.93, k) * far[t - delay - k];
    }
    near[t] = static_cast<int16_t>(std::clamp(sum, -32768.0, 32767.0));
  }
}

EchoStatus status() {
  EchoStatus s{};
  EXPECT_FALSE(aecGetStatus(0, &s));
  return s;
}

// The delay window of 0 to 400 ms, with the longest delay code for the 1.2 s echo.
ChannelParams window(int16_t maxCode) {
  ChannelParams p = trayEcho(kRate);
  p.sMinDelayCode = 0;
  p.sMaxDelayCode = maxCode;
  return p;
}

TEST_F(EchoPairTest, LocksOnABulkDelayWithinTenSeconds) {
  init(window(0));
  const int32_t count = kRate * 10;
  const signals::Samples far = speechLike(31, count);
  signals::Samples near(count, 0);
  addEcho(far, 2400, 0, count, near);
  EchoHarness harness(far, near);
  while (harness.feedFrame()) {
  }
  const EchoStatus s = status();
  EXPECT_NEAR(s.iPeakPosition, 2400, 32);
  EXPECT_EQ(s.bDelayLocked, 1);
  EXPECT_EQ(s.bConverged, 1);
}

TEST_F(EchoPairTest, CoarseScanFindsALongEcho) {
  init(window(5));
  const int32_t count = kRate * 10;
  const signals::Samples far = speechLike(41, count);
  signals::Samples near(count, 0);
  addEcho(far, 9600, 0, count, near);
  EchoHarness harness(far, near);
  while (harness.feedFrame()) {
  }
  EXPECT_NEAR(status().iPeakPosition, 9600, 32);
}

// Echo activity in far-end spurts over the last two seconds, long after the holds (2,000 ticks)
// end. On the cycles the main slot cancels well the state is "converged, small error" instead.
TEST_F(EchoPairTest, EchoActivityOnFarEndOnlyEcho) {
  init(window(0));
  const int32_t count = kRate * 6;
  const signals::Samples far = speechLike(43, count);
  signals::Samples near(count, 0);
  addEcho(far, 800, 0, count, near);
  EchoHarness harness(far, near);
  int32_t active = 0;
  int32_t talking = 0;
  while (harness.feedFrame()) {
    const int32_t t = harness.frame() * 32;
    if (t < count - 2 * kRate || far[t - 1] == 0) continue;
    uint32_t a = 0;
    ASSERT_FALSE(aecIsActive(0, &a));
    active += static_cast<int32_t>(a);
    ++talking;
  }
  EXPECT_GT(active, 0);
  EXPECT_GT(talking, 0);
}

// At 8 s the 300 ms path gives way to a 150 ms one: the canceller is locked on 2,400 ticks before
// and has found, locked and converged on the new delay within ten seconds after.
TEST_F(EchoPairTest, AMovedEchoPathIsFoundAgainWithinTenSeconds) {
  init(window(0));
  const int32_t change = kRate * 8;
  const int32_t count = change + kRate * 10;
  const signals::Samples far = speechLike(47, count);
  signals::Samples near(count, 0);
  addEcho(far, 2400, 0, change, near);
  addEcho(far, 1200, change, count, near);
  EchoHarness harness(far, near);
  while (harness.feedFrame()) {
    if (harness.frame() * 32 == change) {
      EXPECT_NEAR(status().iPeakPosition, 2400, 32);
    }
  }
  const EchoStatus s = status();
  EXPECT_NEAR(s.iPeakPosition, 1200, 32);
  EXPECT_EQ(s.bDelayLocked, 1);
  EXPECT_EQ(s.bConverged, 1);
}

// At 8 s the echo path nearly vanishes (its first tap falls from 0.4 to 0.02): the near end now
// carries far less echo than the main filter's peak tap predicts, so the path counts as changed
// and the filters restart.
TEST_F(EchoPairTest, AnEchoPathThatFallsAwayRestartsTheFilters) {
  init(window(0));
  const int32_t change = kRate * 8;
  const int32_t count = change + kRate * 4;
  const signals::Samples far = speechLike(47, count);
  signals::Samples near(count, 0);
  addEcho(far, 2400, 0, change, near);
  addEcho(far, 1200, change, count, near, 0.02);
  EchoHarness harness(far, near);
  bool resetBefore = false;
  bool resetAfter = false;
  while (harness.feedFrame()) {
    const bool reset = status().bEchoPathReset == 1;
    (harness.frame() * 32 <= change ? resetBefore : resetAfter) |= reset;
  }
  EXPECT_FALSE(resetBefore);
  EXPECT_TRUE(resetAfter);
}

}  // namespace
