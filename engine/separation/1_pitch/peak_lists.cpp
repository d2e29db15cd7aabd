// Peaks of a window's Q10 spectra at nine amplitude levels: turning points found with the level's
// hysteresis, each level built on the turning points of the one below it.
#include "engine/separation/source_separation.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/extreme_finder.h"

namespace {

// Turning points of one level: positions in spectrum bins and their values.
struct TurningPoints {
  int32_t count = 0;
  bool startsWithMinimum = false;
  int32_t position[ExtremeFinder::kWorkingCapacity];
  uint16_t value[ExtremeFinder::kWorkingCapacity];
};

// The maxima of a level: every second turning point, from the first maximum after a minimum.
void keepPeaks(const TurningPoints& points, int32_t positionFactor, PeakLists& peaks,
               int32_t level) {
  int32_t n = 0;
  for (int32_t i = points.startsWithMinimum ? 1 : 2; i < points.count && n < kMaxPeaks; i += 2) {
    peaks.position[level][n] = static_cast<int16_t>(points.position[i] * positionFactor);
    peaks.value[level][n] = static_cast<int16_t>(points.value[i]);
    ++n;
  }
  peaks.count[level] = static_cast<int16_t>(n);
}

// Copies the finder's working level; positions are looked up in base when given (the finder
// then ran over base's values).
void takeWorking(const ExtremeLevel& working, const TurningPoints* base, TurningPoints& out) {
  out.count = working.sCount;
  out.startsWithMinimum = working.startingup != 0;
  for (int32_t i = 0; i < out.count; ++i) {
    out.position[i] = base != nullptr ? base->position[working.toidx[i]] : working.toidx[i];
    out.value[i] = static_cast<uint16_t>(working.lval[i]);
  }
}

void buildLevels(ExtremeFinder& finder, const int16_t* amplitude, int32_t n,
                 int32_t positionFactor, PeakLists& peaks) {
  TurningPoints levels[2];
  TurningPoints* below = &levels[0];
  TurningPoints* above = &levels[1];
  finder.findExtremesU16(reinterpret_cast<const uint16_t*>(amplitude), 0, 0, n - 1,
                         kPeakLevelThresholds[0]);
  takeWorking(finder.working, nullptr, *below);
  keepPeaks(*below, positionFactor, peaks, 0);
  for (int32_t level = 1; level < kPeakLevels; ++level) {
    finder.findExtremesU16(below->value, 0, 0, below->count - 1, kPeakLevelThresholds[level]);
    takeWorking(finder.working, below, *above);
    keepPeaks(*above, positionFactor, peaks, level);
    TurningPoints* t = below;
    below = above;
    above = t;
  }
}

}  // namespace

void SourceSeparation::buildPeakLists(SpectrumRecord& spectrum) {
  ExtremeFinder& finder = *pContext->pExtremeFinder;
  // Main positions are stored in half bins, long ones as they are.
  buildLevels(finder, spectrum.binAmplitude, 64 * rateSlot(), 2, spectrum.mainPeaks);
  for (int32_t k = 0; k < 2; ++k) {
    LongSpectrum& longSpectrum = spectrum.longSpectrum[k];
    if (longSpectrum.valid && !spectrum.longReused[k]) {
      buildLevels(finder, longSpectrum.amplitude, kLongBins, 1, longSpectrum.peaks);
    }
  }
}
