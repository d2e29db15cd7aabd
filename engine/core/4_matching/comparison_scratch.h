// Working values of the waveform comparison of one cycle, per span and level pair; rebuilt at the
// start of every comparison.
#pragma once

#include <cstdint>

struct ExtremeLevel;

// A turning point that stands in for the one straddling a cut: its tick and its window bound.
struct VirtualExtreme {
  int32_t pos = 0;
  int32_t bound = 0;
};

// Where the search level holds a turning point of the level two above it, as the direction check
// last looked it up: the reference level's extreme and its index on the search level.
struct DirectionLookup {
  int32_t referenceIndex = -1;  // -1: nothing looked up yet
  int32_t searchIndex = 0;
};

struct ComparisonScratch {
  static constexpr int32_t kSpans = 4;  // span 0 is the boundary cycle, 1..3 the span records
  static constexpr int32_t kPairs = 2;  // level pairs (reference 9 / search 7, reference 8 / search 6)
  static constexpr int32_t kNotComputed = -1;  // boundary values not yet computed
  static constexpr int32_t kSkip = -2;         // no boundary extreme to test
  static constexpr uint8_t kDirectionsUnknown = 0xFF;  // reference directions not yet gathered

  // Per span: the ten levels of the search side and of the reference side.
  ExtremeLevel* searchLevels[kSpans] = {};
  ExtremeLevel* referenceLevels[kSpans] = {};
  // Per search span and pair: how far the cut of the search level has moved.
  int32_t aiSearchIndex[kSpans][kPairs] = {};
  // Per search span and pair: the virtual extreme at the cut of the search level.
  VirtualExtreme searchVirtual[kSpans][kPairs];
  // Per reference span and pair: the virtual extreme at the far end of the reference level.
  VirtualExtreme referenceVirtual[kSpans][kPairs];
  // Per reference span and pair: the turning points (bit 0 a minimum, bit 1 a maximum) that the
  // reference levels from the search level up first move toward (going up) or end on (going
  // down); gathered on first use, as the levels do not change during a comparison.
  uint8_t referenceDirections[kSpans][kPairs] = {};
  // Per search span and pair: the direction check's last lookup.
  DirectionLookup directionLookups[kSpans][kPairs];
  // Per earlier span, later span and pair: the boundary extreme's ticks X1..X4.
  int32_t aiBoundary[kSpans][kSpans][kPairs][4] = {};
};
