// Pitch continuity of completed analysis entries and robust statistics of pitch histograms.
// Histogram bins 1..8 count pitches (main bins) rounded to the nearest integer.
#include <algorithm>
#include <cmath>

#include "engine/separation/source_separation.h"
#include "engine/core/2_rings/positive_mod.h"

namespace {

constexpr int32_t kNeighbourScan = 5;        // entries visited on each side
constexpr float kNeighbourAgreement = 3.0f;  // main bins
constexpr float kSidesAgreement = 10.0f;
constexpr int32_t kPitchBins = 8;
constexpr int32_t kFewestPitches = 5;
constexpr int32_t kMaxRemovalPasses = 10;
constexpr int32_t kMaxSplitDepth = 8;

// Rounds halves up: 4.5 goes to bin 5, and 4.49 to bin 4.
int32_t nearestBin(float pitch) { return static_cast<int32_t>(std::floor(pitch + 0.5f)); }

int32_t clampBin(int32_t k) { return k < 1 ? 1 : (k > kPitchBins ? kPitchBins : k); }

// Two agreeing pitches among up to five entries in one direction; kNoPitch when none.
float sideReference(const AnalysisEntry* ring, int32_t from, int32_t step, int32_t newest) {
  float reference = kNoPitch;
  int32_t agreements = 0;
  // A usable pitch within kNeighbourAgreement of the reference counts as agreeing; any other
  // replaces the reference and restarts the count at one. So 5, 1.5, 5 gives no reference, and 5,
  // 5 gives the first 5.
  for (int32_t i = 1; i <= kNeighbourScan; ++i) {
    const int32_t at = positiveMod(from + step * i, kAnalysisEntries);
    const AnalysisEntry& e = ring[at];
    const float q = e.cycleTemplate.pitch;
    if (e.valid && e.stageDone[0] && q != kNoPitch) {
      if (reference != kNoPitch && std::fabs(q - reference) <= kNeighbourAgreement) {
        if (++agreements >= 2) break;
      } else {
        reference = q;
        agreements = 1;
      }
    }
    // Forward scans stop after the newest entry, so older ring slots past it are never read;
    // backward scans wrap through the ring.
    if (step > 0 && at == newest) break;
  }
  return agreements >= 2 ? reference : kNoPitch;
}

void statistics(const int32_t* h, float& mean, float& deviation, int32_t depth) {
  mean = kNoPitch;
  deviation = 0.0f;
  int32_t total = 0;
  for (int32_t k = 1; k <= kPitchBins; ++k) total += h[k];
  // Bin 0 is ignored; fewer than five counted pitches leave mean at kNoPitch and deviation at 0.
  if (total < kFewestPitches) return;

  int32_t w[kPitchBins + 1];
  for (int32_t k = 0; k <= kPitchBins; ++k) w[k] = h[k];
  int32_t n = total;
  int32_t removed = 0;
  float mu = 0.0f;
  auto remove = [&](int32_t k) {
    n -= w[k];
    removed += w[k];
    w[k] = 0;
  };
  bool removedSome = true;
  // Each pass works against the mean of what is left, until a pass removes nothing, nothing is
  // left, or ten passes are done.
  for (int32_t pass = 0; pass < kMaxRemovalPasses && removedSome && n > 0; ++pass) {
    const int32_t before = removed;
    float sum = 0.0f;
    for (int32_t k = 1; k <= kPitchBins; ++k) sum += static_cast<float>(k) * static_cast<float>(w[k]);
    mu = sum / static_cast<float>(n);
    // Octave up: a bin nearer to its half than to the mean.
    const int32_t upFrom = clampBin(static_cast<int32_t>(2.0f * mu - tolerance::kOctaveWindow));
    const int32_t upTo = clampBin(static_cast<int32_t>(2.0f * mu + tolerance::kAgreement));
    for (int32_t k = upFrom; k <= upTo; ++k) {
      if (w[k] == 0) continue;
      const int32_t j = std::max(1, static_cast<int32_t>(std::floor(static_cast<float>(k) / 2.0f + 0.5f)));
      // Removes bins from 4 up whose half is at least as near the mean. With 20 at 4 and 3 at 8,
      // the mean is 104/23 ≈ 4.52: 8 lies 3.48 from it, but its half 4 only 0.52, so 8 goes.
      if (k - j > 1 && std::fabs(static_cast<float>(k) - mu) >= std::fabs(static_cast<float>(j) - mu)) remove(k);
    }
    // Octave down: a bin whose double is nearer to the mean.
    const int32_t downFrom = clampBin(static_cast<int32_t>(mu / 2.0f - tolerance::kAgreement));
    const int32_t downTo = clampBin(static_cast<int32_t>(mu / 2.0f + tolerance::kOctaveWindow));
    for (int32_t k = downFrom; k <= downTo; ++k) {
      if (w[k] == 0) continue;
      // Ties are removed too: the test case with 5 at 3 and 5 at 6 (mean 4.5) loses both bins in
      // one pass.
      if (std::fabs(static_cast<float>(k) - mu) >= std::fabs(static_cast<float>(2 * k) - mu)) remove(k);
    }
    removedSome = removed > before;
  }
  // If half or more of the counted pitches were removed as octave errors, there is no result.
  if (removed >= total / 2) return;

  const float halfWidth = 2.0f * tolerance::kAgreement;
  const int32_t lo = static_cast<int32_t>(std::fmax(mu - halfWidth, 1.0f));
  const int32_t hi = static_cast<int32_t>(std::fmin(mu + halfWidth, 8.0f));
  float s = 0.0f;
  int32_t c = 0;
  for (int32_t k = lo; k <= hi; ++k) {
    s += static_cast<float>(k) * static_cast<float>(w[k]);
    c += w[k];
  }
  // Over half of all pitches must fall in the window. For example, 10 at 4 and 10 at 5 give m =
  // 4.5, variance (10 * 0.25 + 10 * 0.25) / 20 = 0.25 and deviation 0.5, which is kept as it is no
  // more than c / 2.
  if (c > total / 2) {
    const float m = s / static_cast<float>(c);
    float v = 0.0f;
    for (int32_t k = lo; k <= hi; ++k) {
      const float d = static_cast<float>(k) - m;
      v += d * d * static_cast<float>(w[k]);
    }
    v /= static_cast<float>(c);
    const float d = std::sqrt(v);
    if (d <= static_cast<float>(c / 2)) {
      mean = m;
      deviation = std::fmax(d, tolerance::kSmallestDeviation);
    }
    return;
  }
  // With between a fifth and a half of the pitches in the window, or at eight splits deep, there
  // is no result.
  if (c > total / 5 || depth >= kMaxSplitDepth) return;

  // Two groups: keep the one with at least twice the entries of the other.
  const int32_t r = clampBin(static_cast<int32_t>(mu));
  int32_t below = 0, above = 0;
  for (int32_t k = 1; k <= kPitchBins; ++k) (k <= r ? below : above) += h[k];
  int32_t part[kPitchBins + 1] = {};
  if (below >= 2 * above) {
    for (int32_t k = 1; k <= r; ++k) part[k] = h[k];
    statistics(part, mean, deviation, depth + 1);
  }
  if (above >= 2 * below) {
    for (int32_t k = 0; k <= kPitchBins; ++k) part[k] = k > r ? h[k] : 0;
    statistics(part, mean, deviation, depth + 1);
  }
}

}  // namespace

