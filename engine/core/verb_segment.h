// A judged voiced segment ("verb") of the segmentation's list, as the output dispatch reads it.
#pragma once

#include <cstdint>

// Segment kinds, and how the output treats their cycles.
enum VerbSegmentKind : int32_t {
  PRE_VCONST = 0,           // unvoiced run just before a self segment: data
  POST_VCONST = 1,          // gap after a self segment: data
  S_VERB = 2,               // the registered speaker: data
  O_VERB = 3,               // another voice outside a burst: silenced
  O_VERB_DURING_BURST = 4,  // another voice inside a burst: data
};

struct VerbSegment {
  int32_t fromIdx = 0;  // tick time of the first sample of the first cycle
  int32_t toIdx = 0;    // tick time of the last sample of the last cycle
  int32_t matchFromIdx = 0;
  int32_t matchToIdx = 0;
  int32_t fromCycle = 0;
  int32_t toCycle = 0;
  int32_t openCycle = 0;
  int32_t matchFromCycle = 0;
  int32_t matchToCycle = 0;
  int32_t kind = S_VERB;
};
