// The spectral profile of a span of ticks: the six lowest bins above DC in percent of the largest.
#pragma once

#include <cstdint>

struct FftHistogram {
  // [0] carries no meaning; [1..6] hold bins 1..6 in percent (0..100) of the strongest of them.
  int32_t aiBins[7] = {};
};

// Stored size of one histogram: seven little-endian i32.
constexpr uint32_t kFftHistogramBytes = 28;
