// Template decision: which of the registered speaker's templates an analysed window's spectrum can
// contain. A speaker template fits when each of its harmonics lies under the window's harmonic,
// widened by a tolerance; among fitting templates the nearest wins. In full mode the window's
// alternative-pitch template and a second-voice hypothesis (one dominant harmonic belongs to
// another talker) compete with the own-pitch one.
#include <algorithm>
#include <cstdlib>

#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/core/number_formats.h"

namespace {

// Also the ceiling from which harmonicDistance's search starts.
constexpr int32_t kFar = 999999999;           // distance of a hypothesis without a template
constexpr int32_t kCountedHarmonic = 102;     // Q10: weaker harmonics cost nothing
constexpr int32_t kSecondVoiceRaise = 204;    // Q10 lift of every harmonic but the dominant one
constexpr int32_t kSameHarmonic = 102;        // Q10: the dominant harmonic must match this closely
constexpr float kNearbyBelow = 0.9f;          // neighbouring harmonics within 10 % in frequency
constexpr float kNearbyAbove = 1.1f;
constexpr float kAlternativeCost = 0.1f;      // share of the total an alternative pitch pays
constexpr int32_t kMaxListedCandidates = 8;

int32_t harmonics(const CycleTemplate& t, int32_t rf) { return t.harmonicCount[rf]; }

// The fields from the flag `built` onward.
void copyFromBuilt(CycleTemplate& to, const CycleTemplate& from) {
  // The entry's own pitches, peak-to-peak, position and long pitches are saved, the whole template
  // is overwritten, and those fields are then put back.
  const float pitch = to.pitch, altPitch = to.altPitch;
  const int32_t peakToPeak = to.peakToPeak, position = to.position;
  const float longPitch0 = to.longPitch[0], longPitch1 = to.longPitch[1];
  to = from;
  to.pitch = pitch;
  to.altPitch = altPitch;
  to.peakToPeak = peakToPeak;
  to.position = position;
  to.longPitch[0] = longPitch0;
  to.longPitch[1] = longPitch1;
}

// (total - distance) * 100 / total, at least 0.
int32_t explainedPercent(int32_t total, int32_t distance) {
  // Integer division. The total must be nonzero, which is why decide starts it at 1. Example:
  // total 1001 and distance 300 give 70.
  return std::max((total - distance) * 100 / total, 0);
}

}  // namespace