void SourceSeparation::pitchStatistics(const int32_t* bins, float& mean, float& deviation) {
  statistics(bins, mean, deviation, 0);
}

void SourceSeparation::checkPitchContinuity(int32_t entryIndex) {
  AnalysisEntry& entry = analysisRing[entryIndex];
  float p = entry.cycleTemplate.pitch;
  // The entry's own pitch takes part in neither scan, and the forward scan is skipped for the
  // newest entry.
  const float earlier = sideReference(analysisRing, entryIndex, -1, analysisIndex);
  const float later = entryIndex == analysisIndex
                          ? kNoPitch
                          : sideReference(analysisRing, entryIndex, 1, analysisIndex);
  if (earlier != kNoPitch && later != kNoPitch && std::fabs(earlier - later) <= kSidesAgreement) {
    const float m = (earlier + later) / 2.0f;
    // Both sides must agree within kSidesAgreement. The pitch is then replaced by their mean only
    // if it is missing or more than kNeighbourAgreement away, so 2.0 beside a mean of 5 stays.
    if (p == kNoPitch || std::fabs(p - m) > kNeighbourAgreement) {
      entry.cycleTemplate.pitch = m;
      p = m;
    }
  }

  int32_t* counts = pitchStats.counts;
  const int32_t bin = p == kNoPitch ? 0 : nearestBin(p);
  // Pitches rounding to 0 or above 8 count as analysed but not pitched, and so does a missing one.
  const bool counted = bin >= 1 && bin <= kPitchBins;
  ++counts[PitchHistogram::kAnalysed];
  if (counted) {
    ++counts[PitchHistogram::kPitched];
    ++counts[bin];
  }
  const int32_t reference = referenceAmplitude();
  // Loud means peak-to-peak above half the reference amplitude; without a positive reference,
  // nothing is loud.
  if (reference > 0 && entry.cycleTemplate.peakToPeak > (reference >> 1)) {
    ++counts[PitchHistogram::kLoud];
    if (counted) {
      ++counts[PitchHistogram::kLoudPitched];
      ++counts[PitchHistogram::kLoudBase + bin];
    }
  }
}
