// The sample ring: 8-bit conversion, decimation to ticks, wrapping, and DC-offset removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/tests/channel_feed.h"
#include "engine/engine.h"
#include "testsupport/signals.h"

namespace {

class SampleRingTest : public ::testing::Test {
 protected:
  void TearDown() override { channelTerminate(0); }
};

// A ramp of distinct values: sample n holds n mod 30,000 - 15,000. Its swing is wide enough for
// the DC tracking to take a partial period for an offset, so the ramp tests switch that off.
signals::Samples ramp(int32_t count) {
  signals::Samples s(static_cast<size_t>(count));
  for (int32_t n = 0; n < count; ++n) s[n] = static_cast<int16_t>(n % 30000 - 15000);
  return s;
}

}  // namespace

TEST_F(SampleRingTest, EightBitSamplesBecomeSixteenBit) {
  ChannelContext& c = feed::openChannel(feed::params(8000, 8));
  SampleRing& ring = *c.pSampleRing;
  const uint8_t input[] = {128, 0, 255, 129};
  ring.write(input, sizeof input, false);
  const int16_t expected[] = {0, -32768, 32512, 256};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ring.asTicks[i], expected[i]) << i;
    EXPECT_EQ(ring.asSamples[i], expected[i]) << i;
  }
  EXPECT_EQ(ring.writePosition(), 4);
}

TEST_F(SampleRingTest, TicksAreTheLastSampleOfEachGroup) {
  for (int32_t rate : {8000, 16000, 48000, 64000}) {
    SCOPED_TRACE(rate);
    ChannelContext& c = feed::openChannel(feed::params(rate));
    c.bDcAverage = 0;
    SampleRing& ring = *c.pSampleRing;
    const int32_t f = rate / 8000;
    EXPECT_EQ(ring.iRateFactor, f);
    EXPECT_EQ(ring.iLastSampleIndex, f * 24000 - 1);
    const signals::Samples s = ramp(f * 12000);  // 1.5 s
    feed::samples(c, s);
    EXPECT_EQ(ring.writePosition(), 12000);
    EXPECT_EQ(ring.iSampleIndex, f * 12000);
    for (int32_t t = 0; t < 12000; t += 37) {
      ASSERT_EQ(ring.asTicks[t], s[(t + 1) * f - 1]) << t;
      ASSERT_EQ(ring.getSample(t), s[(t + 1) * f - 1]) << t;
    }
    for (int32_t n = 0; n < f * 12000; n += 41) ASSERT_EQ(ring.asSamples[n], s[n]) << n;
  }
}

// Writes of any length, splitting the groups of a tick and crossing the wrap, store what one
// long write would.
TEST_F(SampleRingTest, WritesThatSplitTheGroupsOfATick) {
  for (int32_t rate : {16000, 48000}) {
    SCOPED_TRACE(rate);
    ChannelContext& c = feed::openChannel(feed::params(rate));
    c.bDcAverage = 0;
    SampleRing& ring = *c.pSampleRing;
    const int32_t f = rate / 8000;
    const signals::Samples s = ramp(f * 24010);
    const std::vector<uint8_t> bytes = signals::toDeviceBytes(s, true);
    const int32_t lengths[] = {1, 7, 2, 5, 1000, 3, 11};
    size_t at = 0;
    for (int32_t i = 0; at < bytes.size(); ++i) {
      const size_t n = std::min<size_t>(2 * lengths[i % 7], bytes.size() - at);
      ring.write(bytes.data() + at, static_cast<int32_t>(n), true);
      at += n;
    }
    EXPECT_EQ(ring.writePosition(), 24010);
    EXPECT_EQ(ring.iSampleIndex, f * 10);
    for (int32_t t = 23990; t < 24010; ++t) ASSERT_EQ(ring.getSample(t), s[(t + 1) * f - 1]) << t;
    for (int32_t n = 0; n < f * 24000; n += 13) {
      const int32_t written = n < f * 10 ? n + f * 24000 : n;
      ASSERT_EQ(ring.asSamples[n], s[written]) << n;
    }
  }
}

TEST_F(SampleRingTest, TheRingWrapsAfterThreeSeconds) {
  ChannelContext& c = feed::openChannel(feed::params(48000));
  c.bDcAverage = 0;
  SampleRing& ring = *c.pSampleRing;
  const signals::Samples s = ramp(6 * 24100);
  feed::samples(c, s);
  EXPECT_EQ(ring.iWraps, 1);
  EXPECT_EQ(ring.iTickIndex, 100);
  EXPECT_EQ(ring.iSampleIndex, 600);
  EXPECT_EQ(ring.writePosition(), 24100);
  EXPECT_TRUE(ring.isAvailable(24099));
  EXPECT_FALSE(ring.isAvailable(24100));
  // The newest ticks overwrote the oldest; the ticks before the wrap are still there.
  EXPECT_EQ(ring.getSample(24050), s[24051 * 6 - 1]);
  EXPECT_EQ(ring.asTicks[50], s[24051 * 6 - 1]);
  EXPECT_EQ(ring.getSample(23990), s[23991 * 6 - 1]);
  EXPECT_EQ(ring.getSample(100), s[101 * 6 - 1]) << "tick 100 not yet overwritten";
}

