// Gains and output of the cycles due for output, with the suppression set-up and the AGC.
#pragma once

#include <cstdint>

#include "fft_setup.h"
#include "noise_estimate.h"

struct ChannelContext;

class OutputStage {
 public:
  void init();
  // Clears the stage for a new channel start; true on failure.
  bool reset();
  void release();

  ChannelContext* pContext = nullptr;
  int32_t iState = 0;  // 1 Silence, 2 Data, 3 High Confidence Data, 4 DTMF; 0 before any cycle
  int32_t iAgcGain = 128;
  int32_t iOverSubtractionMax = 0;
  int32_t iHistoryCycles = 2;
  int32_t iWindowSamples = 0;
  int32_t iWindowSamplesCopy = 0;
  int32_t iHalfWindowSamples = 0;
  int32_t iWindowTicks = 0;
  int32_t iHopTicks = 0;
  NoiseEstimate noiseEstimate;
  FftSetup suppressionFft;
  float suppressionFftWindow[512] = {};
};
