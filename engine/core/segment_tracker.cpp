#include "segment_tracker.h"

void SegmentTracker::init() { bConfirmed = false; }
