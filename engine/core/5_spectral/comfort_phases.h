// The comfort noise's random phases. A draw of 15 bits from the generator gives the phase
// draw / 32,767 · 2π in float; its cosine and sine are computed in double and rounded to float.
// There are only 32,768 draws, so one table filled once holds every result the computation can
// give, bit for bit.
#pragma once

#include <cstdint>

struct ComfortPhase {
  float cosine;
  float sine;
};

constexpr int32_t kComfortDrawMask = 0x7FFF;  // the generator's bits that make a draw
constexpr int32_t kComfortDraws = kComfortDrawMask + 1;

// The phase of one draw (0..kComfortDrawMask), computed.
ComfortPhase computeComfortPhase(int32_t draw);

// Every draw's phase, indexed by the draw. Filled on the first call (a thread-safe static, shared
// by all channels); channel set-up makes that call, so no frame pays for it.
const ComfortPhase* comfortPhaseTable();
