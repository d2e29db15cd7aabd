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
#include "engine/separation/6_profile/schema_matching.h"
#include "engine/separation/source_separation.h"
#include "gain_smoothing.h"
#include "spectral_analyser.h"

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

// Each gain becomes the mean of the raw gains of W bins around it.
void SpectralAnalyser::smoothGains(NoiseEstimate& estimate, int32_t n) {
  const int32_t w = pContext->rateFactor() < 4 ? 7 : 15;
  ::smoothGains(afRawGain, n, w, estimate.afGain, afWork);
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
