// The per-cycle step of the segmentation: quiet or voiced cycles at the cursor open, extend and
// close the examined segment, and the cursor moves on, jumps past an accepted segment or goes back.
#include <algorithm>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/4_matching/pitch_range.h"
#include "verb_segmentation.h"

namespace {

// How the cursor moves after one examined cycle: past an accepted segment, one cycle on, four
// cycles on after an opening, or back.
enum class Outcome { kJump, kExtended, kOpened, kBack, kAdvance };

// Maps an index past the ring's end back onto it, so kCycles + 2 becomes 2.
int32_t wrap(int32_t cycle) { return cycle % CycleRing::kCycles; }

// A record without extremes counts zero at every level.
int16_t levelCount(const CycleRecord& record, int32_t level) {
  return record.pExtremes != nullptr ? record.pExtremes[level].sCount : 0;
}

}  // namespace

// Examines cycles while the pending span and the cycles ahead of the cursor are in the live
// window; anything left waits for later cycles.
void VerbSegmentation::segmentCycles(bool ranDry) {
  const CycleRing& ring = *pContext->pCycleRing;
  while (ring.isRangeInWindow(spanStart, spanLength) && ring.isRangeInWindow(cursorCycle, 3)) {
    examineNextCycle();
  }
  if (bSegmentOpen && ranDry) {
    // The segment stays open: the next frame continues it.
    bool giveUp = false;
    judgeSegment(true, giveUp);
  }
  postPass();
}

// Returns 4 after a jump past an accepted segment and 0 otherwise. bComparisonBuilt is cleared
// first, so addArtificialMatch refuses unless the comparison is built again during this cycle.
int8_t VerbSegmentation::examineNextCycle() {
  const CycleRing& ring = *pContext->pCycleRing;
  const int32_t c = cursorCycle;
  bComparisonBuilt = 0;

  const CycleRecord* r[4];
  // With a segment open, r[0..3] are cycles c to c + 3; otherwise the order is reversed and r[0]
  // is c + 3.
  for (int32_t i = 0; i < 4; ++i) {
    r[i] = &ring.records[wrap(bSegmentOpen ? c + i : c + 3 - i)];
  }

  const int32_t shortest = shortestPeriod(*pContext->pSpeakerProfileState);
  // m is the fewest cycles a match must span. It is at least 2 when level 7 holds under two
  // extremes or level 6 holds more than 320 / shortest, which is 4 for a shortest period of 80.
  int32_t m = 1;
  if (levelCount(*r[0], 7) < 2 || levelCount(*r[0], 6) > 320 / shortest) m = std::max(m, 2);

  bool voiced = r[0]->bDtmf == 0;
  int32_t amplitude = 0;
  if (voiced) {
    int32_t hi = r[0]->sMax;
    int32_t lo = r[0]->sMin;
    // At step i the swing of r[0..i-1] is tested before r[i] joins, so m reaches the number of
    // records needed to exceed kQuietPeakToPeak. If r[0] alone is too quiet but r[0] with r[1] is
    // not, m is at least 2.
    for (int32_t i = 1; i < 4; ++i) {
      if (hi - lo < kQuietPeakToPeak) m = std::max(m, i + 1);
      hi = std::max<int32_t>(hi, r[i]->sMax);
      lo = std::min<int32_t>(lo, r[i]->sMin);
    }
    // All four records together still below the limit count as unvoiced; amplitude is their joint
    // peak-to-peak.
    if (hi - lo < kQuietPeakToPeak) voiced = false;
    amplitude = hi - lo;
  }

  Outcome outcome;
  bool giveUp = false;
  // A quiet cycle closes an open segment: if accepted, the cursor jumps past it; if rejected, it
  // goes back.
  if (!voiced && bSegmentOpen) {
    outcome = judgeSegment(true, giveUp) ? Outcome::kJump : Outcome::kBack;
    bSegmentOpen = 0;
  } else if (!voiced) {
    outcome = Outcome::kAdvance;
  } else if (!bSegmentOpen) {
    openSegment(c, m);
    outcome = Outcome::kOpened;
  } else {
    // Until the first match, the minimum span chosen at opening still applies.
    if (examinedSegment.matchCount == 0) m = std::max(m, examinedSegment.minCycles);
    if (addCycleToSegment(c, amplitude, m)) {
      outcome = Outcome::kExtended;
    } else if (judgeSegment(true, giveUp)) {
      outcome = Outcome::kJump;
      bSegmentOpen = 0;
    } else if (!giveUp && addArtificialMatch(c)) {
      outcome = Outcome::kExtended;
    } else {
      outcome = Outcome::kBack;
      bSegmentOpen = 0;
    }
  }

  switch (outcome) {
    case Outcome::kJump: {
      const VerbSegment& s = examinedSegment;
      // The cursor resumes after the last match's final cycle, or after toCycle when there is no
      // match.
      const int32_t last = s.matchCount > 0 ? s.matches[s.matchCount - 1].lastCycle : s.toCycle;
      spanStart = s.toCycle;
      spanLength = 1;
      cursorCycle = wrap(last + 1);
      return 4;
    }
    case Outcome::kExtended:
      spanStart = c;
      spanLength = 1;
      cursorCycle = wrap(c + 1);
      giveUp = false;
      // A growing segment is judged again each cycle; only a rejection that also gives up drops
      // it.
      if (!judgeSegment(false, giveUp) && giveUp) {
        bSegmentOpen = 0;
        goBack();
      }
      break;
    case Outcome::kOpened:
      spanStart = c;
      // Opening read the four cycles c to c + 3, so the cursor moves past all of them.
      spanLength = 4;
      cursorCycle = wrap(c + 4);
      break;
    case Outcome::kBack:
      goBack();
      break;
    case Outcome::kAdvance:
      spanStart = c;
      spanLength = 1;
      cursorCycle = wrap(c + 1);
      break;
  }
  return 0;
}

