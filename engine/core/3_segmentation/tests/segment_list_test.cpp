// The segment list reads, at every index, what an array that shifts its entries down on each drop
// would hold, including index count - 1, whose old entry later partial writes (a lead-in, a gap,
// a restored entry) keep part of.
#include "engine/core/3_segmentation/segment_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

namespace {

constexpr int32_t kSlots = SegmentList::kSlots;

// The array the list stands for: fromCycle is written, toCycle marks the whole entry.
struct ShiftedList {
  VerbSegment entries[kSlots];
  void dropOldest(int32_t count) {
    for (int32_t i = 1; i < count; ++i) entries[i - 1] = entries[i];
  }
};

void expectSame(const ShiftedList& shifted, const SegmentList& list, int32_t step) {
  for (int32_t i = 0; i < kSlots; ++i) {
    ASSERT_EQ(list[i].fromCycle, shifted.entries[i].fromCycle) << "index " << i << ", step " << step;
    ASSERT_EQ(list[i].toCycle, shifted.entries[i].toCycle) << "index " << i << ", step " << step;
  }
}

TEST(SegmentListTest, EveryIndexReadsWhatAShiftedListHolds) {
  auto shifted = std::make_unique<ShiftedList>();
  auto list = std::make_unique<SegmentList>();
  for (int32_t i = 0; i < kSlots; ++i) {
    shifted->entries[i].toCycle = (*list)[i].toCycle = 1000 + i;
  }
  std::mt19937 random(7);
  // Drops from full lists (the usual case), from short ones and from a list of one, with partial
  // and whole writes in between at any index.
  for (int32_t step = 0; step < 3000; ++step) {
    const int32_t kind = static_cast<int32_t>(random() % 4);
    const int32_t i = static_cast<int32_t>(random() % kSlots);
    if (kind == 0) {
      const int32_t count = step % 3 == 0 ? kSlots : 1 + i;
      shifted->dropOldest(count);
      list->dropOldest(count);
    } else if (kind == 1) {
      shifted->entries[i].fromCycle = (*list)[i].fromCycle = step;
    } else if (kind == 2) {
      shifted->entries[i].toCycle = (*list)[i].toCycle = -step;
    } else {
      const int32_t from = static_cast<int32_t>(random() % kSlots);
      shifted->entries[i] = shifted->entries[from];
      (*list)[i] = (*list)[from];
    }
    expectSame(*shifted, *list, step);
  }
}

}  // namespace
