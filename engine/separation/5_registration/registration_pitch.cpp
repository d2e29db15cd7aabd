/*
 * Computes the truncated integer mean and deviation of a cycle-length histogram and trims outlying
 * lengths from it; trimLengths recomputes the statistics on every round, and lengthBin clamps a
 * length before it is counted.
 */
#include "engine/separation/5_registration/registration_pitch.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kTrimDeviation = 8;
constexpr int32_t kFewestLengths = 3;

}  // namespace

int32_t lengthBin(int32_t length) {
  return std::clamp(length, kLowestLengthBin, kHighestLengthBin);
}

LengthStatistics lengthStatistics(const int32_t* histogram, int32_t count) {
  int64_t sum = 0;
  for (int32_t b = 0; b < kLengthBins; ++b) sum += int64_t{b} * histogram[b];
  LengthStatistics s;
  // The bins are the lengths themselves: counts of 2 at 40 and 1 at 43 give mean 123 / 3 = 41,
  // variance 6 / 3 = 2 and deviation 1.
  s.mean = static_cast<int32_t>(sum / count);
  int64_t squares = 0;
  for (int32_t b = 0; b < kLengthBins; ++b) {
    const int64_t d = b - s.mean;
    squares += d * d * histogram[b];
  }
  const int64_t variance = squares / count;
  s.deviation = static_cast<int32_t>(std::sqrt(static_cast<double>(variance)));
  return s;
}

LengthStatistics trimLengths(int32_t* histogram, int32_t& count) {
  for (;;) {
    const LengthStatistics s = lengthStatistics(histogram, count);
    if (s.deviation < kTrimDeviation) return s;
    int32_t lo = -1;
    for (int32_t b = kLowestLengthBin; b < s.mean && lo < 0; ++b) {
      if (histogram[b] > 0) lo = b;
    }
    int32_t hi = -1;
    for (int32_t b = kHighestLengthBin; b > s.mean && hi < 0; --b) {
      if (histogram[b] > 0) hi = b;
    }
    if (lo < 0 || hi < 0) return s;
    const int32_t below = s.mean - lo;
    const int32_t above = hi - s.mean;
    // The farther of the two outermost lengths is removed, and both are removed when equally far;
    // the statistics returned are the ones computed before this removal.
    if (below >= above) {
      count -= histogram[lo];
      histogram[lo] = 0;
    }
    if (above >= below) {
      count -= histogram[hi];
      histogram[hi] = 0;
    }
    if (count < kFewestLengths) return s;
  }
}
