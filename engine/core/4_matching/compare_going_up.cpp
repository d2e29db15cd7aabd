// Waveform comparison going up: the later side (from cycle c on) is the reference, and every
// strong turning point of it must find a partner of its direction L ticks earlier, for each
// candidate length L.
#include <algorithm>
#include <cstdint>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "waveform_comparison.h"

using namespace comparison;

bool VerbSegmentation::compareGoingUp(int32_t c, int32_t& lo, int32_t& hi) {
  const ComparisonElement& S = *pEarlierElement;
  const ComparisonElement& R = *pLaterElement;
  ComparisonScratch& x = comparisonScratch;
  const int32_t T = pContext->pCycleRing->records[c].StartIndex;

  for (int32_t k = 0; k < ComparisonScratch::kSpans; ++k) {
    x.searchLevels[k] = spanOf(S, k).pExtremes;
    x.referenceLevels[k] = spanOf(R, k).pExtremes;
    for (int32_t j = 0; j < ComparisonScratch::kPairs; ++j) {
      x.aiSearchIndex[k][j] = 1;
      x.searchVirtual[k][j] = openingExtreme(levelOf(S, k, kPairs[j].search));
      x.referenceVirtual[k][j] = closingExtreme(levelOf(R, k, kPairs[j].reference));
    }
  }
  prepareDirectionChecks();
  return markLengths(false, T, lo, hi);
}

// When the search side at d moves toward a turning point of a direction that none of the
// reference's levels starts with, the lengths down to T - (that point's window) cannot match.
// Without a jump the answer depends on d only through where d lies against a few window ends;
// quietThrough receives the last d up to which none of them is passed.
bool VerbSegmentation::directionJumpUp(int32_t kS, int32_t kR, int32_t d, int32_t T,
                                       int32_t& length, int32_t* quietThrough) {
  ComparisonScratch& x = comparisonScratch;
  const ExtremeLevel* levels = spanOf(*pEarlierElement, kS).pExtremes;
  int32_t quiet = INT32_MAX;
  for (int32_t j = 0; j < ComparisonScratch::kPairs; ++j) {
    const ExtremeLevel& Q = levels[kPairs[j].reference];
    const ExtremeLevel& A = levels[kPairs[j].search];
    // The first extreme from 1 on whose window reaches d. d only grows during a comparison, so
    // every extreme before the one found for an earlier d is passed already: resume there.
    DirectionLookup& seen = x.directionLookups[kS][j];
    int32_t n = std::max(seen.referenceIndex, 1);
    while (n < Q.sCount && Q.lthresh[n] < d) ++n;
    // Past the last extreme this pair has no candidate for any later d either.
    if (n >= Q.sCount) continue;
    // n stays while d lies within its window; so does everything below that depends on n.
    int32_t stays = Q.lthresh[n];
    // The search level's copy of extreme n - 1, found again only when n moved.
    if (seen.referenceIndex != n) {
      int32_t i = 0;
      while (i < A.sCount && A.toidx[i] != Q.toidx[n - 1]) ++i;
      seen = DirectionLookup{n, i};
    }
    const int32_t i = seen.searchIndex;
    // Absent, or with no turning point after it: no candidate.
    if (i + 1 >= A.sCount) {
      quiet = std::min(quiet, stays);
      continue;
    }
    // Both tests read valid entries (i + 1 < A.sCount); taken together, one branch decides.
    // A copy whose window still reaches d is left behind once d passes its window's end.
    const bool leftBehind = (i == 0) | (A.lthresh[i] < d);
    if (!leftBehind) stays = std::min(stays, A.lthresh[i]);
    quiet = std::min(quiet, stays);
    if (!(leftBehind & (A.toidx[i + 1] >= Q.lthresh[n]))) continue;
    const bool agrees = (referenceDirections(false, kR, j) & directionBit(Q.isMaximum(n))) != 0;
    if (!agrees) {
      length = T - Q.lthresh[n];
      if (quietThrough != nullptr) *quietThrough = INT32_MIN;
      return true;
    }
  }
  if (quietThrough != nullptr) *quietThrough = quiet;
  return false;
}

