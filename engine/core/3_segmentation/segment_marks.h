// The segmentation's marks on the cycle ring's records: [0] in a segment, [1] in a self segment,
// [2] in a confirmed segment, [3] in an other-voice segment.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/core/2_rings/cycle_ring.h"

enum SegmentMark : int32_t {
  kMarkInSegment = 0,
  kMarkSelf = 1,
  kMarkConfirmed = 2,
  kMarkOther = 3,
};

// Marks a cycle as part of a judged segment; a self cycle also raises the ring's last marked time.
inline void markSegmentCycle(CycleRing& ring, int32_t c, bool bSelf) {
  CycleRecord& record = ring.records[c];
  record.abMarks[kMarkInSegment] = 1;
  if (bSelf) {
    record.abMarks[kMarkSelf] = 1;
    ring.iLastMarkedTime = std::max(ring.iLastMarkedTime, record.StartIndex);
  } else {
    record.abMarks[kMarkOther] = 1;
  }
}

// Visits cycles from c backwards until one already carries the mark. The walk also ends at the
// first cycle outside the live window, so it never runs into records of cycles long gone.
template <typename Visit>
void walkBackUntilMarked(const CycleRing& ring, int32_t c, int32_t mark, Visit visit) {
  for (int32_t n = 0; n < CycleRing::kCycles; ++n) {
    if (!ring.isInWindow(c) || ring.records[c].abMarks[mark]) return;
    visit(c);
    c = previousCycle(c);
  }
}

// Sets abMarks[0] on every cycle from b back to a.
inline void markRange(CycleRing& ring, int32_t a, int32_t b) {
  int32_t c = b;
  for (int32_t n = 0; n < CycleRing::kCycles; ++n) {
    ring.records[c].abMarks[kMarkInSegment] = 1;
    if (c == a) return;
    c = previousCycle(c);
  }
}
