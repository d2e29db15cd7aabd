#include "noise_estimate.h"

#include "spectral_analyser.h"

NoiseEstimate::NoiseEstimate() { SpectralAnalyser::initNoiseEstimate(*this); }

void SpectralAnalyser::initNoiseEstimate(NoiseEstimate& estimate) {
  for (int32_t k = 0; k < NoiseEstimate::kBins; ++k) {
    estimate.afNoiseFloor[k] = 0.0f;
    estimate.aiBelowFloorCount[k] = 0;
    estimate.afBelowFloorPeak[k] = 0.0f;
  }
  for (float& gain : estimate.afGain) gain = 0.5f;
  estimate.iOverSubtraction = 0;
  estimate.iLastWindowTime = -1;
  estimate.pCurrent = nullptr;
  estimate.pNext = nullptr;
  estimate.iLearnTime = -160;
  estimate.iNoiseLevel = 0;
}