void VerbSegmentation::openSegment(int32_t cycle, int32_t minCycles) {
  VerbSegment& s = examinedSegment;
  bSegmentOpen = 1;
  s.openCycle = s.fromCycle = s.toCycle = cycle;
  s.kind = S_VERB;
  s.bGoingDown = s.Good = s.bWindowOk = s.bSchemasStarted = s.bHistogramValid = 0;
  s.matchCount = s.windowCount = s.schemaCount = 0;
  s.iSchemaIndex = -1;
  s.MaxAmp = -1;
  s.minCycles = minCycles;
}

// Back to the cycle after the one that opened the dropped segment, unless that has left the
// cycles the match cache can still reach.
void VerbSegmentation::goBack() {
  const int32_t a = wrap(examinedSegment.openCycle + 1);
  const int32_t b = pContext->pCycleRing->oldestUsableCycle(cursorCycle, iCacheUsed + 3);
  cursorCycle = laterCycle(a, b);
  spanStart = cursorCycle;
  spanLength = 0;
}

bool VerbSegmentation::addCycleToSegment(int32_t cycle, int32_t amplitude, int32_t minCycles) {
  VerbSegment& s = examinedSegment;
  // A full match array ends the growth.
  if (s.matchCount >= kMaxMatches) return false;
  bool decayStarted = false;
  if (s.bGoingDown) {
    if (amplitude > s.minAmpSinceDecay * 116 / 100) return false;  // rose again after the decay
  } else if (s.matchCount > 0) {
    // A decay starts once amplitude x 1.16 falls under the maximum. With MaxAmp 1000, 850 starts
    // it (1000 - 136 = 864) and 870 does not. Before the first match, MaxAmp is not compared.
    if (amplitude < s.MaxAmp - amplitude * 16 / 100) {
      s.bGoingDown = 1;
      s.minAmpSinceDecay = s.MaxAmp;
      decayStarted = true;
    } else if (amplitude > 2 * s.MaxAmp) {
      return false;
    }
  }
  const bool matched = matchCycle(cycle, minCycles, s);
  if (!matched && decayStarted) s.bGoingDown = 0;  // minAmpSinceDecay keeps its new value
  return matched;
}
