// The coarse spectral shape of the last few cycles of speech.
#pragma once

#include <cstdint>

struct Schema {
  int16_t mags[96] = {};   // scaled magnitudes 0..99 of bins 0..95; bins 0..4 stay 0
  int16_t count = 0;       // valid entries of mags
  int32_t normaliser = 0;  // (largest raw magnitude + 49) / 99
  int32_t flag = 0;        // 0 when built
};
