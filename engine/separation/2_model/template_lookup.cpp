// Template lookup: the analysed window's pitch is chosen and its spectrum described as the
// amplitudes of that pitch's harmonics, on a warped frequency axis on which harmonic h of every
// pitch sits at h times the pitch ceiling, anchored at the spectrum's real peaks.
#include <algorithm>
#include <cmath>

#include "engine/separation/nearest_integer.h"
#include "engine/separation/source_separation.h"
#include "engine/separation/2_model/template_warp.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/positive_mod.h"

namespace {

// With s = 64 * rf bins and 320 * rf cells, the warp has five cells per spectrum bin on average.
constexpr int32_t kWarpPerSlot = 320;       // warp cells per rate-factor slot
constexpr float kHighestCeilingRatio = 4.95f;
constexpr float kLowestCeilingRatio = 1.05f;
constexpr float kMeanPitchKeep = 0.95f;     // smoothing of the default pitch
constexpr int32_t kAnchorReach = 3;         // bins between a peak and its harmonic's bin
constexpr int32_t kPeakRise = 102;          // Q10 a bin may stand above its harmonics
constexpr float kAltPitchPeakBins = 3.5f;

int32_t nearest(float x) { return nearestInteger(x); }

}  // namespace

// A pitch must lie in the model's bounds 5..4, widened by the margins. The ceiling must also be
// 1.05 to 4.95 times the pitch. With ceiling 9, that second test allows pitches from about 1.82 to
// 8.57.
bool SourceSeparation::isPitchPlausible(float p) const {
  const float upper = pModel->pitchBounds[4];
  const float lower = pModel->pitchBounds[5];
  const float r = static_cast<float>(pModel->pitchCeiling) / p;
  return p <= upper + pitchMarginHigh && p >= lower - pitchMarginLow &&
         r <= kHighestCeilingRatio && r >= kLowestCeilingRatio;
}

// The pitch is chosen in this order: the entry's own, else that of entry +1 or +2, else a smoothed
// default. The main template is then built from it. Alternative pitches for the secondary template
// are only tried with all four neighbours analysed, an SBT level of 1 or more, and no
// registration. The first alternative that survives the peak check is kept.
void SourceSeparation::lookupTemplates(int32_t j) {
  const ChannelContext& c = *pContext;
  AnalysisEntry& e = analysisRing[j];
  CycleTemplate& t = e.cycleTemplate;
  CycleTemplate& second = e.secondaryTemplate;
  t.built = t.usable = t.pitchFromSignal = 0;
  second.built = second.usable = second.pitchFromSignal = 0;
  // During registration before calibration, both templates stay unbuilt.
  if (c.bRegistering && !calibrated) return;

  auto entryAt = [&](int32_t offset) -> AnalysisEntry& {
    return analysisRing[positiveMod(j + offset, kAnalysisEntries)];
  };
  auto analysed = [](const AnalysisEntry& x) { return x.valid && x.stageDone[0]; };
  // Without all four neighbours analysed, the template is built but not made usable or keyed.
  const bool neighbours =
      analysed(entryAt(-2)) && analysed(entryAt(2)) && analysed(entryAt(-1)) && analysed(entryAt(1));

  float p = t.pitch;
  if (p == kNoPitch) {
    for (int32_t offset : {1, 2}) {
      const AnalysisEntry& x = entryAt(offset);
      if (analysed(x) && x.cycleTemplate.pitch != kNoPitch) {
        p = x.cycleTemplate.pitch;
        break;
      }
    }
  }
  if (p != kNoPitch && !isPitchPlausible(p)) p = kNoPitch;
  const float ceiling = static_cast<float>(pModel->pitchCeiling);
  if (p == kNoPitch) {
    p = (pModel->pitchBounds[0] + pModel->pitchBounds[1]) / 2.0f;
    // With bounds 3 and 5 the default is 4; with a smoothed pitch of 6 it becomes 0.95 * 6 + 0.05
    // * 4 = 5.9.
    if (smoothedPitch != kNoPitch) p = kMeanPitchKeep * smoothedPitch + (1.0f - kMeanPitchKeep) * p;
    const float r = ceiling / p;
    if (r > kHighestCeilingRatio) {
      p = ceiling / kHighestCeilingRatio;
    } else if (r < kLowestCeilingRatio) {
      p = ceiling / kLowestCeilingRatio;
    }
  } else {
    t.pitchFromSignal = 1;
  }
  // Every chosen pitch updates the smoothing, whether it came from the signal or from the default.
  smoothedPitch = p;

  buildTemplate(t, e.harmonicBin, j, p, neighbours);
  if (!neighbours || c.iSbtLevel < 1 || c.bRegistering) return;

  // An alternative is skipped once one secondary is usable. With needsStep, it must also differ
  // from p by more than the step tolerance.
  auto tryAlternative = [&](float q, bool needsStep) {
    if (second.usable) return;
    if (needsStep && !(std::fabs(q - p) > tolerance::kPitchStepTolerance)) return;
    if (!isPitchPlausible(q)) return;
    buildTemplate(second, e.secondaryHarmonicBin, j, q, true);
    if (!checkTemplatePeaks(second, e.secondaryHarmonicBin, j)) second.built = second.usable = 0;
  };
  if (t.altPitch != kNoPitch) tryAlternative(t.altPitch, true);
  const AnalysisEntry& before = entryAt(-1);
  if (analysed(before) && before.cycleTemplate.built &&
      before.decision.decisionValue > -4000 && before.cycleTemplate.templatePitch != kNoPitch) {
    tryAlternative(before.cycleTemplate.templatePitch, true);
  }
  // When the spectrum peak lies beyond 3.5 times a low pitch, the pitch one step higher is tried
  // without the difference test.
  if (p * kAltPitchPeakBins < static_cast<float>(e.spectrum.peakBin) && p < tolerance::kPitchStepLimit) {
    tryAlternative(p + tolerance::kPitchStepTolerance, false);
  }
  if (registeredMeanPitch != kNoPitch) tryAlternative(registeredMeanPitch, true);
}

