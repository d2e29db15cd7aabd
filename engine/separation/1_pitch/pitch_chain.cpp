#include "engine/separation/1_pitch/pitch_chain.h"

#include <cmath>

#include "engine/separation/source_separation.h"

namespace {

constexpr int32_t kSmallestChainPeak = 341;  // Q10: a third of the strongest
constexpr float kPeakShareUnderLine = 0.85f;

}  // namespace

PitchChainTest::PitchChainTest(const PeakLists& peaks)
    : position_(peaks.position[0]), value_(peaks.value[0]), count_(peaks.count[0]) {
  for (int32_t i = 0; i < count_; ++i) {
    if (strongest_ < 0 || value_[i] > value_[strongest_]) strongest_ = i;
  }
}

bool PitchChainTest::passes(float candidate) {
  const int32_t row = static_cast<int32_t>(4.0f * candidate);
  if (row < 0 || row >= kPitchTableRows) return false;
  if (outcome_[row] == kUntested) outcome_[row] = testRow(row, candidate) ? kPassed : kFailed;
  return outcome_[row] == kPassed;
}

bool PitchChainTest::underLine(float x0, float y0, float x1, float y1) const {
  const float slope = (y1 - y0) / (x1 - x0);
  for (int32_t i = 0; i < listCount_; ++i) {
    const float x = static_cast<float>(position_[list_[i]]);
    if (x <= x0 || x >= x1) continue;
    if (kPeakShareUnderLine * static_cast<float>(value_[list_[i]]) > y0 + slope * (x - x0)) return false;
  }
  return true;
}

bool PitchChainTest::testRow(int32_t row, float x) {
  const float spacing = tolerance::kHigherHarmonic;
  // The loop's first pass picks the strongest peak; its two ways out are taken here, before the
  // list is set up. Most rows end at the table check.
  if (strongest_ < 0 || value_[strongest_] < kSmallestChainPeak) return false;
  if (!ppbPitchVerifiedTable.on(row, position_[strongest_])) return false;
  listCount_ = count_;
  for (int32_t i = 0; i < count_; ++i) {
    list_[i] = i;
    chosen_[i] = false;
  }
  int32_t chosenCount = 0;
  int32_t found = 0;
  while (listCount_ > chosenCount) {
    // The strongest listed peak not chosen yet (the first on ties). On the first pass the list
    // is every peak in order, so that is the one found at construction.
    int32_t at = found == 0 ? strongest_ : -1;
    for (int32_t i = 0; found > 0 && i < listCount_; ++i) {
      if (!chosen_[list_[i]] && (at < 0 || value_[list_[i]] > value_[list_[at]])) at = i;
    }
    if (at < 0) break;
    const int32_t b = list_[at];
    const float pb = static_cast<float>(position_[b]);
    const float vb = static_cast<float>(value_[b]);
    if (value_[b] < kSmallestChainPeak) break;
    ++found;
    if (!ppbPitchVerifiedTable.on(row, position_[b])) return false;

    // Left neighbour: one pitch below, on the row.
    int32_t left = -1;
    for (int32_t i = at - 1; i >= 0; --i) {
      const float pj = static_cast<float>(position_[list_[i]]);
      if (pj < pb - x - spacing) break;
      if (std::fabs(pb - x - pj) <= spacing && ppbPitchVerifiedTable.on(row, position_[list_[i]])) {
        left = i;
        break;
      }
    }
    float lx = 0.0f, ly = 0.0f;
    if (left < 0) {
      if (std::fabs(pb - x) > spacing) return false;
    } else {
      lx = static_cast<float>(position_[list_[left]]);
      ly = static_cast<float>(value_[list_[left]]);
    }
    if (!(pb > lx && vb > ly) || !underLine(lx, ly, pb, vb)) return false;

    // Right neighbour: one pitch above, on the row.
    int32_t right = -1;
    for (int32_t i = at + 1; i < listCount_; ++i) {
      const float pj = static_cast<float>(position_[list_[i]]);
      if (pj > pb + x + spacing) break;
      if (std::fabs(pj - pb - x) <= spacing && ppbPitchVerifiedTable.on(row, position_[list_[i]])) {
        right = i;
        break;
      }
    }
    if (right < 0) return false;
    const float rx = static_cast<float>(position_[list_[right]]);
    const float ry = static_cast<float>(value_[list_[right]]);
    if (!(ry < vb) || !underLine(pb, vb, rx, ry)) return false;

    // The neighbours are chosen; everything between them leaves the list. Without a left
    // neighbour everything below the right one leaves.
    const int32_t neighbours[2] = {left >= 0 ? list_[left] : -1, list_[right]};
    for (int32_t n : neighbours) {
      if (n >= 0 && !chosen_[n]) {
        chosen_[n] = true;
        ++chosenCount;
      }
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < listCount_; ++i) {
      if (i > left && i < right) {
        if (chosen_[list_[i]]) --chosenCount;
        continue;
      }
      list_[kept++] = list_[i];
    }
    listCount_ = kept;
  }
  return found >= 2;
}
