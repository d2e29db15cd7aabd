// The acoustic echo canceller of an echo-canceller microphone-side context.
#pragma once

#include "../core/fft_setup.h"

struct ChannelContext;

class EchoCanceller {
 public:
  ChannelContext* pContext = nullptr;
  // The two-cycle transform of the spectral analysis, shared with the comfort noise.
  FftSetup fftSetup2;
};
