// Whether a peak position lies on a harmonic of a pitch: row r for the pitch r/4 and column b for
// the position b, both in half main bins. Computed once, before the engine runs, by the rule in
// pitch_table.cpp in single precision.
#pragma once

#include <cstdint>

constexpr int32_t kPitchTableRows = 65;
constexpr int32_t kPitchTableColumns = 1024;

struct PitchVerifiedTable {
  PitchVerifiedTable();
  bool on(int32_t row, int32_t column) const {
    return row >= 0 && row < kPitchTableRows && column >= 0 && column < kPitchTableColumns &&
           cells[row][column];
  }
  bool cells[kPitchTableRows][kPitchTableColumns];
};

extern const PitchVerifiedTable ppbPitchVerifiedTable;
