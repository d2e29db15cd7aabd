// Spectral noise suppression of one analysis window: per-bin gains from the learnt noise floor,
// smoothed across frequency, the speaker model's own mask, and the resynthesis.
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/7_substitution/sbt_tester.h"
#include "engine/core/number_formats.h"
#include "engine/separation/schema_matching.h"
#include "engine/separation/source_separation.h"
#include "spectral_analyser.h"

#if defined(__SSE2__)
namespace {

// Four smoothed gains g into gain[0], gain[2], gain[4], gain[6] (the odd entries stay as they
// are), and spectrum[2k] and spectrum[2k + 1] each multiplied by g[k].
void scaleFourPairs(float* gain, float* spectrum, __m128 g) {
  float lanes[4];
  _mm_storeu_ps(lanes, g);
  for (int32_t lane = 0; lane < 4; ++lane) gain[2 * lane] = lanes[lane];
  _mm_storeu_ps(spectrum, _mm_mul_ps(_mm_loadu_ps(spectrum), _mm_unpacklo_ps(g, g)));
  _mm_storeu_ps(spectrum + 4, _mm_mul_ps(_mm_loadu_ps(spectrum + 4), _mm_unpackhi_ps(g, g)));
}

void scaleEightPairs(float* gain, float* spectrum, __m128 low, __m128 high) {
  scaleFourPairs(gain, spectrum, low);
  scaleFourPairs(gain + 8, spectrum + 8, high);
}

}  // namespace
#endif

bool SpectralAnalyser::separationTakesPart() const {
  const ChannelContext& c = *pContext;
  if (c.bAecContext || c.pSourceSeparation == nullptr) return false;
  if (c.pSbtTester != nullptr && (c.pSbtTester->bBuildingTests || c.pSbtTester->testsRunning)) return false;
  if (c.pSchemaMatching != nullptr && c.pSchemaMatching->bBusy) return false;
  return c.pSourceSeparation->isModelReady() || c.bRegistering;
}

void SpectralAnalyser::suppressNoise(FftSetup& setup, const int16_t* ring, int32_t start,
                                     int32_t ringLength, NoiseEstimate& estimate,
                                     int32_t firstTick, int32_t lastTick) {
  const ChannelContext& c = *pContext;
  const int32_t n = setup.iFftSize;
  const bool separation = separationTakesPart();

  // The speaker model may already have transformed this very window.
  bool cached = false;
  if (separation && ring == c.pSampleRing->asSamples && n == c.fftSetup.iFftSize) {
    for (const FftCacheEntry& entry : c.pSourceSeparation->fftCache) {
      if (entry.startTime == firstTick) {
        std::memcpy(afWork, entry.transform, sizeof(float) * static_cast<size_t>(n));
        cached = true;
        break;
      }
    }
  }
  if (!cached) fftFromRing(setup, ring, start, ringLength);

  if (estimate.iOverSubtraction < 2 && !separation) return;

  applyFloorGains(estimate, n, firstTick, lastTick);
  smoothGains(estimate, n);
  if (separation) runSeparation(estimate, n, firstTick, lastTick);
}

// Raw gain per bin: the floor times α/128 taken off the bin's magnitude. A bin that stays
// below its floor long enough lowers the floor to the largest magnitude of that run.
void SpectralAnalyser::applyFloorGains(NoiseEstimate& estimate, int32_t n, int32_t firstTick,
                                       int32_t lastTick) {
  const ChannelContext& c = *pContext;
  const CycleRing& cycles = *c.pCycleRing;
  const float alpha = static_cast<float>(estimate.iOverSubtraction);
  const bool echoMode = c.bAecContext && c.pAecPartner != nullptr && c.sAecMode > 0;
  const int32_t firstCycle = (firstTick / 32) % CycleRing::kCycles;
  const int32_t lastCycle = (lastTick / 32) % CycleRing::kCycles;
  const int32_t span = cycles.peakToPeak(lastCycle, cycles.distance(firstCycle, lastCycle));
  const bool restartRuns = span == 1 || c.iLastAttenuatedTime >= firstTick;
  const FloorGainRun run{alpha, restartRuns, echoMode, iFloorResetCount};
  floorGains(estimate, afWork, n, run, afRawGain);
}