TEST_F(SampleRingTest, OffsetRemovalStopsAtTheClampLevels) {
  struct Case {
    int16_t offset;
    int16_t input;
    int16_t stored;
  };
  const Case cases[] = {
      {600, -32400, -32512}, {600, 1000, 400},     {600, 32767, 32167},
      {-600, 32300, 32512},  {-600, -1000, -400},  {-600, -32768, -32168},
      {0, -32768, -32768},   {0, 32767, 32767},    {-32768, 30000, 32512},
      {32767, -30000, -32512},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.offset << " " << tc.input);
    ChannelContext& c = feed::openChannel(feed::params(8000));
    // A locked offset follows the cycle ring's DC average at every write.
    c.pSampleRing->bDcLocked = 1;
    c.pCycleRing->sDcAverage = tc.offset;
    // Nine samples: eight go through the vector lanes, the ninth through the plain tail.
    const std::vector<uint8_t> bytes =
        signals::toDeviceBytes(signals::Samples(9, tc.input), true);
    c.pSampleRing->write(bytes.data(), static_cast<int32_t>(bytes.size()), true);
    EXPECT_EQ(c.pSampleRing->iDcOffset, tc.offset);
    for (int32_t i = 0; i < 9; ++i) {
      EXPECT_EQ(c.pSampleRing->asTicks[i], tc.stored) << i;
      EXPECT_EQ(c.pSampleRing->asSamples[i], tc.stored) << i;
    }
  }
}

