// A minute of mixed microphone input for whole-channel digests and the chain benchmark:
// speech-like voiced syllables with a moving pitch, loud vowels, a noise burst, a DTMF key,
// quiet background noise and digital silence, at any device rate. The voiced parts are made at
// 8,000 Hz and held for the extra samples of higher rates, so every rate sees the same ticks
// under its own noise.
#pragma once

#include <cstdint>

#include "testsupport/signals.h"

namespace signals {

// seconds of the mix (whole ten-second blocks, each a little different) at rate.
Samples mixedInput(int32_t rate, int32_t seconds = 60);

}  // namespace signals
