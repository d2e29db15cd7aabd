// Pitch of an analysis window: one estimate from each of its three spectra's peak lists, kept
// where two of them agree. Inside pitchFromPeaks positions and candidates are in half main bins;
// results are in main bins.
#include <cmath>

#include "engine/separation/1_pitch/pitch_chain.h"
#include "engine/separation/1_pitch/pitch_table.h"
#include "engine/separation/source_separation.h"

namespace {

// 8 / step gives 2 for the main spectrum, whose half-bin index j reads main bin j / 2 of 64. It
// gives 1 for the long spectra, which are read directly.
constexpr int32_t kMainStep = 4;
constexpr int32_t kLongStep = 8;
constexpr float kLowestPitch = 1.0f;   // main bins
constexpr float kHighestPitch = 8.0f;
constexpr int32_t kNoPitchBin = 64;    // a window whose strongest bin lies this high has no pitch
// Levels 0 to 4 are tried; a higher level with fewer than kLevelPeaksNeeded peaks ends the search.
constexpr int32_t kTestedLevels = 5;
constexpr int32_t kLevelPeaksNeeded = 6;
constexpr float kOctaveAgreement = 1.0f;  // half bins
constexpr float kLocalPeakShare = 0.9f;

// Truncates: 4.0 half bins is row 16, and 4.3 is row 17.
int32_t tableRow(float x) { return static_cast<int32_t>(4.0f * x); }

bool withinRange(float x, float lo, float hi) { return x >= lo && x <= hi; }

}  // namespace

// With scale 0.5, j = 5 gives x = 2.5 and returns 0.5 * a[2] + 0.5 * a[3], truncated. An even j
// reads a[j / 2], and anything at or past n - 1 reads the last value.
int32_t SourceSeparation::amplitudeAt(const int16_t* amplitude, float scale, int32_t n, int32_t j) {
  if (scale == 1.0f) return amplitude[j];
  const float x = static_cast<float>(j) * scale;
  const int32_t i0 = static_cast<int32_t>(std::floor(x));
  const int32_t i1 = static_cast<int32_t>(std::floor(x + 0.99f));
  if (i0 >= n - 1) return amplitude[n - 1];
  if (i0 == i1) return amplitude[i0];
  const float fi0 = static_cast<float>(i0);
  const float fi1 = static_cast<float>(i1);
  return static_cast<int32_t>(amplitude[i0] * (1.0f - (x - fi0)) + amplitude[i1] * (1.0f - (fi1 - x)));
}

// Sets result only if the first largest of the values j - 2 .. j + 2 lies inside lo..hi and both
// ends stay below 0.9 of it. A positive maximum meets this only at j - 1, j or j + 1. When a
// reference is given, it must also lie on that maximum's harmonics.
void SourceSeparation::findLocalPeak(int32_t j, int32_t lo, int32_t hi, const int16_t* amplitude,
                                     float scale, int32_t n, int32_t reference, float& result) {
  if (j < lo || j > hi || j < 2 || j >= n - 2) return;
  int32_t best = j - 2;
  int32_t bestValue = amplitudeAt(amplitude, scale, n, best);
  for (int32_t i = j - 1; i <= j + 2; ++i) {
    const int32_t v = amplitudeAt(amplitude, scale, n, i);
    if (v > bestValue) {
      best = i;
      bestValue = v;
    }
  }
  if (best < lo || best > hi) return;
  const float limit = kLocalPeakShare * static_cast<float>(bestValue);
  if (!(static_cast<float>(amplitudeAt(amplitude, scale, n, j - 2)) < limit) ||
      !(static_cast<float>(amplitudeAt(amplitude, scale, n, j + 2)) < limit)) {
    return;
  }
  if (reference >= 0 && !ppbPitchVerifiedTable.on(4 * best, reference)) return;
  result = static_cast<float>(best);
}