// Returns kDecisionOwnPitch, kDecisionSecondVoice, kDecisionAltPitch or kNoTemplate, and fills the
// entry's decision record and matchPercent. Without a usable own template nothing is tried and the
// result is kNoTemplate.
int32_t SourceSeparation::decide(int32_t j) {
  AnalysisEntry& e = analysisRing[j];
  CycleTemplate& r = e.cycleTemplate;
  CycleTemplate& r2 = e.secondaryTemplate;
  DecisionRecord& decision = e.decision;
  const int32_t rf = rateSlot();
  const int32_t n = harmonics(r, rf);

  int32_t value = kNoTemplate;
  int32_t chosen = -1;
  // Magnitude per Q10 unit at the spectrum's peak bin. takeTemplate raises it to at least 0.01.
  const float scale = e.spectrum.magnitude[e.spectrum.peakBin] / static_cast<float>(kQ10One);
  e.matchPercent = 0;

  // A copy of the record with every harmonic raised by the bias.
  auto biased = [&](const CycleTemplate& from) {
    CycleTemplate c = from;
    for (int32_t k = 1; k <= harmonics(from, rf); ++k) {
      c.amplitude[k] = static_cast<int16_t>(std::min(c.amplitude[k] + amplitudeBias, kQ10One));
    }
    // The key is computed again from the raised amplitudes.
    computeKeys(0, c, nullptr, 1, &c.key, false);
    return c;
  };

  if (r.usable) {
    const CycleTemplate c = biased(r);
    const int32_t c1 = findCandidates(c, r, e.harmonicBin);
    if (!fullDecision) {
      // In the plain mode, any fitting template counts as a full match.
      e.matchPercent = c1 != -1 ? 100 : 0;
      if (c1 != -1) {
        takeTemplate(c1, c, scale, decision);
        value = kDecisionOwnPitch;
        chosen = c1;
      }
    } else {
      // Only harmonics above 102 count, the same ones templateDistance charges for, so a distance
      // can be set against this total.
      int32_t total = 1;
      for (int32_t k = 1; k <= n; ++k) {
        if (r.amplitude[k] > kCountedHarmonic) total += r.amplitude[k];
      }
      const int32_t d1 = c1 != -1 ? templateDistance(r, e.harmonicBin, c1) : kFar;
      int32_t c2 = -1;
      int32_t d2 = kFar;
      if (r2.usable) {
        const CycleTemplate cc2 = biased(r2);
        c2 = findCandidates(cc2, r2, e.secondaryHarmonicBin);
        // The alternative's distance is capped at the total before it feeds matchPercent.
        if (c2 != -1) d2 = std::min(templateDistance(r2, e.secondaryHarmonicBin, c2), total);
      }
      if (c1 != -1 || c2 != -1) e.matchPercent = explainedPercent(total, std::min(d1, d2));
      // The alternative's surcharge is added only after matchPercent, so it affects the choice and
      // not the figure. Example: a total of 2001 adds 200.
      d2 += static_cast<int32_t>(static_cast<float>(total) * kAlternativeCost);

      // Second voice: one harmonic stands far above the best template; look for a template that
      // holds that harmonic itself, the rest of the spectrum being covered by another voice.
      int32_t c3 = -1;
      int32_t d3 = kFar;
      bool secondOnAlternative = false;
      CycleTemplate c3Record;
      if (secondVoiceSearch == 1 && (c1 != -1 || c2 != -1)) {
        int32_t h = 0;
        // The second voice is built on whichever hypothesis is nearer after the surcharge, and the
        // alternative wins a tie.
        if (c1 == -1 || d2 <= d1) {
          if (c2 != -1 && prepareSecondVoice(c3Record, r2, e.secondaryHarmonicBin, c2, h)) {
            c3 = findSecondVoiceCandidates(c3Record, r2, e.secondaryHarmonicBin, h);
            if (c3 != -1) {
              d3 = std::min(templateDistance(r2, e.secondaryHarmonicBin, c3), total);
              e.matchPercent = std::max(e.matchPercent, (total - d3) * 100 / total);
              d3 += static_cast<int32_t>(static_cast<float>(total) * kAlternativeCost);
              secondOnAlternative = true;
            }
          }
        } else if (prepareSecondVoice(c3Record, r, e.harmonicBin, c1, h)) {
          c3 = findSecondVoiceCandidates(c3Record, r, e.harmonicBin, h);
          if (c3 != -1) {
            // This distance is not capped at the total, so the percentage can come out negative.
            // The clamp below then brings it to 0.
            d3 = templateDistance(r, e.harmonicBin, c3);
            e.matchPercent = std::max(e.matchPercent, (total - d3) * 100 / total);
          }
        }
      }
      e.matchPercent = std::max(e.matchPercent, 0);

      bool adoptAlternative = false;
      // On equal distances the own pitch wins first, then the second voice, then the alternative.
      if (c1 != -1 && d1 <= d3 && d1 <= d2) {
        takeTemplate(c1, r, scale, decision);
        value = kDecisionOwnPitch;
        chosen = c1;
      } else if (c3 != -1 && d3 <= d1 && d3 <= d2) {
        takeTemplate(c3, c3Record, scale, decision);
        value = kDecisionSecondVoice;
        chosen = c3;
        adoptAlternative = secondOnAlternative;
      } else if (c2 != -1 && d2 <= d1 && d2 <= d3) {
        takeTemplate(c2, r2, scale, decision);
        value = kDecisionAltPitch;
        chosen = c2;
        adoptAlternative = true;
      }
      // The alternative's template and harmonic bins replace the entry's own, so later steps on
      // this entry see the adopted pitch, and the smoothed pitch follows it.
      if (adoptAlternative) {
        copyFromBuilt(r, r2);
        std::copy(e.secondaryHarmonicBin, e.secondaryHarmonicBin + kMaxHarmonics, e.harmonicBin);
        smoothedPitch = r2.templatePitch;
      }
    }
  }

  decision.decisionValue = value;
  // Without a template, each bin's target magnitude can only fall, to the current magnitude where
  // that is lower. The template index keeps its earlier value.
  if (value == kNoTemplate) {
    const int32_t bins = 64 * rf;
    for (int32_t b = 0; b < bins; ++b) {
      decision.targetMagnitude[b] = std::min(e.spectrum.magnitude[b], decision.targetMagnitude[b]);
    }
  } else {
    decision.templateIndex = chosen;
  }
  return value;
}

