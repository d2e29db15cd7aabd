// Upkeep of the examined segment and of the judged-segment list: artificial matches and removal
// of the oldest entry.
#include "engine/core/1_entry/channel_context.h"
#include "engine/separation/5_registration/speaker_registration.h"
#include "verb_segmentation.h"

bool VerbSegmentation::addArtificialMatch(int32_t cycle) {
  const VerbSegment& s = examinedSegment;
  if (s.matchCount < 2 || s.matchCount > 4) return false;
  if (!bComparisonBuilt) return false;
  for (int32_t i = 1; i < s.matchCount; ++i) {
    if (s.matches[i].bArtificial) return false;
  }
  if (s.windowCount == 0) return false;
  addMatch(s.windows[0].from, s.windows[0].to, true, cycle);
  return true;
}

void VerbSegmentation::popOldestSegment() {
  if (segmentCount <= 0) return;
  if (pContext->bRegistering && pContext->pSpeakerRegistration != nullptr) {
    pContext->pSpeakerRegistration->keepSegment(psSegments[0]);
  }
  psSegments.dropOldest(segmentCount);
  --segmentCount;
  --watchIndex;
}
