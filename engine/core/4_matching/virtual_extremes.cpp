// Virtual extremes: where a comparison cuts a level's list, the turning point that straddles the
// cut is replaced by the most extreme sample on the compared side of it.
#include <algorithm>
#include <cstdlib>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"

void VerbSegmentation::virtualExtremeAfterCut(const ExtremeLevel& A, int32_t n, int32_t t,
                                              int32_t& p, int32_t& w) {
  if (t <= p) return;
  if (A.toidx[n - 1] >= t) {
    p = A.toidx[n - 1];
    w = A.fthresh[n];
    return;
  }
  SampleRing& samples = *pContext->pSampleRing;
  // Extreme n - 1 is a maximum when extreme n is a minimum: the largest sample from t on.
  const bool largest = !A.isMaximum(n);
  int32_t v = samples.getSample(t);
  int32_t q = t;
  for (int32_t u = t + 1; u <= A.lthresh[n]; ++u) {
    const int32_t x = samples.getSample(u);
    if (largest ? x > v : x < v) {
      v = x;
      q = u;
    }
  }
  p = q;
  for (int32_t u = std::max(q + 1, w); u <= A.toidx[n]; ++u) {
    if (std::abs(samples.getSample(u) - v) >= A.threshold) {
      w = u;
      break;
    }
  }
}

void VerbSegmentation::virtualExtremeBeforeCut(const ExtremeLevel& A, int32_t n, int32_t t,
                                               int32_t& p, int32_t& w) {
  if (t >= p) return;
  if (A.toidx[n] <= t) {
    p = A.toidx[n];
    w = A.lthresh[n];
    return;
  }
  SampleRing& samples = *pContext->pSampleRing;
  const bool smallest = !A.isMaximum(n);
  // An unset window tick would send the scan far back: it stops after extreme n - 1 instead.
  const int32_t floor = std::max(A.fthresh[n], A.toidx[n - 1] + 1);
  int32_t v = samples.getSample(t);
  int32_t q = t;
  for (int32_t u = t - 1; u >= floor; --u) {
    const int32_t x = samples.getSample(u);
    if (smallest ? x < v : x > v) {
      v = x;
      q = u;
    }
  }
  p = q;
  for (int32_t u = std::min(q - 1, w); u >= A.toidx[n - 1]; --u) {
    if (std::abs(samples.getSample(u) - v) >= A.threshold) {
      w = u;
      break;
    }
  }
}
