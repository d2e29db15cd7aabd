// Gaps after segments and the end of bursts, after the per-cycle steps of a frame.
#include "verb_segmentation.h"

// Nothing to fill yet: no segment is ever accepted without the verdict.
void VerbSegmentation::postPass() {}