int32_t SourceSeparation::findCandidates(const CycleTemplate& biased, const CycleTemplate& record,
                                         const int16_t* bins) {
  return findSecondVoiceCandidates(biased, record, bins, 0);
}

// With harmonic 0 this is the plain search; with a harmonic h a template must also reproduce h.
int32_t SourceSeparation::findSecondVoiceCandidates(const CycleTemplate& c,
                                                    const CycleTemplate& record,
                                                    const int16_t* bins, int32_t harmonic) {
  // Reset even on the early return, so a failed search leaves an empty list.
  candidateCount = 0;
  if (!c.usable) return -1;
  const int32_t rf = rateSlot();
  const int32_t m = std::min(maxMatchHarmonics, harmonics(c, rf));
  const int16_t* a = c.amplitude;

  // A harmonic at exactly full scale among the first five (of those the record has).
  bool full = false;
  for (int32_t k = 1; k <= std::min(5, harmonics(c, rf)); ++k) full = full || a[k] == kQ10One;
  // With a full-scale harmonic among the first five, the bounds are tighter: the tolerance stays
  // as set and the floor is 102.4. Otherwise the tolerance rises by 0.1 and the floor by 102.4, to
  // 204.8.
  const float tol = full ? matchTolerance : matchTolerance + 0.1f;
  const float floor = full ? 102.4f : 204.8f;

  // Upper bounds; harmonics within 10 % in frequency share their amplitude.
  int32_t upper[kMaxHarmonics] = {};
  // Up to two neighbours on each side that lie within 10 % of harmonic k's bin lift its bound to
  // their amplitude. Example: for k at bin 40 the window is 36..44, so a neighbour at bin 38
  // shares its amplitude.
  for (int32_t k = 1; k <= m; ++k) {
    int32_t u = static_cast<int32_t>(std::max(static_cast<float>(a[k]) * tol, floor));
    const int32_t below = static_cast<int32_t>(kNearbyBelow * static_cast<float>(bins[k]));
    const int32_t above = static_cast<int32_t>(kNearbyAbove * static_cast<float>(bins[k]));
    if (k - 1 >= 1 && bins[k - 1] > below) {
      u = std::max<int32_t>(u, a[k - 1]);
      if (k - 2 >= 1 && bins[k - 2] > below) u = std::max<int32_t>(u, a[k - 2]);
    }
    if (k + 1 <= m && bins[k + 1] < above) {
      u = std::max<int32_t>(u, a[k + 1]);
      if (k + 2 <= m && bins[k + 2] < above) u = std::max<int32_t>(u, a[k + 2]);
    }
    upper[k] = u;
  }

  CycleTemplate keyed = c;
  int32_t keys[kMaxCandidateKeys];
  const int32_t keyCount = computeKeys(0, keyed, bins, kMaxCandidateKeys, keys, false);
  const SeparationModel& model = *pModel;
  for (int32_t i = 0; i < keyCount && candidateCount < maxCandidates; ++i) {
    const int32_t key = keys[i];
    if (key < 0) continue;  // a record without harmonics has no key
    int32_t index;
    // Small keys are looked up in the direct table and larger ones through findKey.
    if (key < kModelKeyValues) {
      index = model.keyLookup[key] == kAbsentKey ? -1 : model.keyLookup[key];
    } else {
      index = findKey(0, key);
    }
    if (index < 0) continue;
    for (int32_t t = model.keyChains[index][rf].head; t != -1; t = model.pTemplates[t].next[rf]) {
      const CycleTemplate& tt = model.pTemplates[t];
      const int32_t mt = std::min(m, harmonics(tt, rf));
      // In the second-voice search a template must contain harmonic h within its compared count,
      // at an amplitude within 102 of the record's.
      if (harmonic > 0 &&
          !(harmonic <= mt && std::abs(a[harmonic] - tt.amplitude[harmonic]) < kSameHarmonic)) {
        continue;
      }
      const int32_t h = tt.secondHarmonic;
      // A quick rejection on the template's stored second harmonic, using the same bound that the
      // full check applies.
      if (h >= 1 && h <= mt && tt.amplitude[h] > upper[h]) continue;
      bool fits = true;
      for (int32_t k = 1; k <= mt && fits; ++k) fits = tt.amplitude[k] <= upper[k];
      if (!fits) continue;
      candidateList[candidateCount++] = t;
      // The list holds at most the smaller of maxCandidates and 8.
      if (candidateCount >= maxCandidates || candidateCount >= kMaxListedCandidates) break;
    }
  }
  if (candidateCount == 0) return -1;
  if (candidateCount == 1) return candidateList[0];
  return bestCandidate(record, bins, candidateCount);
}

