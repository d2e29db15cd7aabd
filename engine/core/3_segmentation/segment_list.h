// The judged-segment list's storage: entry i lives in slot order[i], so dropping the oldest entry
// moves slot numbers instead of whole entries.
#pragma once

#include <cstdint>

#include "verb_segment.h"

class SegmentList {
 public:
  static constexpr int32_t kSlots = 62;

  SegmentList() {
    for (int32_t i = 0; i < kSlots; ++i) order[i] = static_cast<uint8_t>(i);
  }

  VerbSegment& operator[](int32_t i) { return slots[order[i]]; }
  const VerbSegment& operator[](int32_t i) const { return slots[order[i]]; }

  // Drops entry 0 of a list of count entries. Every index then reads what a list that shifts its
  // entries down holds, index count - 1 included: a shifted list leaves its last entry there
  // twice, and lead-in, gap and restored entries write only some fields and keep the rest of
  // whatever their index held. So the freed slot takes a copy of the last entry and goes to
  // index count - 1: one entry moves, whatever the count.
  void dropOldest(int32_t count) {
    if (count <= 1) return;
    const uint8_t freed = order[0];
    for (int32_t i = 1; i < count; ++i) order[i - 1] = order[i];
    slots[freed] = slots[order[count - 2]];
    order[count - 1] = freed;
  }

 private:
  VerbSegment slots[kSlots];
  // The slot of each index. Not list state: never reset or saved, since every index keeps its
  // contents when the order changes.
  uint8_t order[kSlots];
};
