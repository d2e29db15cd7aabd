// The learnt background noise of a channel: per-bin floors and gains of the spectral suppression.
#pragma once

#include <cstdint>

// One of the two synthesis buffers of the suppression's window loop.
struct OverlapBuffer {
  int32_t iReadPos = 0;  // next sample to output
  int16_t asSamples[2048] = {};
  int32_t iLength = 0;  // samples that belong to the buffer's window
};

struct NoiseEstimate {
  float afNoiseFloor[1024] = {};  // noise magnitude per bin
  float afGain[2048] = {};        // smoothed gain, indexed by the spectrum element 2k
  int32_t iOverSubtraction = 0;   // 0..128; the suppression runs only from 1 on
  int32_t iLastWindowTime = -1;   // first tick of the cycle the window loop last ran for
  OverlapBuffer overlapA;
  OverlapBuffer overlapB;
  OverlapBuffer* pCurrent = nullptr;
  OverlapBuffer* pNext = nullptr;
  int32_t iLearnTime = -160;  // first tick of the last learnt window; negative before any
  int32_t iNoiseLevel = 0;    // peak-to-peak level of the last learnt quiet span
  int32_t aiBelowFloorCount[1024] = {};
  float afBelowFloorPeak[1024] = {};
};