bool SourceSeparation::prepareSecondVoice(CycleTemplate& raised, const CycleTemplate& record,
                                          const int16_t*, int32_t t, int32_t& harmonic) {
  const int32_t rf = rateSlot();
  const CycleTemplate& tt = pModel->pTemplates[t];
  const int32_t m = std::min({maxMatchHarmonics, harmonics(tt, rf), harmonics(record, rf)});
  if (m < 1) return false;
  auto excess = [&](int32_t k) { return record.amplitude[k] - tt.amplitude[k]; };
  int32_t h = 1;
  for (int32_t k = 2; k <= m; ++k) {
    // h is the harmonic where the record most exceeds the template. On a tie the lower harmonic is
    // kept.
    if (excess(k) > excess(h)) h = k;
  }
  const int32_t e = excess(h);
  // Accepts an excess above 256, or above 204 that is also more than 80 % of the record's
  // amplitude. Example: an excess of 220 on an amplitude of 250 passes (220 > 200), but on 400 it
  // fails (220 < 320) unless the next test passes.
  bool accept = e > 256 || (e > 204 && static_cast<float>(e) > 0.8f * record.amplitude[h]);
  if (!accept) {
    int32_t neighbour = h > 1 ? std::max(excess(h - 1), -1) : -1;
    if (h < m) neighbour = std::max(neighbour, std::max(excess(h + 1), -1));
    // Otherwise both h and one of its neighbours must exceed the template by more than 170.
    accept = e > 170 && neighbour > 170;
  }
  if (!accept) return false;
  raised = record;
  // Every harmonic except h is raised by 204, capped at full scale. This widens the bounds
  // findSecondVoiceCandidates derives for the other harmonics, while h itself must match within
  // kSameHarmonic.
  for (int32_t k = 1; k <= harmonics(record, rf); ++k) {
    if (k == h) continue;
    raised.amplitude[k] =
        static_cast<int16_t>(std::min(raised.amplitude[k] + kSecondVoiceRaise, kQ10One));
  }
  computeKeys(0, raised, nullptr, 1, &raised.key, false);
  harmonic = h;
  return true;
}