// The anchor list starts as head (cell 0, bin 0), then anchor 1, then the tail (cell cells - 1,
// bin s - 1). Anchors from peaks and local maxima are then linked in, each pinning its bin to a
// harmonic's cell h * ceiling. The warp between anchors then gives the bin of each harmonic.
void SourceSeparation::buildTemplate(CycleTemplate& record, int16_t* bins, int32_t j, float p,
                                     bool neighbours) {
  const ChannelContext& c = *pContext;
  const AnalysisEntry& e = analysisRing[j];
  const int32_t rf = rateSlot();
  const int32_t s = 64 * rf;
  const int32_t cells = kWarpPerSlot * rf;
  const int32_t ceiling = pModel->pitchCeiling;
  record.built = 1;
  record.templatePitch = p;
  const float r = static_cast<float>(ceiling) / p;
  const float inverse = p / static_cast<float>(ceiling);

  Anchors anchors;
  // With rf = 1, s = 64, ceiling 9 and p = 3: r = 3 and stretched = 189. The straight line from
  // the head then maps harmonic h's cell 9h to bin 3h, which is h times the pitch.
  const int32_t stretched = static_cast<int32_t>(static_cast<float>(s - 1) * r);
  anchors.place(0, 0, 0, 1);
  anchors.place(1, stretched < cells - 2 ? stretched : cells - 2, s - 1, 2);
  anchors.place(2, cells - 1, s - 1, -1);
  anchors.count = 3;
  // For example, 319 / 9 = 35 harmonics fit in 320 cells.
  const int32_t hMax = (cells - 1) / ceiling;

  // x = bin / p is the bin's harmonic number. The nearest harmonic is used when its expected bin h
  // * p lies within 2 bins and the insertion is accepted. Otherwise the neighbour on x's side is
  // tried. With p = 3 and bin 10: x is about 3.33, so harmonic 3 (expected bin 9) is tried first,
  // then harmonic 4 (bin 12).
  auto addHarmonicAnchor = [&](int32_t bin) {
    if (anchors.hasBin(bin)) return;
    const float x = static_cast<float>(bin) * r / static_cast<float>(ceiling);
    const int32_t h = std::clamp(nearest(x), 1, hMax);
    if (std::abs(nearest(static_cast<float>(h * ceiling) * inverse) - bin) < kAnchorReach &&
        anchors.insert(bin, h * ceiling)) {
      return;
    }
    if (std::abs(nearest(static_cast<float>(h * ceiling) * inverse) - bin) < kAnchorReach) {
      const int32_t other = std::clamp(x <= static_cast<float>(h) ? h - 1 : h + 1, 1, hMax);
      if (std::abs(nearest(static_cast<float>(other * ceiling) * inverse) - bin) < kAnchorReach) {
        anchors.insert(bin, other * ceiling);
      }
    }
  };
  const PeakLists& peaks = e.spectrum.mainPeaks;
  for (int32_t level = kPeakLevels - 1; level >= 0; --level) {
    // Stronger peak levels come first, so they claim their bins before weaker ones. Positions are
    // halved to main bins.
    for (int32_t k = 0; k < peaks.count[level]; ++k) addHarmonicAnchor(peaks.position[level][k] >> 1);
  }
  const float* m = e.spectrum.magnitude;
  for (int32_t b = 1; b <= s - 2; ++b) {
    if (m[b - 1] < m[b] && m[b] > m[b + 1]) addHarmonicAnchor(b);
  }

  WarpWalk warp(anchors, cells, s - 1);
  record.harmonicCount[0] = 0;
  int32_t h = 0;
  // Harmonic numbers continue across slots: slot f adds harmonics whose cell is below 320 * f and
  // whose bin is below 64 * f. The count records the last harmonic stored. A harmonic that breaks
  // a slot is retried in the next one, because h is not advanced.
  for (int32_t f = 1; f <= rf; ++f) {
    record.harmonicCount[f] = record.harmonicCount[f - 1];
    const int32_t top = 64 * f < kMaxHarmonics ? 64 * f : kMaxHarmonics;
    while (h < top) {
      const int32_t a = ceiling * h;
      if (a >= kWarpPerSlot * f) break;
      const int32_t bin = warp.at(a);
      if (bin >= 64 * f) break;
      bins[h] = static_cast<int16_t>(bin);
      record.amplitude[h] = e.spectrum.binAmplitude[bin];
      record.harmonicCount[f] = static_cast<int16_t>(h);
      ++h;
      if (bin == 64 * f - 1) break;
    }
  }
  for (int32_t f = rf + 1; f < kRateSlots; ++f) record.harmonicCount[f] = record.harmonicCount[rf];
  if (!neighbours) return;

  record.usable = 1;
  const int32_t n = record.harmonicCount[rf];
  int32_t strongest = 0;
  // The strongest harmonic is the first one reaching Q10 one, or 0 when none does; such a template
  // is rejected during registration.
  for (int32_t k = 1; k <= n; ++k) {
    if (record.amplitude[k] >= kQ10One) {
      strongest = k;
      break;
    }
  }
  record.strongestHarmonic = static_cast<int16_t>(strongest);
  if (strongest == 0 && c.bRegistering) {
    record.usable = 0;
    return;
  }
  // The second harmonic is searched at least three above the strongest, or below it when there is
  // no room above.
  int32_t lo = strongest + 3;
  int32_t hi = n;
  if (lo > hi) {
    lo = 1;
    hi = strongest - 1;
  }
  int32_t secondHarmonic = lo;
  for (int32_t k = lo + 1; k <= hi; ++k) {
    if (record.amplitude[k] > record.amplitude[secondHarmonic]) secondHarmonic = k;
  }
  record.secondHarmonic = static_cast<int16_t>(secondHarmonic);
  int32_t key = -1;
  // A single wanted key gives the template's own key and fills its sort values.
  computeKeys(0, record, nullptr, 1, &key, true);
  record.key = key;
}

// Passes only when some harmonic reaches Q10 one. Also, no bin strictly between consecutive
// harmonic bins may rise more than kPeakRise above the larger of those two harmonics' amplitudes.
bool SourceSeparation::checkTemplatePeaks(const CycleTemplate& record, const int16_t* bins,
                                          int32_t j) const {
  const int16_t* amplitude = analysisRing[j].spectrum.binAmplitude;
  bool reaches = false;
  int32_t previous = 0;
  for (int32_t h = 1; h <= record.harmonicCount[rateSlot()]; ++h) {
    const int32_t m = std::max(record.amplitude[h - 1], record.amplitude[h]);
    if (m >= kQ10One) reaches = true;
    for (int32_t x = previous + 1; x < bins[h]; ++x) {
      if (amplitude[x] > m + kPeakRise) return false;
    }
    previous = bins[h];
  }
  return reaches;
}
