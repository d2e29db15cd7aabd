// The span level cache gives back a span's levels only under the very key they were stored with
// and only once, forgets everything on clear and lets the oldest entry go first.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/extreme_finder.h"
#include "engine/core/4_matching/comparison_element.h"
#include "engine/core/4_matching/span_level_cache.h"

namespace {

// A span record with its own levels 6..9, each holding count extremes derived from seed.
class Span {
 public:
  Span() {
    record.pExtremes = levels;
    for (int32_t l = 6; l < kLevelsPerSlot; ++l) {
      ExtremeFinder::allocLevel(levels[l], ComparisonElement::kLevelCapacity);
    }
  }
  ~Span() {
    for (ExtremeLevel& l : levels) ExtremeFinder::freeLevel(l);
  }
  void fill(int32_t seed) {
    for (int32_t l = 6; l < kLevelsPerSlot; ++l) {
      ExtremeLevel& x = levels[l];
      x.threshold = seed + l;
      x.startingup = static_cast<uint8_t>(seed % 2);
      x.sCount = static_cast<int16_t>(3 + l);
      x.ExtremeIdx[1] = seed * 7;
      for (int32_t i = 0; i < x.sCount; ++i) {
        x.toidx[i] = seed + 10 * i;
        x.lval[i] = static_cast<int16_t>(seed - i);
        x.fthresh[i] = x.lthresh[i] = x.efi[i] = x.eti[i] = seed + i;
        x.up[i] = x.flow[i] = x.tlow[i] = static_cast<uint16_t>(i);
      }
    }
  }
  bool sameAs(const Span& o) const {
    for (int32_t l = 6; l < kLevelsPerSlot; ++l) {
      const ExtremeLevel& a = levels[l];
      const ExtremeLevel& b = o.levels[l];
      if (a.threshold != b.threshold || a.startingup != b.startingup || a.sCount != b.sCount ||
          a.ExtremeIdx[1] != b.ExtremeIdx[1]) {
        return false;
      }
      for (int32_t i = 0; i < a.sCount; ++i) {
        if (a.toidx[i] != b.toidx[i] || a.lval[i] != b.lval[i] || a.eti[i] != b.eti[i] ||
            a.tlow[i] != b.tlow[i]) {
          return false;
        }
      }
    }
    return true;
  }

  CycleRecord record;
  ExtremeLevel levels[kLevelsPerSlot];
};

SpanKey keyFor(int32_t start) {
  static ExtremeLevel slots[4][kLevelsPerSlot];
  SpanKey k;
  k.members = 3;
  for (int32_t i = 0; i < 3; ++i) {
    k.slots[i] = slots[i];
    k.builds[i] = 5;
  }
  k.start = start;
  k.end = start + 95;
  k.sMax = 900;
  k.sMin = -800;
  return k;
}

TEST(SpanLevelCacheTest, GivesLevelsBackOnlyUnderTheirKey) {
  SpanLevelCache cache;
  ASSERT_FALSE(cache.init());
  Span built, out;
  built.fill(40);
  cache.store(keyFor(320), built.record);

  ASSERT_TRUE(cache.load(keyFor(320), out.record));
  EXPECT_TRUE(out.sameAs(built));
  // The levels went over to out: the entry is spent.
  Span again;
  again.fill(1);
  EXPECT_FALSE(cache.load(keyFor(320), again.record));

  // A member slot built again, another member, moved ticks or other extremes: nothing comes back.
  const struct {
    const char* what;
    void (*change)(SpanKey&);
  } changes[] = {
      {"slot rebuilt", [](SpanKey& k) { ++k.builds[1]; }},
      {"other slot", [](SpanKey& k) { k.slots[2] = k.slots[0]; }},
      {"fewer members", [](SpanKey& k) { k.members = 2; }},
      {"later end", [](SpanKey& k) { ++k.end; }},
      {"other maximum", [](SpanKey& k) { --k.sMax; }},
  };
  for (const auto& c : changes) {
    cache.store(keyFor(320), built.record);
    SpanKey k = keyFor(320);
    c.change(k);
    Span untouched;
    untouched.fill(1);
    EXPECT_FALSE(cache.load(k, untouched.record)) << c.what;
  }

  cache.clear();
  EXPECT_FALSE(cache.load(keyFor(320), out.record));
  cache.release();
}

TEST(SpanLevelCacheTest, TheOldestEntryMakesRoom) {
  SpanLevelCache cache;
  ASSERT_FALSE(cache.init());
  Span built, out;
  for (int32_t i = 0; i <= SpanLevelCache::kEntries; ++i) {
    built.fill(i);
    cache.store(keyFor(32 * i), built.record);
  }
  EXPECT_FALSE(cache.load(keyFor(0), out.record));
  ASSERT_TRUE(cache.load(keyFor(32), out.record));
  Span second;
  second.fill(1);
  EXPECT_TRUE(out.sameAs(second));
  cache.release();
}

}  // namespace
