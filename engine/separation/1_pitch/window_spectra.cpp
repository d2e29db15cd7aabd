// The spectra of one analysis window: the main magnitudes from the channel's own transform and
// two 256-tick long spectra of the tick signal, each normalised to Q10 of its largest value.
#include <cmath>
#include <cstring>

#include "engine/separation/source_separation.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/5_spectral/noise_estimate.h"
#include "engine/core/2_rings/positive_mod.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/5_spectral/spectral_analyser.h"

namespace {

// Each long window covers the 256 ticks ending at its end tick, so its first tick is that end
// minus 255.
constexpr int32_t kLongWindowTicks = 256;
// Ends of the two long windows before the window's end: k = 0 and k = 1.
constexpr int32_t kLongWindowLag[2] = {128, 64};
constexpr int32_t kEntriesPerLongStep = 2;  // the long window k = 1 two entries back is k = 0 now
// Stays in place when no value reaches Q10 one; returned as int16_t it reads as -1.
constexpr uint16_t kNoPeakIndex = 65535;

// Spectra are interleaved real and imaginary pairs, so bin b sits at 2b and 2b + 1. Magnitudes are
// floored at 1, so any bin is at least 1 before noise is subtracted.
float magnitudeOf(const float* spectrum, int32_t bin) {
  const float re = spectrum[2 * bin];
  const float im = spectrum[2 * bin + 1];
  const float m = std::sqrt(re * re + im * im);
  return m > 1.0f ? m : 1.0f;
}

}  // namespace

// Scales x so its largest value maps to kQ10One and rounds each value half up. It returns the
// first index whose rounded value reaches kQ10One. For example, {2, 8, 4} gives unit 8 / kQ10One,
// so the middle value maps to kQ10One and the peak is index 1.
int16_t SourceSeparation::normaliseToQ10(float* x, int32_t n, int16_t* amplitude) {
  uint16_t peak = kNoPeakIndex;
  float m = x[0];
  for (int32_t i = 1; i < n; ++i) {
    if (x[i] > m) m = x[i];
  }
  // An all-zero input gets a 1 written into its middle element. This keeps the scale defined and
  // makes that element the peak, and x is changed in place.
  if (m == 0.0f) {
    x[n / 2] = 1.0f;
    m = 1.0f;
  }
  const float unit = m / static_cast<float>(kQ10One);
  for (int32_t i = 0; i < n; ++i) {
    int32_t a = static_cast<int32_t>(std::floor(x[i] / unit + 0.5f));
    if (a >= kQ10One) {
      a = kQ10One;
      if (peak == kNoPeakIndex) peak = static_cast<uint16_t>(i);
    }
    amplitude[i] = static_cast<int16_t>(a);
  }
  return static_cast<int16_t>(peak);
}

