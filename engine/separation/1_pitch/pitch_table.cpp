/*
 * Builds every cell of the harmonic table once through onHarmonic: a position counts as on a
 * harmonic of a pitch when it lies within a quarter of the pitch, with that tolerance capped
 * separately for the first, second and higher harmonics.
 */
#include "engine/separation/1_pitch/pitch_table.h"

#include <cmath>

#include "engine/separation/source_separation.h"

namespace {

// min(x, y) that is x unless x is greater than y.
float smaller(float x, float y) { return x > y ? y : x; }

// Positions below the first-harmonic limit are matched to p, those below the second-harmonic limit
// to 2p, and the rest to the nearest multiple of p. Row 0 and column 0 never match.
bool onHarmonic(int32_t row, int32_t column) {
  if (row == 0 || column == 0) return false;
  const float p = static_cast<float>(row) / 4.0f;
  const float q = p / 4.0f;
  const float b = static_cast<float>(column);
  if (b < p + tolerance::kFirstHarmonic) {
    return std::fabs(b - p) <= smaller(q, tolerance::kFirstHarmonic);
  }
  if (b < 2.0f * p + tolerance::kSecondHarmonic) {
    return std::fabs(b - 2.0f * p) <= smaller(q, tolerance::kSecondHarmonic);
  }
  const float m = smaller(q, tolerance::kHigherHarmonic);
  const float ratio = b / p;
  const float d = b - std::floor(ratio) * p;
  return d <= m || p - d <= m;
}

}  // namespace

PitchVerifiedTable::PitchVerifiedTable() {
  for (int32_t r = 0; r < kPitchTableRows; ++r) {
    for (int32_t c = 0; c < kPitchTableColumns; ++c) cells[r][c] = onHarmonic(r, c);
  }
}

const PitchVerifiedTable ppbPitchVerifiedTable;
