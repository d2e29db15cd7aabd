// Spectral shape of a span of ticks: the magnitude spectrum, its six-bin histogram and the
// comparison of histograms with each other and with the speaker profile's.
#include <cmath>
#include <cstdlib>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "fft_histogram.h"
#include "spectral_analyser.h"

// Copies the m = tL - tF + 1 ticks from tF out of the sample ring into afWork, wrapping to index 0
// at kTicks. It transforms them zero-padded and stores the magnitudes of bins 0..b in afMagnitude.
// An empty or too long span, or a b outside the padded half spectrum or afMagnitude, returns false
// and leaves afMagnitude as it was.
bool SpectralAnalyser::fftFilter(int32_t b, int32_t tF, int32_t tL) {
  const int32_t m = tL - tF + 1;
  if (m < 1 || m > kMaxFilterTicks) return false;
  const int32_t padded = paddedFftSize(m);
  if (b < 0 || b >= padded / 2 || b >= kMagnitudes) return false;

  SampleRing& ring = *pContext->pSampleRing;
  int32_t index = ring.ringIndex(tF);
  for (int32_t i = 0; i < m; ++i) {
    afWork[i] = static_cast<float>(ring.asTicks[index]);
    if (++index == SampleRing::kTicks) index = 0;
  }
  paddedRealFft(m, afWork);
  for (int32_t k = 0; k <= b; ++k) {
    const float re = afWork[2 * k];
    const float im = afWork[2 * k + 1];
    afMagnitude[k] = std::sqrt(re * re + im * im);
  }
  return true;
}

void SpectralAnalyser::buildFftHistogram(FftHistogram& h, int32_t tF, int32_t tL) {
  if (!fftFilter(6, tF, tL)) {
    for (int32_t k = 1; k <= 6; ++k) h.aiBins[k] = 0;
    return;
  }
  // Starting at 1 keeps a silent span from dividing by zero, so all its bins come out 0. Example:
  // magnitudes 50, 200, 100 give 25, 100, 50, truncated by the cast.
  float strongest = 1.0f;
  for (int32_t k = 1; k <= 6; ++k) {
    if (afMagnitude[k] > strongest) strongest = afMagnitude[k];
  }
  for (int32_t k = 1; k <= 6; ++k) {
    h.aiBins[k] = static_cast<int32_t>(afMagnitude[k] * 100.0f / strongest);
  }
}

bool SpectralAnalyser::fftHistogramsSimilar(int32_t mode, const FftHistogram& a,
                                            const FftHistogram& b) {
  // Mode 0 allows 20% of the larger bin, at least 20 points; other modes allow 5%, at least 5.
  // Example in mode 0: bins 80 and 60 give a tolerance of 16, raised to 20, so the difference of
  // 20 still passes.
  const float share = mode == 0 ? 0.2f : 0.05f;
  const float floor = mode == 0 ? 20.0f : 5.0f;
  for (int32_t k = 1; k <= 6; ++k) {
    const int32_t larger = a.aiBins[k] > b.aiBins[k] ? a.aiBins[k] : b.aiBins[k];
    float tolerance = static_cast<float>(larger) * share;
    if (tolerance < floor) tolerance = floor;
    // Profile histograms come from disk: the difference is taken in 64 bits.
    const int64_t difference = static_cast<int64_t>(a.aiBins[k]) - b.aiBins[k];
    if (static_cast<float>(std::llabs(difference)) > tolerance) return false;
  }
  return true;
}

bool SpectralAnalyser::matchFftHistogram(int32_t mode, const FftHistogram& h) const {
  const ProfileList<FftHistogram>& list = pContext->pSpeakerProfileState->histograms;
  if (list.pItems == nullptr) return false;
  for (int32_t i = 0; i < list.iCount; ++i) {
    if (fftHistogramsSimilar(mode, h, list.pItems[i])) return true;
  }
  return false;
}
