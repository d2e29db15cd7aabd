#include "spectral_analyser.h"

void SpectralAnalyser::initComfortNoise() {}

void SpectralAnalyser::reset() {}
