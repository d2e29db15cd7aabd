// The pitch statistics of a registration: histograms of self-segment cycle lengths (ticks, bins
// 12..100) and their integer mean and deviation, as the profile stores them.
#pragma once

#include <cstdint>

constexpr int32_t kLengthBins = 101;
constexpr int32_t kLowestLengthBin = 12;
constexpr int32_t kHighestLengthBin = 100;

struct LengthStatistics {
  int32_t mean = 0;
  int32_t deviation = 0;  // the square root of the integer variance, truncated
};

// Mean and deviation of the count entries of histogram (integer divisions); count must be > 0.
LengthStatistics lengthStatistics(const int32_t* histogram, int32_t count);

// Removes the outermost lengths while the deviation is 8 or more and at least 3 entries stay;
// gives the statistics of the last computation. count is updated.
LengthStatistics trimLengths(int32_t* histogram, int32_t& count);

// A cycle length counted in the histogram: clamped to 12..100.
int32_t lengthBin(int32_t length);
