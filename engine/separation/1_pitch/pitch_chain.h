// The harmonic-chain test of a pitch candidate on a spectrum's level-0 peaks: from the strongest
// peak down, each peak must be on a harmonic of the candidate and rise from its left harmonic
// neighbour and fall to its right one, with no peak between standing above the lines joining
// them. A table row's outcome is kept for the rest of one pitch estimate.
#pragma once

#include <cstdint>

#include "engine/separation/1_pitch/pitch_table.h"
#include "engine/separation/1_pitch/spectrum_record.h"

class PitchChainTest {
 public:
  explicit PitchChainTest(const PeakLists& peaks);
  // Whether the candidate (half main bins) passes.
  bool passes(float candidate);

 private:
  enum Outcome : uint8_t { kUntested, kPassed, kFailed };
  bool testRow(int32_t row, float x);
  // Every listed peak strictly between positions x0 and x1 stays under the line joining
  // (x0, y0) and (x1, y1) when scaled by 0.85.
  bool underLine(float x0, float y0, float x1, float y1) const;

  const int16_t* position_;
  const int16_t* value_;
  int32_t count_;
  // The strongest level-0 peak (the first on ties), or -1 without peaks: every row's chain
  // starts there, as its first search reads the whole, unchosen list, and the peaks do not
  // change while a test object lives (one pitch estimate, which reads them only).
  int32_t strongest_ = -1;
  uint8_t outcome_[kPitchTableRows] = {};
  // The working list: indices of level-0 peaks in order, and which of them were chosen.
  int32_t list_[kMaxPeaks];
  int32_t listCount_ = 0;
  bool chosen_[kMaxPeaks];
};