float SourceSeparation::pitchFromPeaks(const PeakLists& peaks, const int16_t* amplitude,
                                       int32_t step, float lowest, float highest,
                                       int32_t strongest, float& usedLow, float& usedHigh) const {
  usedLow = lowest;
  usedHigh = highest;
  if (peaks.count[0] == 0) return kNoPitch;
  const int32_t k = 8 / step;
  const float scale = 1.0f / static_cast<float>(k);
  const int32_t n = 16 * step;
  const int32_t s = strongest;
  const int32_t lo = static_cast<int32_t>(2.0f * lowest);
  int32_t hi = static_cast<int32_t>(2.0f * highest);
  // No pitch lies above the strongest peak plus a half bin: range 1 to 8 with the strongest at
  // half bin 6 gives hi 7 and usedHigh 3.5.
  if (hi > s + 1) hi = s + 1;
  usedLow = static_cast<float>(lo) / 2.0f;
  usedHigh = static_cast<float>(hi) / 2.0f;
  if (hi < lo) return kNoPitch;

  // Built once from the level-0 peaks, so a row decided at one level is not tested again at the
  // next.
  PitchChainTest chain(peaks);
  float res[kTestedLevels];
  for (float& r : res) r = kNoPitch;
  for (int32_t level = 0; level < kTestedLevels; ++level) {
    const int32_t c = peaks.count[level];
    if (level > 0) {
      if (c < kLevelPeaksNeeded) break;
      if (c == peaks.count[level - 1]) {
        res[level] = res[level - 1];
        continue;
      }
    }
    float& r = res[level];
    const int16_t* p = peaks.position[level];
    if (c == 1) {
      // Half, third and quarter of s are tried as local maxima, and the first one found wins; s =
      // 12 tries 6, 4 and 3.
      const int32_t tries[3] = {s / 2, s / 3, s / 4};
      for (int32_t j : tries) {
        if (r == kNoPitch) findLocalPeak(j, lo, hi, amplitude, scale, n, -1, r);
      }
      if (r == kNoPitch && s >= lo && s <= hi) r = static_cast<float>(s);
    } else if (c == 2) {
      // First tries near half the lower peak, with the upper peak on its harmonics. Failing that,
      // the spacing and its two neighbours are tried, and each passing try overwrites r, so d + 1
      // wins over d - 1 and d.
      findLocalPeak(p[0] / 2, lo, hi, amplitude, scale, n, p[1], r);
      if (r == kNoPitch) {
        const int32_t d = p[1] - p[0];
        const int32_t tries[3] = {d, d - 1, d + 1};
        for (int32_t t : tries) {
          if (t >= lo && t <= hi && ppbPitchVerifiedTable.on(4 * t, p[0]) &&
              ppbPitchVerifiedTable.on(4 * t, p[1])) {
            r = static_cast<float>(t);
          }
        }
      }
    } else if (c >= 3) {
      float candidates[kMaxPitchCandidates];
      const int32_t count = listPitchCandidates(peaks, level, lo, hi, candidates);
      const float base = 0.1f * static_cast<float>(level);
      for (int32_t i = 0; i < count && r == kNoPitch; ++i) {
        const float x = candidates[i];
        const int32_t row = tableRow(x);
        const float e = x < tolerance::kLowPitch ? tolerance::kLowPitch - x : 0.0f;
        // These are the shares needed on harmonics among the first four, first ten and all peaks.
        // At level 0, with x not below kLowPitch and 12 peaks, that is 3 of 4, 5 of 10 and 5 of
        // 12.
        const float t1 = c <= 3 ? 1.0f : std::fmin(1.0f, base + 0.75f + 0.015f * e);
        const float t2 = std::fmin(1.0f, base + 0.5f + 0.04f * e);
        const float t3 = std::fmin(1.0f, base + 0.4f + 0.04f * e);
        // The strongest peak must be on x's row and at most maxHarmonicRatio times x.
        if (!ppbPitchVerifiedTable.on(row, s) || maxHarmonicRatio * x < static_cast<float>(s)) {
          continue;
        }
        int32_t h4 = 0, h10 = 0, hAll = 0;
        for (int32_t q = 0; q < c; ++q) {
          if (!ppbPitchVerifiedTable.on(row, p[q])) continue;
          if (q < 4) ++h4;
          if (q < 10) ++h10;
          ++hAll;
        }
        const float n4 = static_cast<float>(c < 4 ? c : 4);
        const float n10 = static_cast<float>(c < 10 ? c : 10);
        if (static_cast<float>(h4) / n4 >= t1 && static_cast<float>(h10) / n10 >= t2 &&
            static_cast<float>(hAll) / static_cast<float>(c) >= t3) {
          r = x;
        }
      }
      for (int32_t i = 0; i < count && r == kNoPitch; ++i) {
        if (chain.passes(candidates[i])) r = candidates[i];
      }
    }
  }

  // The first result is kept and replaced only by a later one within a half bin of its double. For
  // example, res[0] = 4 and res[1] = 8.5 give 8.5, returned as 4.25 unless a later level lands
  // near 17.
  float f = res[0];
  for (int32_t level = 1; level < kTestedLevels; ++level) {
    if (f == kNoPitch) {
      f = res[level];
    } else if (std::fabs(res[level] - 2.0f * f) <= kOctaveAgreement) {
      f = res[level];
    }
  }
  return f == kNoPitch ? kNoPitch : f / 2.0f;
}

