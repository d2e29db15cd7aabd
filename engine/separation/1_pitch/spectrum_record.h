// The spectra of one analysis window: the main magnitudes and two longer, finer spectra, each
// normalised to Q10 of its largest value and reduced to peak lists at nine levels.
#pragma once

#include <cstdint>

#include "engine/core/number_formats.h"

constexpr int32_t kMainBins = 384;   // 64 bins per rate factor, rate factor capped at 6
constexpr int32_t kLongBins = 128;   // 256-point transform of the tick signal
constexpr int32_t kPeakLevels = 9;
constexpr int32_t kMaxPeaks = 194;   // per level

// Q10 thresholds of the peak levels: 5, 10, 20 .. 80 % of 1024, fraction dropped.
constexpr int16_t kPeakLevelThresholds[kPeakLevels] = {51, 102, 204, 307, 409, 512, 614, 716, 819};

// Only the first count[level] entries of a level are ever read, and they are written first: the
// lists are left uninitialised so that a new channel does not touch their 20 KB per window.
struct PeakLists {
  int16_t count[kPeakLevels] = {};
  int16_t position[kPeakLevels][kMaxPeaks];  // half main bins, ascending
  int16_t value[kPeakLevels][kMaxPeaks];     // Q10
};

struct LongSpectrum {
  PeakLists peaks;  // positions in long bins (one long bin is half a main bin at 8 kHz)
  uint8_t valid = 0;
  int16_t amplitude[kLongBins] = {};  // Q10 of the largest
  int16_t peakBin = 0;
};

struct SpectrumRecord {
  float magnitude[kMainBins] = {};
  PeakLists mainPeaks;
  uint8_t longReused[2] = {};
  // k = 0 ends 128 ticks, k = 1 ends 64 ticks before the window's end.
  LongSpectrum longSpectrum[2];
  int16_t binAmplitude[kMainBins] = {};  // Q10 of the largest
  int16_t peakBin = 0;                   // first main bin at 1024
};
