/*
 * Snapshots start with null contexts and a cleared frame processor; a noise-estimate copy moves
 * current and next pointers aimed at the source's overlap buffers onto the copy's own.
 */
#include "sbt_snapshot.h"

SbtSnapshot::SbtSnapshot() {
  tracker.pContext = nullptr;
  frameProcessor.pContext = nullptr;
  frameProcessor.clear();
}

SbtSnapshot::~SbtSnapshot() = default;

namespace {

OverlapBuffer* rebase(OverlapBuffer* p, const NoiseEstimate& from, NoiseEstimate& to) {
  if (p == &from.overlapA) return &to.overlapA;
  if (p == &from.overlapB) return &to.overlapB;
  return p;
}

}  // namespace

void copyNoiseEstimate(NoiseEstimate& to, const NoiseEstimate& from) {
  if (&to == &from) return;
  to = from;
  to.pCurrent = rebase(from.pCurrent, from, to);
  to.pNext = rebase(from.pNext, from, to);
}
