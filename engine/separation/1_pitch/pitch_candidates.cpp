// The order in which pitch candidates (half main bins, quarter steps) are tried for one peak level.
#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/core/1_entry/channel_context.h"

namespace {

constexpr int32_t kClasses = 6;          // how many peak pairs lie one distance apart, up to 5
constexpr int32_t kMaxListedCandidates = 15;
constexpr int32_t kMaxDistance = 64;     // range ends are at most 16 half bins

// hi, then for d = hi - 1 down to lo: d + 0.75, d + 0.5, d + 0.25 and d.
int32_t quarterSteps(int32_t lo, int32_t hi, float* out) {
  int32_t n = 0;
  out[n++] = static_cast<float>(hi);
  for (int32_t d = hi - 1; d >= lo && n + 4 <= kMaxPitchCandidates; --d) {
    const float f = static_cast<float>(d);
    out[n++] = f + 0.75f;
    out[n++] = f + 0.5f;
    out[n++] = f + 0.25f;
    out[n++] = f;
  }
  return n;
}

}  // namespace

int32_t SourceSeparation::listPitchCandidates(const PeakLists& peaks, int32_t level, int32_t lo,
                                              int32_t hi, float* candidates) const {
  const ChannelContext& c = *pContext;
  if (hi <= lo + 3) return quarterSteps(lo, hi, candidates);
  if (c.iSbtLevel > 0 && (!c.bRegistering || calibrated)) {
    const int32_t ceiling = pModel->pitchCeiling;
    const int32_t top = 2 * ceiling < hi ? 2 * ceiling : hi;
    const int32_t fifth = 2 * ceiling / 5;
    const int32_t bottom = fifth > lo ? fifth : lo;
    return quarterSteps(bottom, top, candidates);
  }

  // Classes by how many pairs of the level's peaks lie d apart.
  const int32_t count = peaks.count[level];
  const int16_t* p = peaks.position[level];
  int32_t pairs[kMaxDistance + 1] = {};
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t j = i + 1; j < count; ++j) {
      const int32_t d = p[j] - p[i];
      if (d > hi) break;
      if (d >= lo && d <= kMaxDistance) ++pairs[d];
    }
  }
  auto classOf = [&](int32_t d) {
    const int32_t n = d >= 0 && d <= kMaxDistance ? pairs[d] : 0;
    return n < kClasses - 1 ? n : kClasses - 1;
  };
  float lists[kClasses][kMaxPitchCandidates];
  int32_t sizes[kClasses] = {};
  auto add = [&](int32_t cls, float x) {
    if (sizes[cls] < kMaxPitchCandidates) lists[cls][sizes[cls]++] = x;
  };
  add(classOf(hi), static_cast<float>(hi));
  for (int32_t d = hi - 1; d >= lo; --d) {
    const float f = static_cast<float>(d);
    add(classOf(d + 1), f + 0.75f);
    add((classOf(d + 1) + classOf(d)) / 2, f + 0.5f);
    add(classOf(d), f + 0.25f);
    add(classOf(d), f);
  }
  int32_t n = 0;
  for (int32_t cls = kClasses - 1; cls >= 0; --cls) {
    for (int32_t i = 0; i < sizes[cls] && n < kMaxListedCandidates; ++i) candidates[n++] = lists[cls][i];
  }
  return n;
}
