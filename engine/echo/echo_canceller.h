// The acoustic echo canceller of an echo-canceller microphone-side context. So far only what the
// output stage reads of it: the output line with its flags, and the per-cycle gain.
#pragma once

#include <cstdint>

#include "../core/5_spectral/fft_setup.h"

struct ChannelContext;

class EchoCanceller {
 public:
  static constexpr int32_t kLineSamples = 14848;  // 58 cycles at the highest rate factor

  // One cycle of the canceller, for the newest cycle of the ring.
  void processCycle(int32_t cycle);
  // Q7 echo-suppression gain for a cycle; levelGainOut, when given, receives the cycle's
  // smoothed residual gain (Q7).
  int32_t gainForCycle(int32_t cycle, int32_t* levelGainOut);
  // The output line and its members as the canceller's reset leaves them.
  void resetOutputLine();

  ChannelContext* pContext = nullptr;
  int16_t asOutputLine[kLineSamples] = {};
  int32_t iLineIndex = 0;  // next write position
  int32_t iLineCount = 0;  // running count of line samples: the device-sample time of iLineIndex
  int32_t iCycleSamples = 32;  // device samples per cycle
  uint8_t bLineIsEstimate = 0;  // the line holds an echo estimate to subtract from the input
  uint8_t bLineIsOutput = 0;    // the line holds finished output samples
  uint8_t bLineSkip = 1;        // the estimate is removed spectrally, not subtracted or copied
  int32_t iEstimateStartTick = 0;  // cycle start tick at which bLineIsEstimate last turned on
  // The two-cycle transform of the spectral analysis, shared with the comfort noise.
  FftSetup fftSetup2;
};
