// Application of the gain mask to the spectrum the noise suppression filters: the window's entry
// gives the gains (its snapshot), every spectral peak of the entry is made to carry one gain over
// its whole lobe, and the part of the spectrum above the separation's band is removed.
#include <algorithm>
#include <cmath>

#include "engine/separation/source_separation.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/positive_mod.h"

namespace {

constexpr int32_t kStrongBin = 204;       // Q10: peaks and bins this strong take part
constexpr int32_t kJoiningBin = 102;      // Q10: a bin joins a region over no weaker valley
constexpr int32_t kRegionWidth = 20;      // bins: regions widen, merge and gather up to this
constexpr float kFlankRise = 1.15f;       // a flank may rise by this share of the centre

struct Region {
  int32_t left;
  int32_t centre;
  int32_t right;
};

}  // namespace

void SourceSeparation::applyGains(float* spectrum, int32_t n, int32_t endTime) {
  if (!isModelReady() || pContext->bRegistering) return;

  // The window's entry: the newest looked-up entry ending at endTime.
  const AnalysisEntry* found = nullptr;
  for (int32_t i = 0; i < kAnalysisEntries; ++i) {
    const AnalysisEntry& x = analysisRing[positiveMod(analysisIndex - kLookupDelay - i, kAnalysisEntries)];
    if (!x.valid || x.cycleTemplate.position < endTime) break;
    if (x.cycleTemplate.position == endTime) {
      found = &x;
      break;
    }
  }
  if (found == nullptr) return;
  const AnalysisEntry& e = *found;

  // Bins of the separation's band that the spectrum holds (a short history holds fewer); the
  // widening sees the bins beyond as silent.
  const int32_t band = 64 * rateSlot();
  const int32_t s = std::min(band, n / 2);
  if (s < 2) return;
  float mag[kMainBins] = {};
  float gains[kMainBins];
  mag[0] = std::fabs(spectrum[0]);
  for (int32_t k = 1; k < s; ++k) {
    mag[k] = std::sqrt(spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1]);
  }

  const bool lookedUp = e.valid && e.stageDone[0] && e.stageDone[1] && e.stageDone[2];
  const float* source = lookedUp ? e.maskSnapshot : gainMask;
  for (int32_t k = 0; k < band; ++k) gains[k] = std::min(std::max(source[k], gainFloor), maxGain);
  if (e.valid && e.stageDone[0]) widenPeakGains(e, mag, gains);

  gains[0] = gains[1];
  spectrum[0] *= gains[0];
  for (int32_t k = 1; k < s; ++k) {
    spectrum[2 * k] *= gains[k];
    spectrum[2 * k + 1] *= gains[k];
  }
  for (int32_t i = 2 * s; i < n; ++i) spectrum[i] = 0.0f;
}

