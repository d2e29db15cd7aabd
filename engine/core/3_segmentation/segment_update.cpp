// Keeping the list entry of an accepted segment up to date as it grows: its end, its marks, the
// segment tracker's outcome, the burst and the entry's kind.
#include <algorithm>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/4_matching/pitch_range.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/separation/5_registration/speaker_registration.h"
#include "segment_marks.h"
#include "segment_measures.h"
#include "segment_tracker.h"
#include "verb_segmentation.h"

namespace {

// The fields a growing segment passes on to its list entry.
void copyGrowth(const VerbSegment& s, VerbSegment& e) {
  e.toIdx = s.toIdx;
  e.matchToIdx = s.matchToIdx;
  e.toCycle = s.toCycle;
  e.matchToCycle = s.matchToCycle;
  copyMatchState(s, e);
  e.Good = s.Good;
  e.bWindowOk = s.bWindowOk;
  e.iSchemaIndex = s.iSchemaIndex;
}

// Drops the windows outside the speaker's range centre ± 2 x spread, keeping at least one.
void keepWindowsInRange(VerbSegment& s, const PitchRange& range) {
  int32_t i = 0;
  while (i < s.windowCount && s.windowCount > 1) {
    const LengthWindow& w = s.windows[i];
    if (!range.meets(w.from, w.to)) {
      std::copy(s.windows + i + 1, s.windows + s.windowCount, s.windows + i);
      --s.windowCount;
    } else {
      ++i;
    }
  }
}

}  // namespace

bool VerbSegmentation::updateSegmentEntry(bool bFinal, bool bSelf, bool isNew) {
  VerbSegment& s = examinedSegment;
  ChannelContext& c = *pContext;
  CycleRing& ring = *c.pCycleRing;
  SegmentTracker& tracker = *c.pSegmentTracker;
  const SpeakerProfileState& profile = *c.pSpeakerProfileState;
  const CycleMatch& last = lastMatch(s);

  s.toCycle = laterCycle(s.toCycle, last.lastCycle);
  // A growing segment covers the cycles output now.
  if (!bFinal && bOutputReady) s.toCycle = laterCycle(s.toCycle, outputToCycle);

  VerbSegment& e = psSegments[segmentCount - 1];
  if (bFinal && c.bRegistering) {
    const int32_t a = ring.records[s.matches[0].firstCycle].EndIndex;
    const int32_t b = a + 3 * avgLength(s) - 1;
    if (b > ring.records[last.lastCycle].EndIndex) {
      s.bHistogramValid = 0;
    } else {
      c.pSpectralAnalyser->buildFftHistogram(s.fftHistogram, a, b);
      s.bHistogramValid = 1;
    }
    // The list entry carries the histogram on to registration, which collects the profile's
    // histograms from the entries.
    e.bHistogramValid = s.bHistogramValid;
    e.fftHistogram = s.fftHistogram;
  }

  s.matchToCycle = last.lastCycle;
  s.toIdx = ring.records[s.toCycle].EndIndex;
  s.matchToIdx = ring.records[s.matchToCycle].EndIndex;
  copyGrowth(s, e);

  walkBackUntilMarked(ring, s.toCycle, kMarkInSegment,
                      [&](int32_t k) { markSegmentCycle(ring, k, bSelf); });
  if (bFinal) bSegmentRegistered = 0;

  const bool wasConfirmed = bInBurst && tracker.isConfirmed();
  const int32_t artificial = artificialCount();
  int32_t outKind = S_VERB;
  bool active;
  if (bSelf) {
    active = isNew ? tracker.onSelfSegmentStarted(outKind, s, artificial)
                   : tracker.onSelfSegmentContinued(outKind, s, artificial);
  } else {
    active = isNew ? tracker.onOtherSegmentStarted(outKind, s, artificial)
                   : tracker.onOtherSegmentContinued(outKind, s, artificial);
  }

  if (s.Good) {
    ring.records[s.fromCycle].abMarks[kMarkConfirmed] = 1;
    walkBackUntilMarked(ring, s.toCycle, kMarkConfirmed,
                        [&](int32_t k) { ring.records[k].abMarks[kMarkConfirmed] = 1; });
    keepWindowsInRange(s, pitchRange(profile, 2));
  }

  if (!active) {
    if (bInBurst) {
      bInBurst = 0;
      if (wasConfirmed) updateBurstHistogram();
    }
    e.kind = O_VERB;
  } else {
    bInBurst = 1;
    if (e.kind == O_VERB) {
      // A continued other voice keeps the kind it was listed with.
      if (!isNew) return false;
      e.kind = O_VERB_DURING_BURST;
    } else if (e.kind == S_VERB && outKind == O_VERB_DURING_BURST) {
      e.kind = O_VERB_DURING_BURST;
    }
  }

  if (bSelf) lastSelfToIdx = s.matchToIdx;
  if (c.bRegistering && e.kind == S_VERB && c.pSpeakerRegistration != nullptr) {
    c.pSpeakerRegistration->onSelfSegment(e, bFinal);
  }
  copyGrowth(s, e);
  s.kind = e.kind;
  return true;
}