// Each gain becomes the mean of the raw gains of W bins around it; the ends of the spectrum
// take the first and last smoothed gain.
void SpectralAnalyser::smoothGains(NoiseEstimate& estimate, int32_t n) {
  const int32_t w = pContext->rateFactor() < 4 ? 7 : 15;
  float* gain = estimate.afGain;
  int32_t j = w + 1;
#if defined(__SSE2__)
  // Eight neighbouring gains side by side in two registers: each lane adds its w raw gains in
  // the same order from 0.0f as the loop below and divides the same way, so every gain comes out
  // bit for bit equal. Each gain scales its element pair, which the unpacked lanes cover.
  const __m128 width = _mm_set1_ps(static_cast<float>(w));
  for (; j + 14 < n - w; j += 16) {
    const float* raw = afRawGain + (j - (w - 1)) / 2;  // lane L starts at raw + L
    __m128 low = _mm_setzero_ps();
    __m128 high = _mm_setzero_ps();
    for (int32_t i = 0; i < w; ++i) {
      low = _mm_add_ps(low, _mm_loadu_ps(raw + i));
      high = _mm_add_ps(high, _mm_loadu_ps(raw + 4 + i));
    }
    scaleEightPairs(gain + j, afWork + j, _mm_div_ps(low, width), _mm_div_ps(high, width));
  }
  for (; j + 6 < n - w; j += 8) {
    const float* raw = afRawGain + (j - (w - 1)) / 2;
    __m128 sum = _mm_setzero_ps();
    for (int32_t i = 0; i < w; ++i) sum = _mm_add_ps(sum, _mm_loadu_ps(raw + i));
    scaleFourPairs(gain + j, afWork + j, _mm_div_ps(sum, width));
  }
#endif
  for (; j < n - w; j += 2) {
    float sum = 0.0f;
    for (int32_t i = j - (w - 1); i <= j + (w - 1); i += 2) sum += afRawGain[i / 2];
    gain[j] = sum / static_cast<float>(w);
    afWork[j] *= gain[j];
    afWork[j + 1] *= gain[j];
  }
  // The low end includes element 1 (the Nyquist term of the packed layout). The high end starts
  // at element n - W, which the last smoothed bin has already scaled once.
  const float low = gain[w + 1];
  const float high = gain[n - w - 1];
  for (int32_t i = 0; i <= w; ++i) afWork[i] *= low;
  for (int32_t i = n - w; i < n; ++i) afWork[i] *= high;
  for (int32_t j = 2; j <= w - 1; j += 2) gain[j] = low;
  for (int32_t j = n - w + 1; j <= n - 2; j += 2) gain[j] = high;
}

// The speaker model runs on the work buffer itself, so the spectrum is kept aside meanwhile.
void SpectralAnalyser::runSeparation(NoiseEstimate& estimate, int32_t n, int32_t firstTick,
                                     int32_t lastTick) {
  const ChannelContext& c = *pContext;
  std::memcpy(afSavedSpectrum, afWork, sizeof(float) * static_cast<size_t>(n));
  SourceSeparation& separation = *c.pSourceSeparation;
  const CycleRing& cycles = *c.pCycleRing;
  // The live window holds at most 718 cycles, so the walk always ends.
  for (int32_t cycle = (firstTick / 32) % CycleRing::kCycles; cycles.isInWindow(cycle);
       cycle = (cycle + 1) % CycleRing::kCycles) {
    separation.processCycle(cycle, estimate);
  }
  separation.applyGains(afSavedSpectrum, n, lastTick);
  std::memcpy(afWork, afSavedSpectrum, sizeof(float) * static_cast<size_t>(n));
}

void SpectralAnalyser::suppressNoiseAndSynthesise(FftSetup& setup, const int16_t* ring,
                                                  int32_t start, int32_t ringLength,
                                                  NoiseEstimate& estimate, int32_t firstTick,
                                                  int32_t lastTick, int16_t* out) {
  suppressNoise(setup, ring, start, ringLength, estimate, firstTick, lastTick);
  resynthesise(setup.iFftSize, out);
}

void SpectralAnalyser::resynthesise(int32_t n, int16_t* out) {
  paddedInverseRealFft(n, afWork);
  const float scale = 2.0f / static_cast<float>(n);
  int32_t i = 0;
#if defined(__SSE2__)
  // Eight samples at a time with the loop's operations: the same product; max(lo, x) then
  // min(hi, x) give std::clamp's result, a NaN included (it stays NaN); the truncating conversion
  // as the scalar one, keeping the low 16 bits of its 32-bit result as the cast to int16 does.
  const __m128 factor = _mm_set1_ps(scale);
  const __m128 lo = _mm_set1_ps(-kSampleLimitF);
  const __m128 hi = _mm_set1_ps(kSampleLimitF);
  auto toInt32 = [&](const float* at) {
    const __m128 x = _mm_min_ps(hi, _mm_max_ps(lo, _mm_mul_ps(_mm_loadu_ps(at), factor)));
    const __m128i wide = _mm_cvttps_epi32(x);
    return _mm_srai_epi32(_mm_slli_epi32(wide, 16), 16);  // the low 16 bits, sign-extended
  };
  for (; i + 8 <= n; i += 8) {
    const __m128i packed = _mm_packs_epi32(toInt32(afWork + i), toInt32(afWork + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
#endif
  for (; i < n; ++i) {
    const float x = std::clamp(afWork[i] * scale, -kSampleLimitF, kSampleLimitF);
    out[i] = static_cast<int16_t>(x);
  }
}
