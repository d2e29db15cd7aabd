// The per-cycle run-time step: each new cycle's four-cycle window is analysed into the analysis
// ring, and the entry three back, whose neighbours on both sides are then known, is looked up,
// decided and given its gain-mask update. Also the marking of harmonics that moved by one bin and
// the match-quality figure.
#include <algorithm>
#include <cstdlib>

#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/5_spectral/noise_estimate.h"
#include "engine/core/2_rings/positive_mod.h"

namespace {

// Both the search for the oldest usable cycle (three back) and the check that the window spans
// exactly four cycles use this count.
constexpr int32_t kWindowCycles = 4;
constexpr int32_t kShiftedHarmonic = 204;  // Q10: harmonics this strong are followed
// getMatchQuality gives no figure until more than this many loud entries have been counted.
constexpr int32_t kFewestLoudEntries = 100;

// Wraps at the ring's start: entry 0's predecessor is entry kAnalysisEntries - 1.
int32_t previousEntry(int32_t j) { return positiveMod(j - 1, kAnalysisEntries); }

}  // namespace

void SourceSeparation::processCycle(int32_t cycle, NoiseEstimate& noise) {
  const ChannelContext& c = *pContext;
  if (!isModelReady() && !c.bRegistering) return;
  adaptParameters(noise.iNoiseLevel);

  const CycleRing& cycles = *c.pCycleRing;
  // If the last four cycles are not all usable, no entry is written for this cycle.
  const int32_t oldest = cycles.oldestUsableCycle(cycle, kWindowCycles - 1);
  if (cycles.distance(oldest, cycle) != kWindowCycles) return;
  const int32_t start = cycles.absoluteTime(oldest) - (CycleRing::kCycleTicks - 1);
  const int32_t end = cycles.absoluteTime(cycle);
  // A window ending no later than the last one is skipped, so each window enters the ring once.
  if (end <= lastCycleTime) return;
  lastCycleTime = end;

  const int32_t p = cycles.peakToPeak(cycle, kWindowCycles);
  // The slot is reused, so its stage flags are cleared before the new window is written into it.
  analysisIndex = (analysisIndex + 1) % kAnalysisEntries;
  AnalysisEntry& e = analysisRing[analysisIndex];
  e.valid = 1;
  e.stageDone[0] = e.stageDone[1] = e.stageDone[2] = 0;
  e.cycleTemplate.peakToPeak = p;
  e.cycleTemplate.position = end;
  e.cycleTemplate.key = -1;
  e.startTime = start;

  // Quiet windows skip analysis and get a spectrum with all its energy in bin 0. For example, a
  // reference of 1000 and a quietFactor of 0.1 give 100, so a peak-to-peak of 80 counts as quiet.
  const int32_t quiet = static_cast<int32_t>(static_cast<float>(referenceAmplitude()) * quietFactor);
  if (p < quiet) {
    e.spectrum.magnitude[0] = 1.0f;
    for (int32_t b = 1; b < 64 * rateSlot(); ++b) e.spectrum.magnitude[b] = 0.0f;
  } else {
    analyseWindow(analysisIndex, start, end, noise);
  }

  const int32_t j = positiveMod(analysisIndex - kLookupDelay, kAnalysisEntries);
  AnalysisEntry& entry = analysisRing[j];
  // The previous entry's decision is copied before the stage check, so an entry that is skipped
  // still carries the last decision.
  entry.decision = analysisRing[previousEntry(j)].decision;
  if (!entry.valid || !entry.stageDone[0] || !entry.stageDone[1]) return;
  entry.stageDone[2] = 1;
  checkPitchContinuity(j);
  lookupTemplates(j);
  // While registering, only the lookup runs: there is no decision and no gain-mask update.
  if (c.bRegistering) return;

  markPeakShifts(j);
  const bool ready = entry.valid && entry.stageDone[0] && entry.cycleTemplate.built;
  if (ready) {
    const int32_t d = decide(j);
    const int32_t a = referenceAmplitude();
    // Only entries louder than half the reference count. With a reference of 1000, a peak-to-peak
    // of 501 counts. An entry counts as matched when decide found any template.
    if (a > 0 && entry.cycleTemplate.peakToPeak > (a >> 1)) {
      ++loudEntryCount;
      if (d > kNoTemplate) ++matchedEntryCount;
    }
  }
  // Runs even when the entry is not ready, with ready false.
  updateGainMask(ready, j);
}

