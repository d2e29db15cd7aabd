// A filtered block's figures: the error of each tick and the block's sums and extremes of the
// near end, the error and the estimate, in integers.
#pragma once

#include <cstdint>

namespace echo {

struct BlockSums {
  int64_t absError = 0;
  int64_t absNear = 0;
  int64_t nearEnergy = 0;  // sums of (v >> 3) squared
  int64_t errorEnergy = 0;
  int64_t estimateEnergy = 0;
  int32_t nearMax = 0;
  int32_t nearMin = 0;
  int32_t errorMax = 0;
  int32_t errorMin = 0;
  int32_t estimateMax = 0;
  int32_t estimateMin = 0;
};

// One tick: error = near - estimate (stored), then the sums with the error and the estimate
// truncated to integers.
void addTickSums(int32_t near, float estimate, float& error, BlockSums& sums);

// n ticks, bit for bit n calls of addTickSums (four ticks at a time where SSE2 is there).
void addBlockSums(const int32_t* near, const float* estimate, float* error, int32_t n,
                  BlockSums& sums);

}  // namespace echo
