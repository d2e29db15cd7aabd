// A block's estimates, summed several ticks at a time, against one tick's plain sum: bit for bit
// on runs that slide, runs clamped at the ring's newest tick, their mixes, walks past the ring's
// end, unmeasured ticks, signed zeros and subnormal taps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/2_rings/sample_ring.h"
#include "engine/echo/echo_numbers.h"
#include "engine/echo/3_time_domain/tap_walks.h"

namespace {

using echo::TapWalk;
constexpr int32_t kRing = SampleRing::kTicks;

TapWalk walkOf(int32_t newest, int32_t count, int32_t firstTap) {
  TapWalk w;
  w.newest = newest;
  w.oldest = newest - (count - 1);
  w.wrapped = w.oldest < 0;
  if (w.wrapped) w.oldest += kRing;
  w.firstTap = firstTap;
  w.measured = true;
  return w;
}

struct Fixture {
  std::vector<int16_t> ring = std::vector<int16_t>(kRing);
  std::vector<float> taps = std::vector<float>(echo::kMaxTaps);
  Fixture() {
    std::mt19937 random(36);
    std::uniform_int_distribution<int32_t> sample(-32768, 32767);
    std::uniform_real_distribution<float> tap(-20000.0f, 20000.0f);
    for (int32_t p = 0; p < kRing; ++p) ring[p] = p % 97 < 20 ? 0 : static_cast<int16_t>(sample(random));
    for (int32_t k = 0; k < echo::kMaxTaps; ++k) {
      switch (k % 7) {
        case 0: taps[k] = -0.0f; break;
        case 1: taps[k] = 0.0f; break;
        case 2: taps[k] = (k % 2 == 0 ? 1.0f : -1.0f) * 1e-41f; break;  // subnormal
        default: taps[k] = tap(random);
      }
    }
  }
};

struct Case {
  const char* name;
  int32_t newest;     // ring position of the first tick's newest reference
  int32_t count;      // taps the first tick reads
  int32_t firstTap;
  int32_t slide;      // ticks that slide on by one tick each
  int32_t clamp;      // then ticks clamped at the last sliding tick's newest position
  int32_t unmeasured; // every unmeasured-th tick is not measured (0: none)
};

TEST(TapWalks, BlockEstimatesEqualSingleTickSums) {
  const Fixture f;
  const Case cases[] = {
      {"sliding block", 5000, 512, 0, 16, 0, 0},
      {"sliding cycle", 5000, 300, 7, 32, 0, 0},
      {"sliding over the ring's end", kRing - 9, 200, 0, 32, 0, 0},
      {"walk wrapped at the ring's start", 40, 512, 0, 16, 0, 0},
      {"short runs", 1000, 33, 3, 3, 0, 0},
      {"one tap", 1000, 1, 0, 13, 0, 0},
      {"clamped block", 7000, 400, 0, 0, 16, 0},
      {"clamped to one tap", 7000, 9, 2, 0, 16, 0},
      {"slide then clamp", 7000, 512, 0, 5, 11, 0},
      {"slide then clamp over the ring's end", kRing - 3, 480, 0, 3, 29, 0},
      {"clamped, two ticks", 300, 60, 0, 1, 2, 0},
      {"unmeasured ticks between", 9000, 256, 0, 32, 0, 5},
      {"unmeasured in a clamped run", 9000, 256, 0, 2, 30, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TapWalk> walks;
    for (int32_t t = 0; t < c.slide; ++t) walks.push_back(walkOf((c.newest + t) % kRing, c.count, c.firstTap));
    const int32_t last = (c.newest + std::max(c.slide - 1, 0)) % kRing;
    for (int32_t t = 1; t <= c.clamp && t < c.count; ++t) {
      walks.push_back(walkOf(last, c.count - t, c.firstTap + t));
    }
    if (c.unmeasured > 0) {
      for (size_t t = 1; t < walks.size(); t += c.unmeasured) walks[t].measured = false;
    }
    const int32_t n = static_cast<int32_t>(walks.size());
    ASSERT_LE(n, echo::kCycleTicks);
    float block[echo::kCycleTicks];
    echo::blockEstimates(f.ring.data(), f.taps.data(), walks.data(), n, block);
    for (int32_t t = 0; t < n; ++t) {
      const float plain = echo::tapSum(f.ring.data(), f.taps.data(), walks[t]);
      EXPECT_EQ(0, std::memcmp(&plain, &block[t], sizeof plain)) << "tick " << t << ": " << plain << " / " << block[t];
    }
  }
}

}  // namespace

namespace {

// The tap update's reference, newest first, against reading the ring one sample at a time.
TEST(TapWalks, NewestFirstReadsTheRingBackwards) {
  const Fixture f;
  const struct {
    int32_t newest;
    int32_t n;
  } cases[] = {{5000, 543}, {5000, 1}, {5000, 7}, {5000, 8}, {5000, 9}, {3, 543}, {0, 20}, {kRing - 1, 300}, {10, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.newest << " / " << c.n);
    std::vector<float> widened(c.n + 1, -1.0f);
    echo::widenNewestFirst(f.ring.data(), c.newest, c.n, widened.data());
    for (int32_t m = 0; m < c.n; ++m) {
      const int32_t p = (c.newest - m + kRing) % kRing;
      ASSERT_EQ(widened[m], static_cast<float>(f.ring[p])) << "sample " << m;
    }
    EXPECT_EQ(widened[c.n], -1.0f);  // nothing written past n
  }
}

}  // namespace