void SourceSeparation::estimatePitch(CycleTemplate& t, const SpectrumRecord& spectrum) const {
  if (spectrum.peakBin >= kNoPitchBin || spectrum.peakBin < 0) {
    t.pitch = t.altPitch = t.longPitch[0] = t.longPitch[1] = kNoPitch;
    return;
  }
  float lo = 0.0f, hi = 0.0f;
  // lo and hi come back as the main range actually searched, in main bins. They bound the long
  // estimates, whose bins are half main bins at 8 kHz.
  t.altPitch = pitchFromPeaks(spectrum.mainPeaks, spectrum.binAmplitude, kMainStep, kLowestPitch,
                              kHighestPitch, 2 * spectrum.peakBin, lo, hi);
  for (int32_t k = 0; k < 2; ++k) {
    const LongSpectrum& longSpectrum = spectrum.longSpectrum[k];
    if (spectrum.longReused[k]) {
      // A reused long spectrum keeps t's earlier pitch, cleared if it falls outside that range.
      if (t.longPitch[k] != kNoPitch && !withinRange(t.longPitch[k], lo, hi)) t.longPitch[k] = kNoPitch;
    } else if (longSpectrum.valid) {
      float unusedLo, unusedHi;
      t.longPitch[k] = pitchFromPeaks(longSpectrum.peaks, longSpectrum.amplitude, kLongStep, lo, hi,
                                      longSpectrum.peakBin, unusedLo, unusedHi);
    } else {
      t.longPitch[k] = kNoPitch;
    }
  }

  const float a = tolerance::kAgreement;
  // Long spectrum 1 is taken over 0 when both agree with the main estimate. Without a main
  // estimate, the two long ones must agree and give their mean; any other case has no pitch.
  if (t.altPitch != kNoPitch && std::fabs(t.longPitch[1] - t.altPitch) <= a) {
    t.pitch = t.longPitch[1];
  } else if (t.altPitch != kNoPitch && std::fabs(t.longPitch[0] - t.altPitch) <= a) {
    t.pitch = t.longPitch[0];
  } else if (t.altPitch == kNoPitch && t.longPitch[0] != kNoPitch &&
             std::fabs(t.longPitch[0] - t.longPitch[1]) <= a) {
    t.pitch = (t.longPitch[0] + t.longPitch[1]) / 2.0f;
  } else {
    t.pitch = kNoPitch;
  }
}
