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

// How one window's floor gains are formed: α, whether below-floor runs restart (a flat window or
// echo attenuation), whether gains are limited to 0..1 (echo mode), and the run length after
// which a bin's floor drops to the run's largest magnitude.
struct FloorGainRun {
  float alpha;
  bool restartRuns;
  bool echoMode;
  int32_t resetCount;
};

// Raw gain per bin k = 1 .. n/2 - 1 of the packed spectrum (n elements) into rawGain[k]: the
// floor times α/128 taken off the bin's magnitude, averaged with the old smoothed gain. Bins below
// their floor keep a run count and its largest magnitude in the estimate.
void floorGains(NoiseEstimate& estimate, const float* spectrum, int32_t n, const FloorGainRun& run,
                float* rawGain);
// The same, one bin at a time, for bins firstBin .. endBin - 1 (the lanes' remainder, and the
// whole row in builds without SSE2).
void plainFloorGains(NoiseEstimate& estimate, const float* spectrum, int32_t firstBin,
                     int32_t endBin, const FloorGainRun& run, float* rawGain);
