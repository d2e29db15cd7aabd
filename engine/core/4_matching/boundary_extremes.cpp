// The turning point across the boundary of the earlier and the later span belongs to neither
// span's list: it is found with the extremum finder's join, given its window ticks, and must have
// a partner of its direction at the compared place on the other side.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "waveform_comparison.h"

using comparison::levelOf;
using comparison::spanOf;

namespace {

// Values that X[0] can hold: kNotComputed means the boundary ticks are still to be found, and
// kSkip means there is nothing to test.
constexpr int32_t kNotComputed = ComparisonScratch::kNotComputed;
constexpr int32_t kSkip = ComparisonScratch::kSkip;

// The level of the other span to join with: from the reference level up while the next level's
// threshold stays within the reference's.
const ExtremeLevel& joinLevel(const ComparisonElement& element, int32_t k, int32_t from,
                              int32_t threshold) {
  // The walk stops at the top level or before the first level whose threshold exceeds the
  // reference's. The result is never below `from`.
  int32_t level = from;
  while (level < comparison::kTopLevel && levelOf(element, k, level + 1).threshold <= threshold) {
    ++level;
  }
  return levelOf(element, k, level);
}

}  // namespace

// X4 moves back from its start toward X2 until it lies th from X1 on the far side; X3 moves on
// from its start toward X1 until it lies th from X2. An unset start gives the "none" end.
void VerbSegmentation::settleBoundaryTicks(int32_t X[4], bool up, int32_t th) {
  SampleRing& samples = *pContext->pSampleRing;
  // Sample values of X1 and X2, the turning point and the one before it, which the two searches
  // are bounded against.
  const int32_t s1 = samples.getSample(X[0]);
  const int32_t s2 = samples.getSample(X[1]);
  // s1 - s4 >= th is s4 <= s1 - th, and so on; the bounds stay far inside the 32-bit range.
  constexpr int32_t kBelowAll = INT32_MIN / 2;
  constexpr int32_t kAboveAll = INT32_MAX / 2;
  using Within = SampleRing::Within;
  // An unset X4 starts one tick before X2; an unset X3 starts one tick after X1.
  if (X[3] == kNotSet) X[3] = X[1] - 1;
  X[3] = samples.findDownWithin(X[3], X[1], up ? Within{kBelowAll, s1 - th} : Within{s1 + th, kAboveAll});
  if (X[2] == kNotSet) X[2] = X[0] + 1;
  X[2] = samples.findUpWithin(X[2], X[0], up ? Within{s2 + th, kAboveAll} : Within{kBelowAll, s2 - th});
}

