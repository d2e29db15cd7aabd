// Smoothing of a window's raw per-bin gains across frequency, applied to its packed spectrum.
#pragma once

#include <cstdint>

// Each smoothed gain gain[j], j = w + 1, w + 3, ... below n - w, is the mean of the w raw gains
// rawGain[(j - w + 1) / 2] on and scales spectrum elements j and j + 1; the ends of the packed
// spectrum (n elements) take the first and the last smoothed gain, and so do the gains there.
// The odd gain entries are left as they are. w is odd; 7 and 15 run in lanes.
void smoothGains(const float* rawGain, int32_t n, int32_t w, float* gain, float* spectrum);
// The same, one gain at a time (the reference of the lanes, and the form without SSE2).
void plainSmoothGains(const float* rawGain, int32_t n, int32_t w, float* gain, float* spectrum);
