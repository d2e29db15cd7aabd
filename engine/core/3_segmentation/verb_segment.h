// The records of voiced-segment judging: candidate pitch-period ranges, cycle matches and segments.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/core/5_spectral/fft_histogram.h"
#include "engine/separation/6_profile/schema.h"

// A range of candidate pitch periods (ticks). Window lists are ordered by decreasing `to`.
struct LengthWindow {
  int32_t to = 0;
  int32_t from = 0;
  // Fresh: 1 for a period doubling of a shorter window. Merged: how many matches had that.
  int32_t revokeDoubling = 0;
  // Fresh: 1 below the first window that is not a doubling. Merged: a count, likewise.
  int32_t revokeSize = 0;
};

// One cycle added to a segment by a waveform match (or artificially).
struct CycleMatch {
  int32_t cycle = 0;  // the first cycle of the later span
  int32_t to = 0;     // largest matched length
  int32_t from = 0;   // smallest matched length
  uint8_t bGoingDown = 0;
  int32_t p2pEarlier = 0;
  int32_t p2pLater = 0;
  int16_t maxEarlier = 0;
  int16_t maxLater = 0;
  int16_t minEarlier = 0;
  int16_t minLater = 0;
  int16_t meanEarlier = 0;
  int16_t meanLater = 0;
  int32_t firstCycle = 0;   // first cycle of the earlier span
  int32_t lastCycle = 0;    // last cycle of the later span
  int32_t spanEarlier = 0;  // 1..4 cycles
  int32_t spanLater = 0;    // 1..4 cycles
  uint8_t bArtificial = 0;
};

enum VerbSegmentKind : int32_t {
  PRE_VCONST = 0,           // unvoiced lead-in of up to 50 cycles before a self segment
  POST_VCONST = 1,          // the gap after a self segment (or an other voice inside a burst)
  S_VERB = 2,               // the registered speaker's voice
  O_VERB = 3,               // another voice outside a burst: silenced
  O_VERB_DURING_BURST = 4,  // another voice, or an unaccepted self candidate, inside a burst
};

constexpr int32_t kMaxMatches = 100;
constexpr int32_t kMaxSegmentSchemas = 20;
constexpr int32_t kMaxWindows = 128;

struct VerbSegment {
  int32_t fromIdx = 0;       // tick time of the first sample of fromCycle
  int32_t toIdx = 0;         // tick time of the last sample of toCycle
  int32_t matchFromIdx = 0;  // tick time of the first sample of matchFromCycle
  int32_t matchToIdx = 0;    // tick time of the last sample of matchToCycle
  int32_t fromCycle = 0;
  int32_t toCycle = 0;
  int32_t openCycle = 0;  // where the segment was opened; a dropped segment is re-examined after it
  int32_t matchFromCycle = 0;
  int32_t matchToCycle = 0;
  int32_t kind = PRE_VCONST;
  uint8_t bHistogramValid = 0;
  FftHistogram fftHistogram;
  uint8_t bGoingDown = 0;  // the amplitude has started to decay: cycles are matched going down
  int32_t matchCount = 0;
  CycleMatch matches[kMaxMatches];
  int32_t maxAmpMatch = 0;
  uint8_t bMaxAmpLater = 0;
  int32_t MaxAmp = 0;  // largest span peak-to-peak of the matches; -1 before the first match
  int32_t minAmpMatch = 0;
  uint8_t bMinAmpLater = 0;
  int32_t minAmpSinceDecay = 0;
  uint8_t Good = 0;       // confirmed by the segment tracker
  uint8_t bWindowOk = 0;  // the tracker's window and noise tests passed
  int32_t iSchemaIndex = 0;
  uint8_t bSchemasStarted = 0;
  int32_t schemaCount = 0;
  Schema schemas[kMaxSegmentSchemas];
  int32_t windowCount = 0;
  LengthWindow windows[kMaxWindows];
  int32_t minCycles = 0;  // the fewest cycles a match of this segment must span (1..4)
};

// The matches, windows and amplitude bookkeeping of a segment, the part that grows with each match.
inline void copyMatchState(const VerbSegment& from, VerbSegment& to) {
  to.bGoingDown = from.bGoingDown;
  to.matchCount = std::clamp(from.matchCount, 0, kMaxMatches);
  std::copy_n(from.matches, to.matchCount, to.matches);
  to.maxAmpMatch = from.maxAmpMatch;
  to.bMaxAmpLater = from.bMaxAmpLater;
  to.MaxAmp = from.MaxAmp;
  to.minAmpMatch = from.minAmpMatch;
  to.bMinAmpLater = from.bMinAmpLater;
  to.minAmpSinceDecay = from.minAmpSinceDecay;
  to.windowCount = std::clamp(from.windowCount, 0, kMaxWindows);
  std::copy_n(from.windows, to.windowCount, to.windows);
}