bool SourceSeparation::analyseSpectra(int32_t entryIndex, const float* transform, int32_t values,
                                      CycleTemplate& cycleTemplate, SpectrumRecord& spectrum,
                                      int32_t, int32_t end, const NoiseEstimate& noise) {
  ChannelContext& c = *pContext;
  const int32_t bins = values / 2;
  // The noise floor is only subtracted outside registration and only when over-subtraction is on.
  const bool subtractNoise = !c.bRegistering && noise.iOverSubtraction > 0;
  for (int32_t b = 0; b < bins; ++b) {
    float m = magnitudeOf(transform, b);
    if (subtractNoise) {
      m -= noise.afNoiseFloor[b];
      if (m < 0.0f) m = 0.0f;
    }
    spectrum.magnitude[b] = m;
  }
  // Forcing bin 0 to 1 means bin 0 is only the peak when no other bin exceeds 1 after subtraction.
  // That case is rejected just below.
  spectrum.magnitude[0] = 1.0f;
  spectrum.peakBin = normaliseToQ10(spectrum.magnitude, bins, spectrum.binAmplitude);
  // On this early return, the long spectra and their valid and reused flags are left as they were.
  if (spectrum.peakBin == 0) return false;

  SampleRing& ring = *c.pSampleRing;
  SpectralAnalyser& analyser = *c.pSpectralAnalyser;
  for (int32_t k = 0; k < 2; ++k) {
    LongSpectrum& longSpectrum = spectrum.longSpectrum[k];
    // With end = 1000: the k = 0 window spans ticks 617..872, and the k = 1 window spans ticks
    // 681..936.
    const int32_t longEnd = end - kLongWindowLag[k];
    const int32_t first = longEnd - (kLongWindowTicks - 1);
    spectrum.longReused[k] = 0;
    longSpectrum.valid = 0;
    // Too little history before tick 0 leaves this long spectrum invalid.
    if (first < 0) continue;

    if (k == 0) {
      const AnalysisEntry& older =
          analysisRing[positiveMod(entryIndex - kEntriesPerLongStep, kAnalysisEntries)];
      // The entry two back ends at end - 64, so its k = 1 window ended at (end - 64) - 64 = end -
      // 128. That is exactly this k = 0 window, so its spectrum and long pitch are copied instead
      // of recomputed.
      if (older.valid && older.stageDone[0] &&
          older.cycleTemplate.position == end - kLongWindowLag[1]) {
        longSpectrum = older.spectrum.longSpectrum[1];
        cycleTemplate.longPitch[0] = older.cycleTemplate.longPitch[1];
        spectrum.longReused[0] = 1;
        continue;
      }
    }

    analyser.fftFromRing(fftSetup, ring.asTicks, ring.ringIndex(first), SampleRing::kTicks);
    float magnitude[kLongBins];
    for (int32_t b = 0; b < kLongBins; ++b) magnitude[b] = magnitudeOf(analyser.afWork, b);
    if (subtractNoise) {
      // The main floors at half resolution: even bins take their main bin, odd ones the mean of
      // the two around them.
      const float* floor = noise.afNoiseFloor;
      for (int32_t b = 0; b < kLongBins; ++b) {
        const int32_t j = b / 2;
        float f;
        if (b % 2 == 0) {
          f = floor[j];
        } else if (b < kLongBins - 1) {
          f = (floor[j] + floor[j + 1]) / 2.0f;
        } else {
          f = floor[kLongBins / 2 - 1];
        }
        magnitude[b] -= f;
        if (magnitude[b] < 0.0f) magnitude[b] = 0.0f;
      }
    }
    // The lowest long bins are forced to 1 in the same way as main bin 0. Unlike the main
    // spectrum, a long peak there is not rejected.
    magnitude[0] = magnitude[1] = 1.0f;
    longSpectrum.peakBin = normaliseToQ10(magnitude, kLongBins, longSpectrum.amplitude);
    longSpectrum.valid = 1;
  }
  return true;
}

// Transforms the main sample ring from start and caches the transform with its start time. It then
// derives the spectra, and on success builds peak lists and the pitch. Stages 0 and 1 are only
// marked done when analyseSpectra succeeds.
void SourceSeparation::analyseWindow(int32_t entryIndex, int32_t start, int32_t end,
                                     const NoiseEstimate& noise) {
  ChannelContext& c = *pContext;
  AnalysisEntry& entry = analysisRing[entryIndex];
  SampleRing& ring = *c.pSampleRing;
  SpectralAnalyser& analyser = *c.pSpectralAnalyser;
  const int32_t first = ring.ringIndex(start) * ring.iRateFactor;
  analyser.fftFromRing(c.fftSetup, ring.asSamples, first, c.iRingSamples);

  FftCacheEntry& cached = fftCache[fftCacheIndex];
  cached.startTime = start;
  std::memcpy(cached.transform, analyser.afWork, sizeof(float) * static_cast<size_t>(c.fftSetup.iFftSize));
  // The cache holds six transforms in rotation, and the oldest is overwritten.
  fftCacheIndex = (fftCacheIndex + 1) % 6;

  // 128 values per rate slot give 64 bins per slot, the same bin count that buildTemplate works
  // over.
  const int32_t values = 128 * rateSlot();
  if (analyseSpectra(entryIndex, analyser.afWork, values, entry.cycleTemplate, entry.spectrum,
                     start, end, noise)) {
    buildPeakLists(entry.spectrum);
    estimatePitch(entry.cycleTemplate, entry.spectrum);
    entry.stageDone[0] = entry.stageDone[1] = 1;
  }
}
