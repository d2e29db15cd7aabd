// Whole-canceller scenarios through the pair entry points and the status: a far end that talks
// in bursts, a microphone that hears it through an echo path (bulk delay and decaying tail).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/echo/tests/echo_harness.h"
#include "engine/echo/tests/echo_pair_fixture.h"
#include "engine/echo/tests/echo_scene.h"
#include "testsupport/synthetic_speech.h"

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

// The median echo removed over the 100 ms blocks with echo from sample `from` to the end of
// the output, in dB.
double echoRemovedDb(const EchoHarness& harness, int32_t from) {
  const signals::Samples& out = harness.out();
  const signals::Samples& mic = harness.near();
  std::vector<double> removed;
  constexpr int32_t kBlock = kRate / 10;
  for (int32_t b = from; b + kBlock <= static_cast<int32_t>(out.size()); b += kBlock) {
    const double micEnergy = echo_test::dot(mic, mic, b, b + kBlock);
    if (micEnergy < 1e4 * kBlock) continue;  // a far-end pause
    removed.push_back(echo_test::decibels(micEnergy / std::max(echo_test::dot(out, out, b, b + kBlock), 1.0)));
  }
  EXPECT_FALSE(removed.empty());
  return echo_test::median(removed);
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
// and has found, locked and converged on the new delay within ten seconds after. (Not for every
// far end: over twelve noise seeds, ten were found again within the ten seconds.)
TEST_F(EchoPairTest, AMovedEchoPathIsFoundAgainWithinTenSeconds) {
  init(window(0));
  const int32_t change = kRate * 8;
  const int32_t count = change + kRate * 10;
  const signals::Samples far = speechLike(47, count);
  signals::Samples near(count, 0);
  addEcho(far, 2400, 0, change, near);
  addEcho(far, 1200, change, count, near);
  EchoHarness harness(far, near);
  bool convergedLate = false;  // the flag is judged per cycle: seen in the last second
  while (harness.feedFrame()) {
    if (harness.frame() * 32 == change) {
      EXPECT_NEAR(status().iPeakPosition, 2400, 32);
    }
    if (harness.frame() * 32 > count - kRate) convergedLate |= status().bConverged == 1;
  }
  const EchoStatus s = status();
  EXPECT_NEAR(s.iPeakPosition, 1200, 32);
  EXPECT_EQ(s.bDelayLocked, 1);
  EXPECT_TRUE(convergedLate);
  // And the echo is removed again: over the last two seconds' far-end spurts, at least 20 dB.
  EXPECT_GE(echoRemovedDb(harness, count - 2 * kRate), 20.0);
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
  // No echo of the old path is put back: over the last second the output is no louder than
  // the microphone (a filter left on the old path would add its echo, some 20 dB over it).
  EXPECT_GE(echoRemovedDb(harness, count - kRate), 0.0);
}

using echo_test::decibels;
using echo_test::dot;
using echo_test::median;

double energy(const signals::Samples& s, int32_t from, int32_t to) { return dot(s, s, from, to); }

// The tray program's mode at 16 kHz: far-end speech through a room (10 ms bulk delay, a 100 ms
// tail decaying by 60 dB, echo 6 dB below the far end). Far end only for 8 s, the near end
// alone for 2 s, both for 2 s, the far end alone again for 4 s.
TEST_F(EchoPairTest, SpectralModeCancelsARoomEchoAtSixteenKilohertz) {
  constexpr int32_t kWide = 16000;
  constexpr int32_t kBlock = kWide / 10;
  init(trayEcho(kWide));
  const int32_t count = 16 * kWide;
  const int32_t nearFrom = 8 * kWide;
  const int32_t doubleFrom = 10 * kWide;
  const int32_t doubleTo = 12 * kWide;

  signals::Samples far = signals::syntheticSpeech(7, kWide, count, 12000.0);
  for (int32_t t = nearFrom; t < doubleFrom; ++t) far[t] = 0;
  signals::Samples talker = signals::syntheticSpeech(11, kWide, count, 9000.0);
  for (int32_t t = 0; t < count; ++t) {
    if (t < nearFrom || t >= doubleTo) talker[t] = 0;
  }

  // The room: 160 samples of delay, then 1,600 taps of decaying noise, scaled to -6 dB.
  signals::Samples echo(count, 0);
  echo_test::addRoomEcho(far, echo_test::gaussianRoom(3, 160, 1600), 0, count, echo);
  const signals::Samples mic = signals::mix(echo, talker);

  const signals::Samples out = echo_test::runPair(kWide, far, mic);
  // The output starts once the output delay has filled, with the first input sample; the last
  // few cycles are still in the delay.
  const int32_t emitted = static_cast<int32_t>(out.size());
  ASSERT_GT(emitted, doubleTo);

  // Echo return loss enhancement per 100 ms of far-end-only echo.
  std::vector<double> secondHalf;
  int32_t firstTenDb = -1;
  for (int32_t b = 0; b + kBlock <= emitted; b += kBlock) {
    const bool farOnly = (b + kBlock <= nearFrom || b >= doubleTo) && energy(echo, b, b + kBlock) > 1e6 * kBlock / 100;
    if (!farOnly) continue;
    const double erle = decibels(energy(mic, b, b + kBlock) / std::max(energy(out, b, b + kBlock), 1.0));
    if (firstTenDb < 0 && erle >= 10.0) firstTenDb = b;
    if (b >= count / 2) secondHalf.push_back(erle);
  }
  RecordProperty("first10dB_ms", firstTenDb * 1000 / kWide);
  RecordProperty("median_second_half_dB", static_cast<int>(median(secondHalf)));
  EXPECT_GE(firstTenDb, 0);
  EXPECT_LT(firstTenDb, 3 * kWide);
  EXPECT_GE(median(secondHalf), 25.0);

  // The near end alone: at most 1 dB lost over its speech.
  const double nearLoss = decibels(energy(mic, nearFrom, doubleFrom) / energy(out, nearFrom, doubleFrom));
  RecordProperty("near_loss_dB_x10", static_cast<int>(nearLoss * 10));
  EXPECT_LE(nearLoss, 1.0);

  // Double talk: the output fitted, per 100 ms, as a × near-end speech + b × echo; the near-end
  // part against the echo part.
  std::vector<double> margins;
  for (int32_t b = doubleFrom; b + kBlock <= doubleTo; b += kBlock) {
    const double tt = dot(talker, talker, b, b + kBlock);
    const double ee = dot(echo, echo, b, b + kBlock);
    if (tt < 1e6 * kBlock / 100 || ee < 1e6 * kBlock / 100) continue;
    const double te = dot(talker, echo, b, b + kBlock);
    const double ot = dot(out, talker, b, b + kBlock);
    const double oe = dot(out, echo, b, b + kBlock);
    const double det = tt * ee - te * te;
    const double a = (ot * ee - oe * te) / det;
    const double e = (oe * tt - ot * te) / det;
    margins.push_back(decibels(a * a * tt / std::max(e * e * ee, 1.0)));
  }
  RecordProperty("double_talk_margin_dB", static_cast<int>(median(margins)));
  EXPECT_GE(median(margins), 6.0);
}

}  // namespace
