// The judged-segment list's storage: entry i lives in slot (first + i) mod kSlots, so dropping the
// oldest entry moves no entries.
#pragma once

#include <cstdint>

#include "verb_segment.h"

class SegmentList {
 public:
  static constexpr int32_t kSlots = 62;

  VerbSegment& operator[](int32_t i) { return slots[slotOf(i)]; }
  const VerbSegment& operator[](int32_t i) const { return slots[slotOf(i)]; }

  // Drops entry 0 of a list of count entries. Every index then reads what a list that shifted its
  // entries down would hold, the indices from count - 1 on included (a shifted list leaves its
  // last entry twice): lead-in, gap and restored entries write only some fields and keep the rest
  // of whatever their index held. Starting from the top, that moves kSlots + 1 - count entries,
  // one for a full list; a list of one stays as it is.
  void dropOldest(int32_t count) {
    if (count <= 1) return;
    first = slotOf(1);
    for (int32_t i = kSlots - 1; i >= count - 1; --i) slots[slotOf(i)] = slots[slotOf(i - 1)];
  }

 private:
  int32_t slotOf(int32_t i) const {
    const int32_t s = first + i;  // -1 .. 2 kSlots - 2
    return s >= kSlots ? s - kSlots : (s < 0 ? s + kSlots : s);
  }

  VerbSegment slots[kSlots];
  // Where entry 0 lives. Not list state: never reset or saved, since every index keeps its
  // contents across a move of first.
  int32_t first = 0;
};
