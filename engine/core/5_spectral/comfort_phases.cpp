#include "comfort_phases.h"

#include "engine/core/exact_math.h"

ComfortPhase computeComfortPhase(int32_t draw) {
  const float phase =
      static_cast<float>(draw) / static_cast<float>(kComfortDrawMask) * 6.2831854820251465f;
  // cos and sin in double, rounded, so that every build makes the same noise.
  return {static_cast<float>(exactCos(static_cast<double>(phase))),
          static_cast<float>(exactSin(static_cast<double>(phase)))};
}

namespace {

struct PhaseTable {
  ComfortPhase phase[kComfortDraws];

  PhaseTable() {
    for (int32_t draw = 0; draw < kComfortDraws; ++draw) phase[draw] = computeComfortPhase(draw);
  }
};

}  // namespace

const ComfortPhase* comfortPhaseTable() {
  static const PhaseTable table;
  return table.phase;
}