bool VerbSegmentation::pairMatchesUp(int32_t j, int32_t L, int32_t T) {
  const ComparisonElement& S = *pEarlierElement;
  const ComparisonElement& R = *pLaterElement;
  ComparisonScratch& x = comparisonScratch;
  const LevelPair& pair = kPairs[j];
  const int32_t d = T - L;
  const LengthPlan& plan = planOf(L);
  const int32_t tol = plan.tol;
  const int32_t e = T - 1 + L - tol;
  const int32_t kS = plan.kS;
  const int32_t kR = plan.kR;
  const int32_t tj = plan.pairTol[j];
  ExtremeLevel& A = x.searchLevels[kS][pair.search];
  const ExtremeLevel& B = x.referenceLevels[kR][pair.reference];
  const ExtremeLevel& lower = x.referenceLevels[kR][pair.lower];

  // Cut the search level at d: the turning point before the first window reaching d becomes the
  // virtual extreme at the cut for this pair.
  int32_t& run = x.aiSearchIndex[kS][j];
  int32_t n = run;
  while (n < A.sCount && A.lthresh[n] < d) ++n;
  run = n;
  int32_t keptPos = 0;
  int32_t keptBound = 0;
  if (run < A.sCount) {
    keptPos = A.toidx[run - 1];
    keptBound = A.fthresh[run];
    // Most cuts lie at or before the stored virtual extreme, which then stands: tested here,
    // that case costs no call.
    VirtualExtreme& v = x.searchVirtual[kS][j];
    if (d > v.pos) virtualExtremeAfterCut(A, run, d, v.pos, v.bound);
    A.toidx[run - 1] = v.pos;
    A.fthresh[run] = v.bound;
  }

  // Each reference turning point in order needs a start and an end on the search side.
  int32_t i0 = run;
  bool f1 = false;
  bool f2 = false;
  int32_t nb = 1;
  ShiftedReference r{};
  for (; nb < B.sCount; ++nb) {
    r = shiftReference(B, lower, nb, -L);
    f1 = f2 = false;
    // Only turning points of the reference's direction can partner it; the directions alternate,
    // so both walks step over every second one. The direction is the index's parity (no read),
    // so the step is added without a branch.
    i0 += static_cast<int32_t>((i0 < A.sCount) & (A.isMaximum(i0) != r.sB));
    for (; i0 < A.sCount; i0 += 2) {
      const bool start = i0 >= 1 && (nb == 1 || r.pL - tj <= A.toidx[i0 - 1]) &&
                         A.fthresh[i0] <= r.bS + tj &&
                         ((B.toidx[nb - 1] - L) - tj <= A.fthresh[i0] || r.bS - tj <= A.toidx[i0]) &&
                         (r.bS <= r.bE || A.toidx[i0 - 1] <= r.bE2 + tj);
      if (!start) continue;
      f1 = true;
      for (int32_t i2 = i0; i2 < A.sCount; i2 += 2) {
        const bool end =
            (nb == B.sCount - 1 || A.toidx[i2] <= r.nL + tj) && r.bE - tj <= A.lthresh[i2] &&
            (A.lthresh[i2] < (B.toidx[nb] - L) + tj || (i2 >= 1 && A.toidx[i2 - 1] <= r.bE + tj)) &&
            (r.bS <= r.bE || r.bS2 - tj <= A.toidx[i2]);
        if (end) {
          f2 = true;
          i0 = i2 + 1;
          break;
        }
      }
      break;
    }
    if (!f2) break;
  }

  // How far into the reference the match reaches, and how many reference extremes matched.
  int32_t ext = 0;
  int32_t m = 0;
  if (B.sCount < 2) {
    ext = kFullExtent;
    m = 0;
  } else if (f2) {
    ext = kFullExtent;
    m = B.sCount - 1;
  } else if (f1) {
    bool reaches = false;
    if (B.toidx[nb] > e && e >= B.fthresh[nb]) {
      VirtualExtreme& v = x.referenceVirtual[kR][j];
      virtualExtremeBeforeCut(B, nb, e, v.pos, v.bound);
      for (int32_t i2 = i0; i2 < A.sCount && !reaches; ++i2) {
        reaches = A.isMaximum(i2) == r.sB && v.bound - L <= A.lthresh[i2] &&
                  (A.lthresh[i2] < v.pos - L || (i2 >= 1 && A.toidx[i2 - 1] <= v.bound - L));
      }
    }
    ext = reaches ? kFullExtent : B.toidx[nb] - T;
    m = reaches ? nb : nb - 1;
  } else {
    ext = B.fthresh[nb] - T;
    m = nb - 1;
  }
  const bool ok = ext >= kShortestLength && ext >= L - tol;

  if (run < A.sCount) {
    A.toidx[run - 1] = keptPos;
    A.fthresh[run] = keptBound;
  }

  bool reject = false;
  int32_t* X = x.aiBoundary[kS][kR][j];
  if (ok && X[0] != ComparisonScratch::kSkip &&
      !checkBoundaryExtremeUp(S, kS, R, kR, pair.search, pair.reference, d, T, tol, X, m)) {
    reject = true;
  }
  if (m < pair.smallestMatched) reject = true;
  return ok && !reject;
}
