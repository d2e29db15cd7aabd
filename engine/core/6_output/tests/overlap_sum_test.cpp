// The overlap-add's lanes against the one-sample-at-a-time sum: every pair of edge values (the
// 16-bit ends, the sample limit and its neighbours, zero), at every count that leaves a
// remainder after the lanes' eight.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/6_output/overlap_sum.h"

TEST(OverlapSumTest, LanesMatchTheLimitedSumOfEveryEdgePair) {
  const int16_t edges[] = {-32768, -32767, -32513, -32512, -32511, -16384, -1,
                           0,      1,      16384,  32511,  32512,  32513,  32767};
  std::vector<int16_t> a;
  std::vector<int16_t> b;
  for (int16_t x : edges) {
    for (int16_t y : edges) {
      a.push_back(x);
      b.push_back(y);
    }
  }
  const int32_t total = static_cast<int32_t>(a.size());
  for (int32_t count : {0, 1, 7, 8, 9, 15, 16, 17, total - 1, total}) {
    SCOPED_TRACE(count);
    std::vector<int16_t> want(a.size(), 99);
    std::vector<int16_t> got(a.size(), 99);
    plainOverlapSum(a.data(), b.data(), want.data(), count);
    overlapSum(a.data(), b.data(), got.data(), count);
    EXPECT_EQ(got, want);
  }
  std::vector<int16_t> sums(a.size());
  overlapSum(a.data(), b.data(), sums.data(), total);
  EXPECT_EQ(sums[total - 1], 32512);  // 32,767 twice
  EXPECT_EQ(sums[0], -32512);         // -32,768 twice
}
