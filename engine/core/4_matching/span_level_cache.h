// Span levels already built. The later side's span over cycles c..c+k is, a few comparisons on,
// the earlier side's span over the same cycles, so each span would be built twice. An entry
// holds a built span's levels 6..9 with what they were built from: the span record's ticks and
// extremes, and each member cycle's extremum slot with that slot's build count. The levels are
// given back only while all of it is unchanged; the cache is cleared whenever the ticks under
// it may have changed (a reset, a substitution-test restore). A span is asked for once on each
// side, so giving the levels back hands the entry's arrays over to the span instead of copying
// them (the span's old arrays take their place), and the entry is spent.
#pragma once

#include <cstdint>

#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/extreme_finder.h"

struct SpanKey {
  static constexpr int32_t kMaxMembers = 4;
  int32_t members = 0;
  const ExtremeLevel* slots[kMaxMembers] = {};
  uint32_t builds[kMaxMembers] = {};
  int32_t start = 0;
  int32_t end = 0;
  int16_t sMax = 0;
  int16_t sMin = 0;

  bool operator==(const SpanKey&) const = default;
};

class SpanLevelCache {
 public:
  static constexpr int32_t kEntries = 16;
  static constexpr int32_t kFirstLevel = 6;  // levels 6..9 are kept

  // Allocates the entries' levels; true on failure.
  bool init();
  void release();
  // Forgets every entry.
  void clear();
  // Gives span the levels stored under key, which leave the cache; false when there are none.
  bool load(const SpanKey& key, CycleRecord& span);
  // Keeps span's levels under key, in place of the oldest entry.
  void store(const SpanKey& key, const CycleRecord& span);

 private:
  struct Entry {
    bool used = false;
    SpanKey key;
    ExtremeLevel levels[kLevelsPerSlot];
  };
  Entry entries_[kEntries];
  int32_t next_ = 0;
};
