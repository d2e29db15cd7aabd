// The gain mask: after each decision the per-bin mask moves towards the gains that bring the
// entry's harmonics to the chosen speaker template's levels (or, without a template, towards the
// running minimum spectrum); bins between harmonics come down to a noise floor, the mask's floor
// falls while the speaker is recognised, and an interfering voice's estimated spectrum can be
// taken out. Each looked-up entry keeps a snapshot of the mask for the application.
#include <algorithm>
#include <cmath>

#include "engine/separation/source_separation.h"
#include "engine/core/2_rings/positive_mod.h"
#include "engine/core/number_formats.h"

namespace {

constexpr int32_t kMaskedHarmonic = 204;   // Q10: weaker harmonics do not steer the mask
constexpr int32_t kActivePeak = 204;       // Q10: level of a peak that takes part in the
                                           // interference estimate
constexpr float kAllowance = 51.0f;        // Q10 of the peak a raised bin may reach
constexpr float kNoiseCeiling = 204.0f;    // Q10 of the peak the noise floor may reach
constexpr float kFloorRise = 0.3f;         // the floor's rise while the speaker is not recognised
constexpr float kFloorStep = 0.01f;        // per entry
constexpr float kRelax = 0.01f;            // share of the floor an undecided entry moves by
constexpr int32_t kNoiseEntries = 5;       // entries j .. j-4 of the noise floor and interference
constexpr int32_t kNoDecision = -3999;     // decision values below it chose no template
constexpr float kNeighbourReach = 0.3f;    // a neighbouring harmonic's gain may serve within this
constexpr float kRaisedBin = 1.3f;         // a bin this far above its harmonic is not raised
constexpr float kInterferenceCap = 0.2f;   // share of the peak magnitude
constexpr float kCorrelated = 0.3f;

float magnitudeOrTiny(float m) { return std::max(m, 0.001f); }

}  // namespace

float SourceSeparation::limitGain(float x, float m, float c) const {
  float y = std::max(x, gainFloor);
  if (y > maxGain) y = std::min(y, std::max(c / magnitudeOrTiny(m), maxGain));
  return y;
}

void SourceSeparation::updateGainMask(bool ready, int32_t j) {
  AnalysisEntry& e = analysisRing[j];
  const int32_t s = 64 * rateSlot();
  const float* mag = e.spectrum.magnitude;
  const float pk = mag[e.spectrum.peakBin] / static_cast<float>(kQ10One);

  // Harmonics that moved by one bin take their gain along.
  if (e.valid && e.stageDone[0] && e.shiftMarksPresent) {
    for (int32_t b = 0; b <= s - 2; ++b) {
      if (e.shiftMarks[b] != -1) continue;
      gainMask[b] = gainMask[b + 1];
      interferenceMask[b] = interferenceMask[b + 1];
    }
    for (int32_t b = s - 1; b >= 1; --b) {
      if (e.shiftMarks[b] != 1) continue;
      gainMask[b] = gainMask[b - 1];
      interferenceMask[b] = interferenceMask[b - 1];
    }
  }
  for (int32_t b = 0; b < s; ++b) gainMask[b] = limitGain(gainMask[b], mag[b], kAllowance * pk);

  if (!ready) {
    for (int32_t b = 0; b < s; ++b) gainMask[b] = kRelax * gainFloor + (1.0f - kRelax) * gainMask[b];
  } else {
    auto entryBack = [&](int32_t i) -> const AnalysisEntry& {
      return analysisRing[positiveMod(j - i, kAnalysisEntries)];
    };
    bool noiseKnown = true;
    for (int32_t i = 0; i < kNoiseEntries; ++i) {
      const AnalysisEntry& x = entryBack(i);
      noiseKnown = noiseKnown && x.valid && x.stageDone[0] && x.cycleTemplate.built;
    }
    float noiseFloor[kMainBins] = {};
    int32_t meanMatch = 0;
    if (noiseKnown) {
      for (int32_t b = 1; b <= s - 2; ++b) {
        float sum = 0.0f;
        for (int32_t i = 0; i < kNoiseEntries; ++i) {
          const float* t = entryBack(i).decision.targetMagnitude;
          sum += t[b - 1] + t[b] + t[b + 1];
        }
        noiseFloor[b] = sum / 15.0f;
      }
      noiseFloor[0] = noiseFloor[1];
      noiseFloor[s - 1] = noiseFloor[s - 2];
      for (int32_t i = 0; i < kNoiseEntries; ++i) meanMatch += entryBack(i).matchPercent;
      meanMatch /= kNoiseEntries;
    }

    // The floor rises towards baseFloor + 0.3 while the speaker is not recognised.
    const float hi = baseFloor + kFloorRise;
    const float target = hi + (baseFloor - hi) * static_cast<float>(meanMatch) / 100.0f;
    gainFloor = target <= gainFloor ? std::max(gainFloor - kFloorStep, target)
                                    : std::min(gainFloor + kFloorStep, target);

    DecisionRecord& d = e.decision;
    computeDecisionGains(d.gains, j, d);
    const float* g = d.gains;
    const bool noTemplate = d.decisionValue < kNoDecision;
    const CycleTemplate& t = e.cycleTemplate;
    const int32_t mh = std::min<int32_t>(maxMatchHarmonics, t.harmonicCount[rateSlot()]);
    int32_t p = -1;
    for (int32_t k = 1; k <= mh; ++k) {
      if (t.amplitude[k] <= kMaskedHarmonic) continue;
      const int32_t b = e.harmonicBin[k];
      if (noTemplate) {
        gainMask[b] = maskNewWeight * g[b] + maskOldWeight * gainMask[b];
      } else if (gainMask[b] < g[b] || gainMask[b] > 1.1f) {
        gainMask[b] = 0.3f * g[b] + 0.7f * gainMask[b];
      } else {
        gainMask[b] = 0.2f * g[b] + 0.8f * gainMask[b];
      }
      for (int32_t x = p + 1; x < b; ++x) gainMask[x] = betweenHarmonicGain(j, noiseKnown, g, noiseFloor, x);
      p = std::max(p, b);
    }
    for (int32_t x = p + 1; x < s; ++x) gainMask[x] = betweenHarmonicGain(j, noiseKnown, g, noiseFloor, x);
    suppressInterference(j);
  }
  for (int32_t b = 0; b < s; ++b) e.maskSnapshot[b] = gainMask[b];
}

