// Registration while the recording runs: each accepted self segment waits until the level after
// it stops rising, then the templates and schemas of the stretch around it are collected.
#include "engine/separation/5_registration/speaker_registration.h"

#include "engine/separation/6_profile/schema_matching.h"
#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/positive_mod.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/7_substitution/sbt_tester.h"

namespace {

// The wide pitch range of registration: with it every cycle length passes the self tests.
constexpr int32_t kRegistrationPitchCentre = 56;
constexpr int32_t kRegistrationPitchSpread = 100 - kRegistrationPitchCentre;
constexpr int32_t kLevelCycles = 4;
constexpr int32_t kUsableFromTick = 4000;

}  // namespace

void SpeakerRegistration::start() {
  SpeakerProfileState& state = *pContext->pSpeakerProfileState;
  state.schemas.bReady = 1;
  state.histograms.bReady = 1;
  state.iPitchCentre = kRegistrationPitchCentre;
  state.iPitchSpread = kRegistrationPitchSpread;
  pContext->bRegistering = 1;
  keptCount = 0;
  bPending = 0;
}

bool SpeakerRegistration::isUsable() const {
  const SbtTester* tester = pContext->pSbtTester;
  if (tester != nullptr && tester->testsRunning) return false;
  return pContext->pCycleRing->iLastTime >= kUsableFromTick;
}

int32_t SpeakerRegistration::levelEndingAt(int32_t cycle) const {
  return pContext->pCycleRing->peakToPeak(cycle, kLevelCycles);
}

VerbSegment* SpeakerRegistration::findPending() const {
  VerbSegmentation& segmentation = *pContext->pVerbSegmentation;
  for (int32_t i = segmentation.segmentCount - 1; i >= 0; --i) {
    VerbSegment& entry = segmentation.psSegments[i];
    if (entry.kind == S_VERB && entry.matchToIdx == iPendingId) return &entry;
  }
  return nullptr;
}

void SpeakerRegistration::onSelfSegment(const VerbSegment& segment, bool bFinal) {
  if (!isUsable() || !pContext->bRegistering || !bFinal) return;
  if (bPending) {
    if (VerbSegment* entry = findPending()) extractSegment(*entry);
    bPending = 0;
  }
  bPending = 1;
  iPendingLevel = levelEndingAt(segment.matchToCycle);
  iPendingId = segment.matchToIdx;
  iPendingCycle = segment.matchToCycle;
}

void SpeakerRegistration::onNewCycle() {
  if (!isUsable() || !bPending) return;
  const CycleRing& ring = *pContext->pCycleRing;
  // Extend the stretch while the level after the segment still rises.
  int32_t c = (iPendingCycle + 1) % CycleRing::kCycles;
  if (ring.isInWindow(c)) {
    int32_t p = levelEndingAt(c);
    while (p > iPendingLevel) {
      iPendingCycle = c;
      iPendingLevel = p;
      c = (c + 1) % CycleRing::kCycles;
      if (!ring.isInWindow(c)) break;
      p = levelEndingAt(c);
    }
  }
  // The newest cycles may still raise the level: try again at the next cycle.
  if (!ring.isInWindow(c)) return;
  if (VerbSegment* entry = findPending()) extractSegment(*entry);
  bPending = 0;
}

int32_t SpeakerRegistration::stretchStart(int32_t firstCycle) const {
  const CycleRing& ring = *pContext->pCycleRing;
  // The ring's live window bounds the walk.
  int32_t start = firstCycle;
  int32_t p = levelEndingAt(start);
  for (int32_t steps = 0; steps < CycleRing::kCycles; ++steps) {
    const int32_t before = positiveMod(start - 1, CycleRing::kCycles);
    if (!ring.isInWindow(before)) break;
    const int32_t q = levelEndingAt(before);
    if (q <= p) break;
    start = before;
    p = q;
  }
  return start;
}

void SpeakerRegistration::extractSegment(VerbSegment& segment) {
  const int32_t start = stretchStart(segment.matchFromCycle);
  const int32_t end = iPendingCycle;
  pContext->pSourceSeparation->collectTemplates(start, end);
  pContext->pSchemaMatching->collectSchemas(segment, start, end);
}