bool VerbSegmentation::checkBoundaryExtremeUp(const ComparisonElement& S, int32_t kS,
                                              const ComparisonElement& R, int32_t kR, int32_t iS,
                                              int32_t iR, int32_t d, int32_t T, int32_t tol,
                                              int32_t X[4], int32_t& m) {
  // A boundary already found to have nothing to test passes every later length.
  if (X[0] == kSkip) return true;
  SampleRing& samples = *pContext->pSampleRing;
  bool up = false;
  bool counts = false;
  // A stored X is reused with its direction read back from the samples. Only this path can add to
  // m, and only when X2 is at or after T.
  if (X[0] != kNotComputed) {
    up = samples.getSample(X[0]) > samples.getSample(X[1]);
    counts = X[1] >= T;
  } else {
    const ExtremeLevel& LR = levelOf(R, kR, iR);
    const ExtremeLevel& LS = joinLevel(S, kS, iR, LR.threshold);
    // Both the joined extremes and the swing test use the larger of the two levels' thresholds.
    const int32_t th = std::max(LR.threshold, LS.threshold);
    int32_t ticks[3];
    uint8_t types[3];
    int32_t kinds[3];
    // joinAcross gives three ticks. The first one at or after T is the boundary turning point; the
    // check going down needs one after T.
    ExtremeFinder::joinAcross(LS, LR, ticks, types, kinds, th);
    int32_t i = 0;
    while (i < 3 && ticks[i] < T) ++i;
    // Without a joined extreme from T on, or a turning point before it, there is nothing to test.
    if (i == 3 || (i == 0 && LS.sCount < 2)) {
      X[0] = kSkip;
      return true;
    }
    X[0] = ticks[i];
    // The tick before X1 is the previous joined tick or, when X1 is the first, the search level's
    // second to last extreme.
    X[1] = i > 0 ? ticks[i - 1] : LS.toidx[LS.sCount - 2];
    // A swing between X1 and X2 smaller than th is no turning point. X[0] is set to kSkip, so the
    // next calls return at once.
    if (std::abs(samples.getSample(X[0]) - samples.getSample(X[1])) < th) {
      X[0] = kSkip;
      return true;
    }
    up = types[i] != 0;
    // X4 starts at the reference's second window end when X1 is that extreme, otherwise at T - 1.
    // X3 starts after X2, or at the last search extreme's window start.
    X[3] = LR.sCount >= 2 && X[0] == LR.toidx[1] ? LR.lthresh[1] : T - 1;
    X[2] = i > 0 ? X[1] + 1 : LS.fthresh[LS.sCount - 1];
    settleBoundaryTicks(X, up, th);
  }
  // A freshly computed boundary never counts toward m, even when its windows match.
  const bool result = checkBoundaryWindowsUp(spanOf(S, kS), iS, iR, d, T, tol, up, X);
  if (result && counts) ++m;
  return result;
}

bool VerbSegmentation::checkBoundaryExtremeDown(const ComparisonElement& R, int32_t kR,
                                                const ComparisonElement& S, int32_t kS,
                                                int32_t iR, int32_t iS, int32_t d, int32_t T,
                                                int32_t tol, int32_t X[4], int32_t& m) {
  if (X[0] == kSkip) return true;
  SampleRing& samples = *pContext->pSampleRing;
  bool up = false;
  bool counts = false;
  if (X[0] != kNotComputed) {
    up = samples.getSample(X[0]) > samples.getSample(X[1]);
    counts = X[0] <= T;
  } else {
    const ExtremeLevel& LA = levelOf(R, kR, iR);
    const ExtremeLevel& LB = joinLevel(S, kS, iR, LA.threshold);
    const int32_t th = std::max(LA.threshold, LB.threshold);
    int32_t ticks[3];
    uint8_t types[3];
    int32_t kinds[3];
    ExtremeFinder::joinAcross(LA, LB, ticks, types, kinds, th);
    int32_t i = 0;
    while (i < 3 && ticks[i] <= T) ++i;
    if (i == 3 || (i == 0 && LA.sCount < 2)) {
      X[0] = kSkip;
      return true;
    }
    X[0] = ticks[i];
    X[1] = i > 0 ? ticks[i - 1] : LA.toidx[LA.sCount - 2];
    if (std::abs(samples.getSample(X[0]) - samples.getSample(X[1])) < th) {
      X[0] = kSkip;
      return true;
    }
    up = types[i] != 0;
    X[2] = i == 0 ? LA.fthresh[LA.sCount - 1] : T + 1;
    X[3] = LB.sCount >= 2 && X[0] == LB.toidx[1] ? LB.lthresh[1] : X[0] - 1;
    settleBoundaryTicks(X, up, th);
  }
  const bool result = checkBoundaryWindowsDown(spanOf(S, kS), iR, iS, d, T, tol, up, X);
  if (result && counts) ++m;
  return result;
}

