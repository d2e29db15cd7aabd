/*
 * Defines only the analyser's reset, whose empty body leaves every buffer, tracker and gain as it
 * was.
 */
#include "spectral_analyser.h"

void SpectralAnalyser::reset() {}
