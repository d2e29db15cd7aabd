// The heap blocks behind the slots: one block per slot, of the text's length + 2 bytes, taken
// row by row and id by id; and what a failed allocation leaves behind. The program replaces
// the array allocator to watch the row initialisers, which take each block with new[].
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "app/texts/my_strings.h"
#include "app/texts/tests/error_log_reader.h"
#include "app/texts/tests/owning_table.h"

namespace {

struct Allocation {
  void* block;
  std::size_t size;
};

constexpr int kMaxWatched = 2 * kLanguageCount * kTextIdCount;
Allocation watched[kMaxWatched];
int watchedCount = 0;
bool watching = false;
int failingAllocation = -1;  // index of the watched allocation that fails, -1 for none

// Watches the array allocations made while it lives.
class AllocationWatch {
 public:
  explicit AllocationWatch(int failAt = -1) {
    watchedCount = 0;
    failingAllocation = failAt;
    watching = true;
  }
  ~AllocationWatch() {
    watching = false;
    failingAllocation = -1;
  }
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;
};

}  // namespace

void* operator new[](std::size_t size) {
  if (watching && watchedCount == failingAllocation) throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (watching && watchedCount < kMaxWatched) watched[watchedCount++] = {block, size};
  return block;
}

void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

TEST(TextBlocksTest, EverySlotOwnsABlockOfItsLengthPlusTwo) {
  OwningTable table;
  {
    AllocationWatch watch;
    table.init();
  }
  ASSERT_EQ(watchedCount, kLanguageCount * kTextIdCount);
  for (int language = 0; language < kLanguageCount; ++language) {
    for (int id = 0; id < kTextIdCount; ++id) {
      const Allocation& taken = watched[language * kTextIdCount + id];
      const char* slot = table.strings[language][id];
      ASSERT_EQ(slot, taken.block) << "language " << language << ", id " << id;
      EXPECT_EQ(taken.size, std::strlen(slot) + 2) << "language " << language << ", id " << id;
    }
  }
  EXPECT_EQ(table.strings[English][107][0], '\0');
  EXPECT_EQ(watched[English * kTextIdCount + 107].size, 2u) << "the empty text";
}

TEST(TextBlocksTest, FailedAllocationEndsTheFillAndSkipsTheCheck) {
  struct Case {
    Language failingRow;
    int failingId;
  };
  for (const Case c : {Case{English, 0}, Case{Spanish, 50}, Case{Russian, 0}, Case{Russian, 7}}) {
    SCOPED_TRACE(testing::Message() << "failing at language " << c.failingRow << ", id "
                                    << c.failingId);
    ErrorLogReader log;
    OwningTable table;
    {
      AllocationWatch watch(c.failingRow * kTextIdCount + c.failingId);
      EXPECT_THROW(table.init(), std::bad_alloc);
    }
    for (int language = 0; language < kLanguageCount; ++language) {
      for (int id = 0; id < kTextIdCount; ++id) {
        const bool filled =
            language < c.failingRow || (language == c.failingRow && id < c.failingId);
        EXPECT_EQ(table.strings[language][id] != nullptr, filled)
            << "language " << language << ", id " << id;
      }
    }
    // The Russian name is written before the Russian row's first block is taken.
    EXPECT_EQ(table.languageNames[Russian][0] != '\0', c.failingRow == Russian);
    EXPECT_TRUE(log.lines().empty()) << "no check after a failed fill";
  }
}
