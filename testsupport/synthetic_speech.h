// A speech stand-in for the echo tests: syllables that vary in length, pitch, formants and
// loudness, as speech does, so that an echo canceller's delay search has one clear answer. It uses
// the C library's exp, sin and cos, so builds may differ in the last bit of a sample.
#pragma once

#include <cstdint>

#include "testsupport/signals.h"

namespace signals {

// Synthetic speech at `rate`: syllables of 120 to 300 ms with short gaps and longer pauses; each a
// pulse train at a gliding pitch of 90 to 220 Hz, with some breath noise, through two formant
// resonators that move per syllable, under a rising and falling envelope.
Samples syntheticSpeech(uint32_t seed, int32_t rate, int32_t count, double amplitude);

}  // namespace signals