void SourceSeparation::widenPeakGains(const AnalysisEntry& e, const float* mag, float* gains) const {
  const int32_t s = 64 * rateSlot();
  const int16_t* amp = e.spectrum.binAmplitude;
  const PeakLists& peaks = e.spectrum.mainPeaks;
  Region regions[kMaxPeaks];
  int32_t count = 0;

  // Regions from the level-1 peaks: a peak, or a strict maximum beside it, with its two flanks.
  for (int32_t i = 0; i < peaks.count[1]; ++i) {
    const int32_t x = peaks.position[1][i] >> 1;
    if (x <= 0 || x >= s - 1 || amp[x] < kStrongBin) continue;
    if (mag[x] > mag[x - 1] && mag[x] > mag[x + 1]) {
      regions[count++] = {x - 1, x, x + 1};
    } else if (x >= 2 && mag[x - 1] > mag[x - 2] && mag[x - 1] > mag[x] && mag[x - 1] > mag[x + 1]) {
      if (count == 0 || regions[count - 1].centre < x - 1) {
        gains[x - 1] = gains[x];
        regions[count++] = {x - 2, x - 1, x + 1};
      }
    } else if (x <= s - 3 && mag[x + 1] > mag[x + 2] && mag[x + 1] > mag[x] && mag[x + 1] > mag[x - 1]) {
      gains[x + 1] = gains[x];
      regions[count++] = {x - 1, x + 1, x + 2};
    }
  }

  // Neighbouring regions of similar height over a shallow valley become one.
  auto remove = [&](int32_t at) {
    std::copy(regions + at + 1, regions + count, regions + at);
    --count;
  };
  for (int32_t i = 0; i + 1 < count;) {
    Region& a = regions[i];
    Region& b = regions[i + 1];
    // A region that starts before the previous one ends leaves no valley between them.
    if (b.right - a.left > kRegionWidth || b.left < a.right) {
      ++i;
      continue;
    }
    float valley = mag[a.right];
    for (int32_t x = a.right + 1; x <= b.left; ++x) valley = std::min(valley, mag[x]);
    const float ca = mag[a.centre];
    const float cb = mag[b.centre];
    if (cb > ca && ca > cb / 2 && valley > ca / 2) {
      b.left = a.left;
      remove(i);
    } else if (cb < ca && ca / 2 < cb && cb / 2 < valley) {
      a.right = b.right;
      remove(i + 1);
    } else {
      ++i;
    }
  }

  // Each region widens along its falling flanks, over small bumps, up to about 20 bins.
  for (int32_t i = 0; i < count; ++i) {
    Region& r = regions[i];
    const float allowed = kFlankRise * mag[r.centre];
    const bool first = i == 0;
    const bool last = i == count - 1;
    while (r.right - r.left < kRegionWidth) {
      int32_t& left = r.left;
      int32_t& right = r.right;
      if (left >= 1 && mag[left - 1] < mag[left]) {
        left -= 1;
      } else if (right < s - 1 && mag[right + 1] < mag[right]) {
        right += 1;
      } else if (left >= 2 && mag[left - 2] < mag[left] && amp[left] >= kStrongBin &&
                 mag[left - 1] - mag[left] < allowed && (first || left - 2 >= regions[i - 1].right)) {
        left -= 2;
      } else if (right < s - 2 && mag[right + 2] < mag[right] && amp[right] >= kStrongBin &&
                 mag[right + 1] - mag[right] < allowed && (last || right + 2 <= regions[i + 1].left)) {
        right += 2;
      } else if (left > 2 && mag[left - 3] < mag[left] && amp[left] >= kStrongBin &&
                 std::max(mag[left - 1], mag[left - 2]) - mag[left] < allowed &&
                 (first || left - 3 >= regions[i - 1].right)) {
        left -= 3;
      } else if (right < s - 3 && mag[right + 3] < mag[right] && amp[right] >= kStrongBin &&
                 std::max(mag[right + 1], mag[right + 2]) - mag[right] < allowed &&
                 (last || right + 3 <= regions[i + 1].left)) {
        right += 3;
      } else {
        break;
      }
    }
  }

  // Strong bins between regions join the neighbour they are connected to without a deep valley.
  auto smallest = [&](int32_t from, int32_t to) {
    int32_t v = amp[from];
    for (int32_t x = from + 1; x <= to; ++x) v = std::min<int32_t>(v, amp[x]);
    return v;
  };
  auto fromLeft = [&](int32_t i, int32_t x) {
    if (i < 0 || x - regions[i].left > kRegionWidth || regions[i].centre > x - 1) return -1;
    return smallest(regions[i].centre, x - 1);
  };
  for (int32_t i = 0; i <= count; ++i) {
    const int32_t from = i == 0 ? 0 : regions[i - 1].right + 1;
    for (int32_t x = from; x < (i < count ? regions[i].left : s); ++x) {
      if (amp[x] < kStrongBin) continue;
      const int32_t lmin = fromLeft(i - 1, x);
      if (i == count) {
        if (lmin > kJoiningBin) regions[i - 1].right = x;
        continue;
      }
      const int32_t rmin =
          regions[i].right - x <= kRegionWidth ? smallest(x + 1, regions[i].centre) : -1;
      if (lmin > std::max(rmin, kJoiningBin)) {
        regions[i - 1].right = x;
      } else if (rmin > std::max(lmin, kJoiningBin)) {
        regions[i].left = x;
      }
    }
  }
  if (count > 0 && regions[0].left == 1) regions[0].left = 0;

  // One gain over each region: the centre's, never raising the edges.
  for (int32_t i = 0; i < count; ++i) {
    const Region& r = regions[i];
    const float g = gains[r.centre];
    gains[r.left] = std::min(gains[r.left], g);
    gains[r.right] = std::min(gains[r.right], g);
    for (int32_t x = r.left + 1; x < r.right; ++x) gains[x] = g;
  }
  gains[0] = gains[1];
}