float SourceSeparation::betweenHarmonicGain(int32_t j, bool noiseKnown, const float* gains,
                                            const float* noiseFloor, int32_t x) const {
  if (!noiseKnown) return maskNewWeight * gains[x] + maskOldWeight * gainMask[x];
  const SpectrumRecord& spectrum = analysisRing[j].spectrum;
  const float pk = spectrum.magnitude[spectrum.peakBin] / static_cast<float>(kQ10One);
  const float m = spectrum.magnitude[x];
  const float t = std::min(noiseFloor[x], kNoiseCeiling * pk);
  return limitGain(t / magnitudeOrTiny(m), m, 0.0f);
}

void SourceSeparation::computeDecisionGains(float* gains, int32_t j, DecisionRecord& d) const {
  const AnalysisEntry& e = analysisRing[j];
  const int32_t rf = rateSlot();
  const int32_t s = 64 * rf;
  const float* mag = e.spectrum.magnitude;
  const float c = kAllowance * mag[e.spectrum.peakBin] / static_cast<float>(kQ10One);

  if (d.decisionValue == kNoTemplate) {
    for (int32_t b = 0; b < s; ++b) {
      gains[b] = limitGain(d.targetMagnitude[b] / magnitudeOrTiny(mag[b]), mag[b], c);
    }
    return;
  }

  const int16_t* bins = e.harmonicBin;
  const int32_t n = d.harmonicCount[rf];
  auto levelGain = [&](int32_t k, int32_t b) {
    return static_cast<float>(d.amplitude[k]) * d.scale / magnitudeOrTiny(mag[b]);
  };
  // Bin x takes the gain of harmonic bin h, not raised above the harmonic's output level.
  auto follow = [&](int32_t x, int32_t h) {
    gains[x] = mag[x] > kRaisedBin * mag[h] ? gains[h] * mag[h] / mag[x] : gains[h];
    gains[x] = limitGain(gains[x], mag[x], c);
  };
  int32_t p = -1;
  for (int32_t k = 0; k <= n; ++k) {
    const int32_t b = bins[k];
    float g = levelGain(k, b);
    // A neighbouring template harmonic within 10 % may serve when it needs less change.
    auto tryNeighbour = [&](int32_t i) {
      const float other = levelGain(i, b);
      if (std::fabs(other - 1.0f) < std::fabs(g - 1.0f) && std::fabs(other - 1.0f) < kNeighbourReach) {
        g = other;
      }
    };
    const int32_t below = static_cast<int32_t>(0.9f * static_cast<float>(b));
    const int32_t above = static_cast<int32_t>(1.1f * static_cast<float>(b));
    if (k - 1 > 0 && bins[k - 1] > below) {
      tryNeighbour(k - 1);
      if (k - 2 > 0 && bins[k - 2] > below) tryNeighbour(k - 2);
    }
    if (k + 1 <= n && bins[k + 1] < above) {
      tryNeighbour(k + 1);
      if (k + 2 <= n && bins[k + 2] < above) tryNeighbour(k + 2);
    }
    gains[b] = limitGain(g, mag[b], c);

    // Bins between the previous harmonic and this one follow the nearer side of the valley.
    if (p >= 0 && p + 1 < b) {
      int32_t v = p + 1;
      for (int32_t x = p + 2; x < b; ++x) {
        if (mag[x] < mag[v]) v = x;
      }
      int32_t split = v;
      if (mag[p] <= mag[v] || mag[b] <= mag[v]) split = mag[b] > mag[p] ? p : b - 1;
      for (int32_t x = p + 1; x <= split; ++x) follow(x, p);
      for (int32_t x = split + 1; x < b; ++x) follow(x, b);
    }
    p = std::max(p, b);
  }
  for (int32_t x = std::max(p + 1, 1); x < s; ++x) gains[x] = limitGain(gains[x - 1], mag[x], c);
  for (int32_t b = 0; b < s; ++b) d.targetMagnitude[b] = gains[b] * magnitudeOrTiny(mag[b]);
}