TEST_F(SampleRingTest, ALargeDcOffsetLocksAndIsRemoved) {
  struct Case {
    const char* name;
    int32_t rate;
    int32_t dc;
    int32_t amplitude;
    bool locks;
  };
  const Case cases[] = {
      {"DC 2,000 with a large swing", 8000, 2000, 10000, true},
      {"negative DC at 48 kHz", 48000, -2500, 12000, true},
      {"DC 400", 8000, 400, 10000, false},
      {"DC 2,000 with a swing under 3,000", 8000, 2000, 600, false},
      {"swing over 16 times the DC", 8000, 1500, 15000, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ChannelContext& c = feed::openChannel(feed::params(tc.rate));
    SampleRing& ring = *c.pSampleRing;
    // 250 Hz: one period per cycle, so every cycle's midpoint is the DC.
    const int32_t count = tc.rate * 5;
    feed::samples(c, signals::offset(signals::sine(tc.rate, 250.0, tc.amplitude, count), tc.dc));
    EXPECT_EQ(ring.bDcLocked != 0, tc.locks);
    if (!tc.locks) {
      EXPECT_EQ(ring.iDcOffset, 0);
      EXPECT_EQ(ring.iDcLockTime, -1);
      continue;
    }
    EXPECT_GT(ring.iDcLockTime, 0);
    EXPECT_LT(ring.iDcLockTime, 12000) << "found within 1.5 s";
    EXPECT_NEAR(ring.iDcOffset, tc.dc, 20);
    EXPECT_NEAR(c.pCycleRing->sDcAverage, tc.dc, 20) << "the average measures the raw input";
    int64_t sum = 0;
    for (int32_t t = ring.writePosition() - 8000; t < ring.writePosition(); ++t) {
      sum += ring.getSample(t);
    }
    EXPECT_LT(std::llabs(sum / 8000), 25) << "the ticks of the last second are centred";
  }
}

TEST_F(SampleRingTest, TheDcLockLevelItselfDoesNotLock) {
  // A swing of 6,000 passes the range tests for both offsets, so only the level decides.
  for (const int32_t dc : {500, 501, -500, -501}) {
    SCOPED_TRACE(dc);
    ChannelContext& c = feed::openChannel(feed::params(8000));
    feed::samples(c, signals::offset(signals::sine(8000, 250.0, 3000, 8000 * 3), dc));
    ASSERT_EQ(c.pCycleRing->sDcAverage, dc) << "every cycle's midpoint is the offset";
    EXPECT_EQ(c.pSampleRing->bDcLocked != 0, dc == 501 || dc == -501);
  }
}

TEST_F(SampleRingTest, ResetKeepsTheDcStateAndInitClearsIt) {
  ChannelContext& c = feed::openChannel(feed::params(8000));
  SampleRing& ring = *c.pSampleRing;
  ring.bDcLocked = 1;
  ring.iDcOffset = 700;
  ring.iDcLockTime = 1234;
  feed::samples(c, signals::silence(100));
  EXPECT_FALSE(ring.reset());
  EXPECT_EQ(ring.writePosition(), 0);
  EXPECT_EQ(ring.iSampleIndex, 0);
  EXPECT_EQ(ring.bDcLocked, 1);
  EXPECT_EQ(ring.iDcLockTime, 1234);
  ring.init();
  EXPECT_EQ(ring.bDcLocked, 0);
  EXPECT_EQ(ring.iDcOffset, 0);
  EXPECT_EQ(ring.iDcLockTime, -1);
}

TEST_F(SampleRingTest, LookAheadIsPrefilledWithSilence) {
  ChannelParams p = feed::params(8000, 8);
  p.sLookAheadMs = 5;
  ChannelContext& c = feed::openChannel(p);
  EXPECT_EQ(c.pSampleRing->writePosition(), 40);
  for (int32_t t = 0; t < 40; ++t) EXPECT_EQ(c.pSampleRing->asTicks[t], 0);
}

// The run-wise searches find what a tick-by-tick walk with getSample finds: across the ring's
// end, over empty and single-tick ranges, and when nothing qualifies.
TEST(SampleRingSearchTest, FindsWhatATickByTickWalkFinds) {
  auto ring = std::make_unique<SampleRing>();
  for (int32_t i = 0; i < SampleRing::kTicks; ++i) ring->asTicks[i] = static_cast<int16_t>((i * 7919) % 2000 - 1000);
  const auto loud = [](int32_t s) { return s >= 990; };
  const auto never = [](int32_t s) { return s > 1000; };
  const struct {
    int32_t from;
    int32_t to;
  } ranges[] = {{5, 400}, {23990, 24030}, {24030, 23990}, {17, 17}, {23000, 26000}, {30, 20}};
  for (const auto& r : ranges) {
    int32_t up = r.from;
    while (up <= r.to && !loud(ring->getSample(up))) ++up;
    EXPECT_EQ(ring->findUp(r.from, r.to, loud), up) << r.from << ".." << r.to;
    int32_t down = r.from;
    while (down >= r.to && !loud(ring->getSample(down))) --down;
    EXPECT_EQ(ring->findDown(r.from, r.to, loud), down) << r.from << ".." << r.to;
    EXPECT_EQ(ring->findUp(r.from, r.to, never), std::max(r.from, r.to + 1));
    EXPECT_EQ(ring->findDown(r.from, r.to, never), std::min(r.from, r.to - 1));
  }
}

// The band searches (eight ticks at a time) against the tick-by-tick walk: bands hit by one tick
// at most, by the 16-bit extremes, beyond the 16-bit range, or empty; runs of every length mod 8
// and across the wrap.
TEST(SampleRingSearchTest, BandSearchesFindWhatATickByTickWalkFinds) {
  auto ring = std::make_unique<SampleRing>();
  for (int32_t i = 0; i < SampleRing::kTicks; ++i) ring->asTicks[i] = static_cast<int16_t>((i * 7919) % 2000 - 1000);
  ring->asTicks[300] = -32768;
  ring->asTicks[23995] = 32767;
  const SampleRing::Within bands[] = {
      {990, 1000},   {-1000, -999},         {32767, 2000000000}, {-2000000000, -32768},
      {40000, 50000}, {-50000, -40000},     {5, 4},              {-2000000000, 2000000000},
      {998, 998},
  };
  const struct {
    int32_t from;
    int32_t to;
  } ranges[] = {{5, 400}, {299, 307}, {23990, 24030}, {24030, 23990}, {17, 17}, {23000, 26000},
                {30, 20}, {400, 5}, {310, 290}};
  for (const SampleRing::Within& band : bands) {
    for (const auto& r : ranges) {
      SCOPED_TRACE(testing::Message() << band.lo << ".." << band.hi << " over " << r.from << ".." << r.to);
      int32_t up = r.from;
      while (up <= r.to && !band(ring->getSample(up))) ++up;
      EXPECT_EQ(ring->findUpWithin(r.from, r.to, band), up);
      int32_t down = r.from;
      while (down >= r.to && !band(ring->getSample(down))) --down;
      EXPECT_EQ(ring->findDownWithin(r.from, r.to, band), down);
      // Going down from the far end of the range.
      int32_t back = r.to;
      while (back >= r.from && !band(ring->getSample(back))) --back;
      EXPECT_EQ(ring->findDownWithin(r.to, r.from, band), back);
    }
  }
}
