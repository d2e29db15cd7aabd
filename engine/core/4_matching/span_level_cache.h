// Span levels already built. The later side's span over cycles c..c+k is, a few comparisons on,
// the earlier side's span over the same cycles, so each span would be built twice. An entry
// holds a built span's levels 6..9 with what they were built from: the span record's ticks and
// extremes, and the build number of each member cycle's extremum slot. The levels are given back
// only while all of it is unchanged; the cache is cleared whenever the ticks under it may have
// changed (a reset, a substitution-test restore). A span is asked for once on each side, so
// giving the levels back hands the entry's arrays over to the span instead of copying them (the
// span's old arrays take their place), and the entry is spent.
#pragma once

#include <cstdint>

#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/extreme_finder.h"

struct SpanKey {
  static constexpr int32_t kMaxMembers = 4;
  int32_t members = 0;
  // Per member: the build number of the extremum slot holding its levels (CycleRing::slotBuild);
  // 0 for a member without levels and past the last member.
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
  static constexpr int32_t kKeptLevels = kLevelsPerSlot - kFirstLevel;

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
  // The entry in use stored under key; -1 when there is none.
  int32_t find(const SpanKey& key) const;

  static_assert(kEntries <= 32 && kEntries % 4 == 0, "entries in use are bits of one word");
  SpanKey keys_[kEntries];
  // Each key's first and last tick once more, side by side, for the first look.
  alignas(16) int32_t starts_[kEntries] = {};
  alignas(16) int32_t ends_[kEntries] = {};
  uint32_t used_ = 0;  // bit e: entry e holds levels
  ExtremeLevel levels_[kEntries][kKeptLevels];
  int32_t next_ = 0;
};
