/*
 * Gives a noise estimate its starting state: noise floor, below-floor counts and peaks cleared,
 * every gain at 0.5, no over-subtraction or noise level, window time -1 and learn time -160. The
 * other members have empty bodies and change nothing.
 */
#include "spectral_analyser.h"

#include <algorithm>
#include <iterator>

#include "noise_estimate.h"

void SpectralAnalyser::reset() {}

void SpectralAnalyser::initNoiseEstimate(NoiseEstimate& estimate) {
  // std::begin and std::end span each whole array, so each fill follows the array's declared
  // length in NoiseEstimate.
  std::fill(std::begin(estimate.afNoiseFloor), std::end(estimate.afNoiseFloor), 0.0f);
  std::fill(std::begin(estimate.aiBelowFloorCount), std::end(estimate.aiBelowFloorCount), 0);
  std::fill(std::begin(estimate.afBelowFloorPeak), std::end(estimate.afBelowFloorPeak), 0.0f);
  std::fill(std::begin(estimate.afGain), std::end(estimate.afGain), 0.5f);
  estimate.iOverSubtraction = 0;
  estimate.iLastWindowTime = -1;
  estimate.iLearnTime = -160;
  estimate.iNoiseLevel = 0;
}

// The comfort-noise generator is not present yet: it tracks nothing and never becomes active.
void SpectralAnalyser::initComfortNoise() { bComfortActive = 0; }

void SpectralAnalyser::trackCycleLevel(int32_t, int32_t) {}

void SpectralAnalyser::trackBlockLevel(int32_t, const int16_t*, int32_t, int32_t) {}

void SpectralAnalyser::estimateNoiseSpectrum(int32_t, const float*) {}

void SpectralAnalyser::makeComfortNoise(int32_t, bool, int32_t&) {}
