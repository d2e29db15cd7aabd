// The multi-cycle description of the waveform on one side of a cycle boundary, as the cycle
// matching compares it: three span records of 2, 3 and 4 cycles with their own turning points.
#pragma once

#include <cstdint>

#include "engine/core/2_rings/cycle_ring.h"

struct ComparisonElement {
  static constexpr int32_t kSpans = 3;
  static constexpr int32_t kFirstLevel = 6;  // levels 6..9 of each span are built
  static constexpr int32_t kLevelCapacity = 128;
  static constexpr int32_t kNoLevels = 10;  // MinFluctuationCalculated when no level is ready
  static constexpr uint32_t kNoCycle = 0xFFFFFFFFu;  // CycleIndex of an element built for no cycle

  uint32_t CycleIndex = 0;
  uint32_t iStartTime = 0;  // tick time of the first sample of CycleIndex
  // 1: describes the cycles up to CycleIndex + 3 (the earlier side); 0: from CycleIndex on.
  uint8_t First = 0;
  const CycleRecord* pBoundaryCycle = nullptr;
  CycleRecord* apSpans[kSpans] = {};
  int32_t MinFluctuationCalculated = kNoLevels;
  // Span k (0..2) covers k + 2 cycles; its pExtremes points at its own ten levels.
  CycleRecord spans[kSpans];
};
