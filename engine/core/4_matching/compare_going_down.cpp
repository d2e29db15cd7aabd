// Waveform comparison going down (the segment's amplitude decays): the earlier side is the
// reference, and every strong turning point of it must find a partner of its direction L ticks
// later; the test of going up run backwards in time.
#include <algorithm>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "waveform_comparison.h"

using namespace comparison;

bool VerbSegmentation::compareGoingDown(int32_t c, int32_t& lo, int32_t& hi) {
  const ComparisonElement& R = *pEarlierElement;
  const ComparisonElement& S = *pLaterElement;
  ComparisonScratch& x = comparisonScratch;
  // The last tick of the earlier side.
  const int32_t T = pContext->pCycleRing->records[c].StartIndex - 1;

  for (int32_t k = 0; k < ComparisonScratch::kSpans; ++k) {
    x.searchLevels[k] = spanOf(S, k).pExtremes;
    x.referenceLevels[k] = spanOf(R, k).pExtremes;
    for (int32_t j = 0; j < ComparisonScratch::kPairs; ++j) {
      x.aiSearchIndex[k][j] = levelOf(S, k, kPairs[j].search).sCount - 1;
      x.searchVirtual[k][j] = closingExtreme(levelOf(S, k, kPairs[j].search));
      x.referenceVirtual[k][j] = openingExtreme(levelOf(R, k, kPairs[j].reference));
    }
  }
  prepareDirectionChecks();
  return markLengths(true, T, lo, hi);
}

// The mirror of the check going up: the last turning point the search side has left by d must
// have the direction of some reference level's last turning point.
bool VerbSegmentation::directionJumpDown(int32_t kS, int32_t kR, int32_t d, int32_t T,
                                         int32_t& length) {
  ComparisonScratch& x = comparisonScratch;
  const ExtremeLevel* levels = spanOf(*pLaterElement, kS).pExtremes;
  for (int32_t j = 0; j < ComparisonScratch::kPairs; ++j) {
    const ExtremeLevel& Q = levels[kPairs[j].reference];
    const ExtremeLevel& A = levels[kPairs[j].search];
    // The last extreme whose window starts by d. d only shrinks during a comparison, so every
    // extreme after the one found for an earlier d starts too late already: resume there.
    DirectionLookup& seen = x.directionLookups[kS][j];
    int32_t n = seen.referenceIndex >= 1 ? seen.referenceIndex : Q.sCount - 1;
    while (n >= 1 && Q.fthresh[n] > d) --n;
    if (n < 1) continue;
    // The search level's copy of extreme n, found again only when n moved.
    if (seen.referenceIndex != n) {
      int32_t i = A.sCount - 1;
      while (i >= 1 && A.toidx[i] != Q.toidx[n]) --i;
      seen = DirectionLookup{n, i};
    }
    const int32_t i = seen.searchIndex;
    if (i < 1) continue;  // absent, or no turning point before it: no candidate
    const bool lastOrLeft = i == A.sCount - 1 || d < A.fthresh[i + 1];
    if (!lastOrLeft || A.toidx[i - 1] > Q.fthresh[n]) continue;
    const bool agrees = (referenceDirections(true, kR, j) & directionBit(Q.isMaximum(n))) != 0;
    if (!agrees) {
      length = Q.fthresh[n] - T;
      return true;
    }
  }
  return false;
}