bool VerbSegmentation::checkBoundaryWindowsUp(const CycleRecord& span, int32_t iS, int32_t iR,
                                              int32_t d, int32_t T, int32_t tol, bool up,
                                              const int32_t X[4]) {
  // The shift d - T moves the boundary ticks onto the compared place. Going up, d = T - L, so
  // every tick moves back by L.
  const int32_t shift = d - T;
  const int32_t x1 = X[0] + shift, x2 = X[1] + shift, x3 = X[2] + shift, x4 = X[3] + shift;
  const ExtremeLevel& B = span.pExtremes[iS];
  // The window half-width grows with the level gap plus tol, and is at least 3. For example, iS =
  // 5, iR = 3 and tol = 2 give 4.
  const int32_t w = std::max(iS - iR + tol, 3);
  const int32_t start = span.StartIndex;
  bool ran = false;
  int32_t k = 1;
  // The X1 window is tested only when X2 lies within the span. It scans forward for an extreme of
  // direction `up` whose window meets X2..X3, give or take w.
  if (x2 - tol >= start) {
    ran = true;
    while (k < B.sCount && !(B.isMaximum(k) == up && B.fthresh[k] <= x3 + w &&
                             (x2 - w <= B.fthresh[k] || x3 - w <= B.toidx[k]))) {
      ++k;
    }
    if (k >= B.sCount) return false;
  }
  // The X4 window scan resumes at the k the X1 scan stopped at, so its partner is never earlier
  // than X1's.
  if (x4 - tol >= start) {
    ran = true;
    while (k < B.sCount && !(B.isMaximum(k) == up && x4 - w <= B.lthresh[k] &&
                             (B.lthresh[k] < x1 + w || B.toidx[k - 1] <= x4 + w))) {
      ++k;
    }
    if (k >= B.sCount) return false;
  }
  // With neither window inside the span, a start X3 before T + tol passes. Otherwise some level
  // from iS to iR must have its first turning point near x3 in a compatible direction. Levels
  // without extremes are skipped, and if all are empty the check fails.
  if (ran || X[2] - tol < T) return true;
  for (int32_t level = iS; level <= iR; ++level) {
    const ExtremeLevel& L = span.pExtremes[level];
    if (L.sCount < 1) continue;
    const bool startsUp = L.startingup != 0;
    if ((x3 - tol <= L.toidx[0] && startsUp != up) || (x3 + tol >= L.toidx[0] && startsUp == up)) {
      return true;
    }
  }
  return false;
}

bool VerbSegmentation::checkBoundaryWindowsDown(const CycleRecord& span, int32_t iR, int32_t iS,
                                                int32_t d, int32_t T, int32_t tol, bool up,
                                                const int32_t X[4]) {
  const int32_t shift = d - T;
  const int32_t x1 = X[0] + shift, x2 = X[1] + shift, x3 = X[2] + shift, x4 = X[3] + shift;
  const ExtremeLevel& B = span.pExtremes[iS];
  const int32_t w = std::max(iS - iR + tol, 3);
  const int32_t end = span.EndIndex;
  bool ran = false;
  // Going down, the scans run backward from the last extreme: first the X1 window at the span's
  // end, then the X3 window from where that one stopped.
  int32_t k = B.sCount - 1;
  if (x1 + tol <= end) {
    ran = true;
    while (k >= 1 && !(B.isMaximum(k) == up && x4 - w <= B.lthresh[k] &&
                       (x1 + w > B.lthresh[k] || x4 + w >= B.toidx[k - 1]))) {
      --k;
    }
    if (k < 1) return false;
  }
  if (x3 + tol <= end) {
    ran = true;
    while (k >= 1 && !(B.isMaximum(k) == up && B.fthresh[k] <= x3 + w &&
                       (x2 - w < B.fthresh[k] || x3 - w <= B.toidx[k]))) {
      --k;
    }
    if (k < 1) return false;
  }
  // This mirrors going up: X4 after T - tol passes, or else some level's last turning point near
  // x4 must agree in direction.
  if (ran || X[3] + tol > T) return true;
  for (int32_t level = iS; level <= iR; ++level) {
    const ExtremeLevel& L = span.pExtremes[level];
    if (L.sCount < 1) continue;
    const int32_t last = L.sCount - 1;
    const bool lastUp = L.isMaximum(last);
    if ((x4 + tol >= L.toidx[last] && lastUp != up) || (x4 - tol <= L.toidx[last] && lastUp == up)) {
      return true;
    }
  }
  return false;
}
