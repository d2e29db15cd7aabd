#include "fft_setup.h"

#include <cmath>

#include "engine/core/exact_math.h"
#include "spectral_analyser.h"

void setupFft(FftSetup& setup, float* window, int32_t n) {
  setup.iFrameLength = n;
  int32_t size = kMaxFftSize;
  while (size >= n) size /= 2;
  size *= 2;
  setup.iFftSize = size;
  setup.iPadding = size - n;

  // Window values are computed in double and stored as float so that both builds hold the same bytes.
  for (int32_t i = 0; i < n; ++i) {
    window[i] = static_cast<float>(0.5 - 0.5 * exactCos(i * 6.283185307 / (n - 1)));
  }
  setup.pfAnalysisWindow = window;
  setup.pfSynthesisWindow = nullptr;

  SpectralAnalyser::makeTwiddleTable(size / 4, setup.aiFftWork, setup.afFftTables);
  SpectralAnalyser::makeCosTable(size / 4, setup.aiFftWork, setup.afFftTables + size / 4);
}
