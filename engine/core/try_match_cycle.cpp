// Waveform matching of a cycle against the examined segment.
#include "verb_segmentation.h"

// The waveform comparison is not present yet: no cycle matches, and no comparison is prepared
// (so no artificial match can follow either).
bool VerbSegmentation::tryMatchCycle(int32_t, int32_t, VerbSegment&) { return false; }