void SourceSeparation::suppressInterference(int32_t j) {
  if (interferenceStep != 1) return;
  const AnalysisEntry* entries[kNoiseEntries];
  for (int32_t i = 0; i < kNoiseEntries; ++i) {
    const AnalysisEntry& x = analysisRing[positiveMod(j - i, kAnalysisEntries)];
    if (!(x.valid && x.stageDone[0] && x.cycleTemplate.built)) return;
    entries[i] = &x;
  }
  const AnalysisEntry& e = *entries[0];
  const int32_t s = 64 * rateSlot();
  const float* mag = e.spectrum.magnitude;
  const float cap = kInterferenceCap * mag[e.spectrum.peakBin];
  const bool rising = e.cycleTemplate.peakToPeak >= entries[4]->cycleTemplate.peakToPeak * 120 / 100;
  const float decay = rising ? 0.8f : 0.95f;
  for (int32_t b = 0; b < s; ++b) interferenceMask[b] = std::min(interferenceMask[b] * decay, cap);

  auto active = [&](int32_t x) {
    for (const AnalysisEntry* a : entries) {
      const int16_t* amp = a->spectrum.binAmplitude;
      if (amp[x - 1] < kActivePeak && amp[x] < kActivePeak && amp[x + 1] < kActivePeak) return false;
    }
    return true;
  };
  // Per entry the largest magnitude around x, with their mean and deviation.
  struct Levels {
    float v[kNoiseEntries];
    float mean;
    float deviation;
  };
  auto levelsAround = [&](int32_t x) {
    Levels l{};
    for (int32_t i = 0; i < kNoiseEntries; ++i) {
      const float* m = entries[i]->spectrum.magnitude;
      l.v[i] = std::max({m[x - 1], m[x], m[x + 1]});
      l.mean += l.v[i];
    }
    l.mean /= static_cast<float>(kNoiseEntries);
    float sum = 0.0f;
    for (float v : l.v) sum += (v - l.mean) * (v - l.mean);
    l.deviation = std::sqrt(sum / static_cast<float>(kNoiseEntries));
    return l;
  };

  // A suppressed peak whose level moves together with another peak's lends that peak the part of
  // its level it explains.
  const PeakLists& peaks = e.spectrum.mainPeaks;
  const int32_t count = peaks.count[1];
  for (int32_t px = 0; px < count; ++px) {
    const int32_t x = peaks.position[1][px] >> 1;
    if (x <= 0 || x >= s - 1 || gainMask[x] > 0.5f || !active(x)) continue;
    const Levels a = levelsAround(x);
    for (int32_t py = 0; py < count; ++py) {
      const int32_t y = peaks.position[1][py] >> 1;
      if (y == x || y <= 0 || y >= s - 1 || !active(y)) continue;
      const Levels b = levelsAround(y);
      if (a.deviation <= 0.0f || b.deviation <= 0.0f) continue;  // no correlation to form
      float sum = 0.0f;
      for (int32_t i = 0; i < kNoiseEntries; ++i) sum += (a.v[i] - a.mean) * (b.v[i] - b.mean);
      const float r = sum / (a.deviation * static_cast<float>(kNoiseEntries) * b.deviation);
      if (!(r > kCorrelated)) continue;
      float estimate = (1.0f - gainMask[x]) * r * b.deviation * a.v[0] / std::max(a.deviation, 0.01f);
      estimate = std::min({estimate, cap, b.v[0]});
      interferenceMask[y] = std::max(interferenceMask[y], estimate);
    }
  }

  for (int32_t b = 1; b <= s - 2; ++b) {
    if (e.spectrum.binAmplitude[b] < kActivePeak) continue;
    const float i = std::max({interferenceMask[b - 1], interferenceMask[b], interferenceMask[b + 1]});
    float g = (mag[b] - i) / std::max(mag[b], 1.0f);
    g = std::min(std::max(g, gainFloor), maxGain);
    if (g < gainMask[b]) gainMask[b] = 0.3f * g + 0.7f * gainMask[b];
  }
}