void SourceSeparation::markPeakShifts(int32_t j) {
  AnalysisEntry& e = analysisRing[j];
  const int32_t bins = 64 * rateSlot();
  e.shiftMarksPresent = 0;
  // Every mark is cleared first, so no mark from the slot's earlier use survives an early return.
  for (int32_t b = 0; b < bins; ++b) e.shiftMarks[b] = 0;
  const AnalysisEntry& q = analysisRing[previousEntry(j)];
  auto analysed = [](const AnalysisEntry& x) {
    return x.valid && x.stageDone[0] && x.cycleTemplate.built;
  };
  if (!analysed(q) || !analysed(e)) return;

  const int32_t rf = rateSlot();
  const int32_t qCount = q.cycleTemplate.harmonicCount[rf];
  for (int32_t k = 1; k <= e.cycleTemplate.harmonicCount[rf]; ++k) {
    const int32_t b = e.harmonicBin[k];
    // A bin already marked as a neighbour of an earlier harmonic is not examined again.
    if (e.shiftMarks[b] != 0 || e.cycleTemplate.amplitude[k] < kShiftedHarmonic) continue;
    // The nearest harmonic of the previous entry (the stronger one on equal distance).
    int32_t best = 1;
    int32_t bestDistance = std::abs(q.harmonicBin[1] - b);
    for (int32_t m = 2; m <= qCount; ++m) {
      const int32_t d = std::abs(q.harmonicBin[m] - b);
      // The search stops at the first harmonic farther away than the best so far. On an equal
      // distance the stronger one is kept.
      if (d > bestDistance) break;
      if (d < bestDistance || q.cycleTemplate.amplitude[m] > q.cycleTemplate.amplitude[best]) {
        best = m;
        bestDistance = d;
      }
    }
    const int32_t from = q.harmonicBin[best];
    // Only a move of exactly one bin counts, from a previous harmonic above 204, and only when the
    // gain at the old bin exceeds the gain at the new one.
    if (bestDistance != 1 || q.cycleTemplate.amplitude[best] <= kShiftedHarmonic ||
        !(gainMask[b] < gainMask[from])) {
      continue;
    }
    // -1 means the harmonic came down from the bin above, +1 that it came up from below. The mark
    // covers bins b - 1 to b + 1.
    const int16_t mark = from == b + 1 ? -1 : 1;
    for (int32_t x = b - 1; x <= b + 1; ++x) {
      if (x < 0 || x >= bins) continue;
      // At the band's edge one neighbour is left unmarked. With 64 bins, a harmonic that moved
      // down to bin 62 marks only bins 61 and 62.
      if (mark < 0 && x == b + 1 && b >= bins - 2) continue;
      if (mark > 0 && x == b - 1 && b <= 1) continue;
      e.shiftMarks[x] = mark;
    }
    e.shiftMarksPresent = 1;
  }
}

int32_t SourceSeparation::getMatchQuality() const {
  const int32_t* loud = &pitchStats.counts[PitchHistogram::kLoudBase];
  float m = kNoPitch, s = 0.0f;
  pitchStatistics(loud, m, s);
  const float upper = pModel->pitchBounds[4];
  const float lower = pModel->pitchBounds[5];
  // Returns -1 while registering, when there are no pitch statistics or no spread, when the
  // model's range is empty, and when there are 100 or fewer loud entries.
  if (pContext->bRegistering || m == kNoPitch || s <= 0.0f || upper - lower <= 0.0f ||
      loudEntryCount <= kFewestLoudEntries) {
    return -1;
  }
  // Averages two percentages: how much of mean +-1 sd lies inside the model's range, and matched
  // entries over loud ones. Example: m = 5, s = 1 and range 3..5.5 give an overlap of 1.5 and p1 =
  // 75. With 60 of 120 entries matched, p2 = 50, so the result is 62.
  const float hi = m + s;
  const float lo = m - s;
  const float overlap = std::max(std::min(hi, upper) - std::max(lo, lower), 0.0f);
  const int32_t p1 = static_cast<int32_t>(overlap * 100.0f / (hi - lo));
  const int32_t p2 = matchedEntryCount * 100 / loudEntryCount;
  return (p1 + p2) / 2;
}
