// The dominant period of a span whose energy lies above the speaker's pitch range.
#include <algorithm>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/4_matching/pitch_range.h"
#include "spectral_analyser.h"

// Bin k of the padded transform of length P stands for the period P / k ticks, so bins and
// periods are converted with P (equal to the span's length when that is a power of two).
int32_t SpectralAnalyser::periodFromSpectrum(int32_t tF, int32_t tL) {
  const int32_t m = tL - tF + 1;
  if (m < 1 || m > kMaxFilterTicks) return 0;
  const int32_t P = paddedFftSize(m);
  const int32_t half = P / 2;
  if (half < 2 || !fftFilter(half - 1, tF, tL)) return 0;

  float strongest = 0.0f;
  for (int32_t k = 1; k < half; ++k) strongest = std::max(strongest, afMagnitude[k]);
  // With no energy at all no bin counts as above any share of it.
  auto above = [&](int32_t k, float percent) {
    return strongest > 0.0f && afMagnitude[k] * 100.0f / strongest > percent;
  };

  const SpeakerProfileState& profile = *pContext->pSpeakerProfileState;
  const int32_t shortest = shortestPeriod(profile);
  const int32_t longBins = P / shortest;
  for (int32_t k = 1; k <= longBins && k < half; ++k) {
    if (above(k, 4.0f)) return 0;  // energy at the speaker's periods or longer
  }

  int32_t k = longBins + 1;
  while (k < half && !above(k, 80.0f)) ++k;
  int32_t peak = k;
  for (++k; k < half && afMagnitude[k] >= afMagnitude[k - 1]; ++k) peak = k;
  return peak > 0 ? P / peak : 0;
}
