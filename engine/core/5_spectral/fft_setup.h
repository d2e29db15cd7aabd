// One framed real transform: frame length, power-of-two size, padding, windows and tables.
#pragma once

#include <cstdint>

struct FftSetup {
  int32_t iFrameLength = 0;
  int32_t iFftSize = 0;
  int32_t iPadding = 0;
  float* pfAnalysisWindow = nullptr;   // owned by the record's owner
  float* pfSynthesisWindow = nullptr;  // null after setupFft; set by owners that synthesise
  // The transform's work area: [0] twiddle count, [1] cosine count, from [2] bit-reversal indices.
  int32_t aiFftWork[35] = {};
  // iFftSize/4 twiddle values followed by iFftSize/4 cosine values; their capacity bounds the size.
  float afFftTables[1024] = {};
};

constexpr int32_t kMaxFftSize = 2048;

// Fills the record for frames of n samples (2..2,048): sizes, a symmetric Hann analysis window in
// window, and the transform's tables.
void setupFft(FftSetup& setup, float* window, int32_t n);
