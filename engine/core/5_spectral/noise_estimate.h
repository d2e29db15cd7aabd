// The learnt background noise of one suppression user (the output stage, the schema builder and
// the substitution tests each keep their own): per-bin floors and smoothed gains, the
// over-subtraction factor, and the two overlap-add buffers of the window loop.
#pragma once

#include <cstdint>

// Samples of one synthesised analysis window (behind an unread tail of the previous one).
struct OverlapBuffer {
  int32_t iReadPos = 0;          // next sample to output
  int16_t asSamples[2048] = {};
  int32_t iLength = 0;           // samples that belong to the buffer's window
};

struct NoiseEstimate {
  static constexpr int32_t kBins = 1024;

  // The state of SpectralAnalyser::initNoiseEstimate.
  NoiseEstimate();

  float afNoiseFloor[kBins];           // noise magnitude per bin
  float afGain[2 * kBins];             // smoothed gain per spectrum element 2k (odd entries unused)
  int32_t iOverSubtraction;            // α, 0..128; suppression runs only from 1 on
  int32_t iLastWindowTime;             // first tick of the cycle the window loop last ran for
  OverlapBuffer overlapA;
  OverlapBuffer overlapB;
  // Which buffer is current and which next; set by the window loop before first use.
  OverlapBuffer* pCurrent;
  OverlapBuffer* pNext;
  int32_t iLearnTime;                  // first tick of the last learnt window; negative before
  int32_t iNoiseLevel;                 // peak-to-peak of the last learnt quiet span
  int32_t aiBelowFloorCount[kBins];    // consecutive windows a bin stayed below its floor
  float afBelowFloorPeak[kBins];       // largest magnitude of the current below-floor run
};