int32_t SourceSeparation::bestCandidate(const CycleTemplate& record, const int16_t* bins,
                                        int32_t count) const {
  int32_t best = candidateList[0];
  int32_t bestDistance = templateDistance(record, bins, best);
  for (int32_t i = 1; i < count; ++i) {
    const int32_t d = templateDistance(record, bins, candidateList[i]);
    // The comparison is strict, so among equal distances the earliest-listed candidate wins.
    if (d < bestDistance) {
      best = candidateList[i];
      bestDistance = d;
    }
  }
  return best;
}

void SourceSeparation::takeTemplate(int32_t t, const CycleTemplate& record, float scale,
                                    DecisionRecord& decision) const {
  const int32_t rf = rateSlot();
  const CycleTemplate& tt = pModel->pTemplates[t];
  // Only the harmonics both have are copied, from harmonic 0 up, and the count is stored for the
  // current rate slot only.
  const int32_t count = std::min(harmonics(record, rf), harmonics(tt, rf));
  decision.harmonicCount[rf] = static_cast<int16_t>(count);
  for (int32_t k = 0; k <= count; ++k) decision.amplitude[k] = tt.amplitude[k];
  decision.scale = std::max(scale, 0.01f);
}

int32_t SourceSeparation::templateDistance(const CycleTemplate& record, const int16_t* bins,
                                           int32_t t) const {
  const int32_t rf = rateSlot();
  const int32_t n = harmonics(record, rf);
  const int32_t common = std::min(n, harmonics(pModel->pTemplates[t], rf));
  int32_t sum = 0;
  // Sums only over the record's harmonics above 102. A harmonic beyond the template's count costs
  // 1.5 times its amplitude, for example 600 for 400.
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t a = record.amplitude[k];
    if (a <= kCountedHarmonic) continue;
    // A harmonic the template lacks costs one and a half times its amplitude.
    sum += k <= common ? harmonicDistance(record, bins, t, common, k) : a + a / 2;
  }
  return sum;
}

int32_t SourceSeparation::harmonicDistance(const CycleTemplate& record, const int16_t* bins,
                                           int32_t t, int32_t common, int32_t k) const {
  const CycleTemplate& tt = pModel->pTemplates[t];
  const int32_t a = record.amplitude[k];
  const float b = static_cast<float>(bins[k]);
  int32_t best = kFar;
  // Compares against the template's harmonics k - 2 to k + 2 whose bins lie strictly between 0.9
  // and 1.1 times bin k, and keeps the smallest shortfall, floored at 0. The loop stops at the
  // first bin at or above the upper limit.
  for (int32_t i = std::max(1, k - 2); i <= std::min(k + 2, common); ++i) {
    if (!(static_cast<float>(bins[i]) > kNearbyBelow * b)) continue;
    if (static_cast<float>(bins[i]) >= kNearbyAbove * b) break;
    best = std::min(best, std::max(a - tt.amplitude[i], 0));
  }
  // Harmonic k is its own neighbour; a harmonic at bin 0 finds none and costs its amplitude.
  best = std::min(best, std::max(a, 0));
  // A surcharge grows with the share of the amplitude left unexplained. Example: a = 500 and best
  // = 420 give a ratio of 0.84 and a share of 0.4, so the result is 420 + 200 = 620.
  const float ratio = static_cast<float>(best) / static_cast<float>(std::max(a, 1));
  float share = 0.0f;
  if (ratio > 0.9f) {
    share = 0.5f;
  } else if (ratio > 0.8f) {
    share = 0.4f;
  } else if (ratio > 0.7f) {
    share = 0.3f;
  } else if (ratio > 0.6f) {
    share = 0.2f;
  } else if (ratio > 0.5f) {
    share = 0.1f;
  }
  return best + static_cast<int32_t>(static_cast<float>(a) * share);
}
