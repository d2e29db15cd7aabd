// The span level cache gives back a span's levels only under the very key they were stored with
// and only once, whole whatever their count, forgets everything on clear and lets the oldest entry
// go first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/extreme_finder.h"
#include "engine/core/4_matching/comparison_element.h"
#include "engine/core/4_matching/span_level_cache.h"

namespace {

// A span record with its own levels 6..9 of the given capacity, each holding extremes derived
// from seed: 3 + level of them unless a count is given.
class Span {
 public:
  explicit Span(int32_t capacity = ComparisonElement::kLevelCapacity) {
    record.pExtremes = levels;
    for (int32_t l = 6; l < kLevelsPerSlot; ++l) ExtremeFinder::allocLevel(levels[l], capacity);
  }
  ~Span() {
    for (ExtremeLevel& l : levels) ExtremeFinder::freeLevel(l);
  }
  void fill(int32_t seed, int32_t count = -1) {
    for (int32_t l = 6; l < kLevelsPerSlot; ++l) {
      ExtremeLevel& x = levels[l];
      x.threshold = seed + l;
      x.startingup = static_cast<uint8_t>(seed % 2);
      x.sCount = static_cast<int16_t>(count < 0 ? 3 + l : count);
      x.ExtremeVals[0] = static_cast<int16_t>(-seed);
      x.ExtremeVals[1] = static_cast<int16_t>(seed * 3);
      x.ExtremeIdx[0] = seed * 5;
      x.ExtremeIdx[1] = seed * 7;
      // Every entry of every array its own value, past the count as well.
      for (int32_t i = 0; i < x.iCapacity; ++i) {
        const int32_t v = seed * 1000 + l * 200 + i;
        x.toidx[i] = v;
        x.lval[i] = static_cast<int16_t>(-v);
        x.fthresh[i] = v + 1;
        x.lthresh[i] = v + 2;
        x.efi[i] = v + 3;
        x.eti[i] = v + 4;
        x.up[i] = static_cast<uint16_t>(v + 5);
        x.flow[i] = static_cast<uint16_t>(v + 6);
        x.tlow[i] = static_cast<uint16_t>(v + 7);
      }
    }
  }
  // The same headers and the same first sCount entries of every array.
  bool sameAs(const Span& o) const {
    for (int32_t l = 6; l < kLevelsPerSlot; ++l) {
      const ExtremeLevel& a = levels[l];
      const ExtremeLevel& b = o.levels[l];
      if (a.threshold != b.threshold || a.startingup != b.startingup || a.sCount != b.sCount ||
          a.ExtremeVals[0] != b.ExtremeVals[0] || a.ExtremeVals[1] != b.ExtremeVals[1] ||
          a.ExtremeIdx[0] != b.ExtremeIdx[0] || a.ExtremeIdx[1] != b.ExtremeIdx[1]) {
        return false;
      }
      for (int32_t i = 0; i < a.sCount; ++i) {
        if (a.toidx[i] != b.toidx[i] || a.lval[i] != b.lval[i] || a.fthresh[i] != b.fthresh[i] ||
            a.lthresh[i] != b.lthresh[i] || a.efi[i] != b.efi[i] || a.eti[i] != b.eti[i] ||
            a.up[i] != b.up[i] || a.flow[i] != b.flow[i] || a.tlow[i] != b.tlow[i]) {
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
  SpanKey k;
  k.members = 3;
  for (int32_t i = 0; i < 3; ++i) k.builds[i] = 5 + i;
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
      {"other slot", [](SpanKey& k) { k.builds[2] = k.builds[0]; }},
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

  // Entries over the same ticks from other member levels: each key finds its own.
  cache.clear();
  Span rebuilt;
  rebuilt.fill(41);
  SpanKey later = keyFor(320);
  ++later.builds[0];
  cache.store(keyFor(320), built.record);
  cache.store(later, rebuilt.record);
  ASSERT_TRUE(cache.load(later, out.record));
  EXPECT_TRUE(out.sameAs(rebuilt));
  ASSERT_TRUE(cache.load(keyFor(320), out.record));
  EXPECT_TRUE(out.sameAs(built));

  cache.store(keyFor(320), built.record);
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

// Stored levels come back whole at every count, whether they go over in blocks of eight entries
// (counts up to the capacity, rounded up) or one by one (a span whose capacity is no multiple of
// eight, a count beyond the entries' room).
TEST(SpanLevelCacheTest, LevelsComeBackWholeAtEveryCount) {
  const int32_t room = ComparisonElement::kLevelCapacity;
  const struct {
    int32_t capacity;
    int32_t count;
  } cases[] = {
      {room, 0},  {room, 1},        {room, 7},    {room, 8}, {room, 9},
      {room, 63}, {room, room - 1}, {room, room}, {16, 16},  {13, 13},
      {13, 9},    {room + 5, room + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << " count " << c.count);
    SpanLevelCache cache;
    ASSERT_FALSE(cache.init());
    Span built(c.capacity), out(c.capacity), expected(c.capacity);
    built.fill(3, c.count);
    expected.fill(3, std::min(c.count, room));  // an entry keeps what fits its room
    out.fill(8);
    cache.store(keyFor(64), built.record);
    built.fill(4, c.count);  // the entry holds a copy, not the span's arrays
    ASSERT_TRUE(cache.load(keyFor(64), out.record));
    EXPECT_TRUE(out.sameAs(expected));
    cache.release();
  }
}

}  // namespace