bool VerbSegmentation::pairMatchesDown(int32_t j, int32_t L, int32_t T) {
  const ComparisonElement& R = *pEarlierElement;
  const ComparisonElement& S = *pLaterElement;
  ComparisonScratch& x = comparisonScratch;
  const LevelPair& pair = kPairs[j];
  const int32_t d = T + L;
  const LengthPlan& plan = planOf(L);
  const int32_t tol = plan.tol;
  const int32_t e = T - L + 1 + tol;
  const int32_t kS = plan.kS;
  const int32_t kR = plan.kR;
  const int32_t tj = plan.pairTol[j];
  ExtremeLevel& A = x.searchLevels[kS][pair.search];
  const ExtremeLevel& B = x.referenceLevels[kR][pair.reference];
  const ExtremeLevel& lower = x.referenceLevels[kR][pair.lower];

  // Cut the search level at d, from the end backwards.
  int32_t& run = x.aiSearchIndex[kS][j];
  int32_t n = std::min<int32_t>(run, A.sCount - 1);
  while (n >= 1 && A.fthresh[n] > d) --n;
  run = n >= 1 ? n : 0;
  int32_t keptPos = 0;
  int32_t keptBound = 0;
  if (run > 0) {
    keptPos = A.toidx[run];
    keptBound = A.lthresh[run];
    // As going up: a cut at or after the stored virtual extreme leaves it standing, without a call.
    VirtualExtreme& v = x.searchVirtual[kS][j];
    if (d < v.pos) virtualExtremeBeforeCut(A, run, d, v.pos, v.bound);
    A.toidx[run] = v.pos;
    A.lthresh[run] = v.bound;
  }

  // Each reference turning point from the last backwards needs an end and a start.
  int32_t i0 = run;
  bool f1 = false;
  bool f2 = false;
  int32_t nb = B.sCount - 1;
  ShiftedReference r;
  for (; nb >= 1; --nb) {
    r = shiftReference(B, lower, nb, L);
    f1 = f2 = false;
    // Only turning points of the reference's direction can partner it; the directions alternate,
    // so both walks step over every second one.
    if (i0 >= 1 && A.isMaximum(i0) != r.sB) --i0;
    for (; i0 >= 1; i0 -= 2) {
      const bool end = (nb == B.sCount - 1 || A.toidx[i0] <= r.nL + tj) &&
                       r.bE - tj <= A.lthresh[i0] &&
                       (A.lthresh[i0] < (B.toidx[nb] + L) + tj || A.toidx[i0 - 1] <= r.bE + tj) &&
                       (r.bS <= r.bE || r.bS2 - tj <= A.toidx[i0]);
      if (!end) continue;
      f1 = true;
      for (int32_t i2 = i0; i2 >= 1; i2 -= 2) {
        const bool start =
            (nb == 1 || r.pL - tj <= A.toidx[i2 - 1]) && A.fthresh[i2] <= r.bS + tj &&
            ((B.toidx[nb - 1] + L) - tj < A.fthresh[i2] || r.bS - tj <= A.toidx[i2]) &&
            (r.bS <= r.bE || A.toidx[i2 - 1] <= r.bE2 + tj);
        if (start) {
          f2 = true;
          i0 = i2 - 1;
          break;
        }
      }
      break;
    }
    if (!f2) break;
  }

  int32_t ext = 0;
  int32_t m = 0;
  const int32_t count = B.sCount;
  if (count < 2) {
    ext = kFullExtent;
    m = 0;
  } else if (f2) {
    ext = kFullExtent;
    m = count - 1;
  } else if (f1) {
    bool reaches = false;
    if (B.toidx[nb - 1] < e && e <= B.lthresh[nb]) {
      VirtualExtreme& v = x.referenceVirtual[kR][j];
      virtualExtremeAfterCut(B, nb, e, v.pos, v.bound);
      for (int32_t i2 = i0; i2 >= 1 && !reaches; --i2) {
        reaches = A.isMaximum(i2) == r.sB && A.fthresh[i2] <= v.bound + L &&
                  (v.pos + L < A.fthresh[i2] || v.bound + L <= A.toidx[i2]);
      }
    }
    ext = reaches ? kFullExtent : T - B.toidx[nb - 1];
    m = reaches ? count - nb : count - 1 - nb;
  } else {
    ext = T - B.lthresh[nb];
    m = count - 1 - nb;
  }
  const bool ok = ext >= kShortestLength && ext >= L - tol;

  if (run > 0) {
    A.toidx[run] = keptPos;
    A.lthresh[run] = keptBound;
  }

  bool reject = false;
  int32_t* X = x.aiBoundary[kR][kS][j];
  if (ok && X[0] != ComparisonScratch::kSkip &&
      !checkBoundaryExtremeDown(R, kR, S, kS, pair.reference, pair.search, d, T, tol, X, m)) {
    reject = true;
  }
  if (m < pair.smallestMatched) reject = true;
  return ok && !reject;
}
