// Test signals for the engine: sines, DTMF pairs, fixed-seed noise, pulse trains, silence and DC
// steps at any device rate, as 16-bit sample values, and their bytes in the device format
// (16-bit signed little-endian, or 8-bit unsigned). Everything is computed with + - * / only, so
// every build makes the same samples.
#pragma once

#include <cstdint>
#include <vector>

namespace signals {

using Samples = std::vector<int16_t>;

// Samples in ms milliseconds at rate.
int32_t samplesFor(int32_t rate, int32_t ms);

// sin(2 pi cycles), to double precision.
double sineOfCycles(double cycles);

// amplitude * sin(2 pi (hz t + phase)) for count samples at rate, rounded.
Samples sine(int32_t rate, double hz, int32_t amplitude, int32_t count, double phase = 0.0);

// The two frequencies of a DTMF key ("0".."9", "*", "#", "A".."D"); false for any other key.
bool dtmfFrequencies(char key, double& rowHz, double& columnHz);
// A key's row and column tones with their own amplitudes; silence for an unknown key.
Samples dtmf(int32_t rate, char key, int32_t rowAmplitude, int32_t columnAmplitude, int32_t count);
// The sum of several sines of one amplitude.
Samples tones(int32_t rate, const std::vector<double>& hz, int32_t amplitude, int32_t count);

// Uniform noise in -amplitude..amplitude from a fixed seed.
Samples noise(uint32_t seed, int32_t amplitude, int32_t count);
// high for width samples at the start of every period, low otherwise.
Samples pulses(int32_t period, int32_t width, int32_t high, int32_t low, int32_t count);
Samples silence(int32_t count);
// A voice stand-in: one pulse every period samples through a formant resonance near 820 Hz
// (at 8,000 Hz), scaled so that the first period peaks at about amplitude; every period is
// gainPerPeriod times the one before.
Samples voiced(int32_t period, int32_t amplitude, int32_t count, double gainPerPeriod = 1.0);
// before up to sample stepAt, after from it on.
Samples dcStep(int32_t before, int32_t after, int32_t stepAt, int32_t count);

// Sample-wise sum, saturated to 16 bits; the result is as long as the longer input.
Samples mix(const Samples& a, const Samples& b);
// Adds a constant, saturated to 16 bits.
Samples offset(const Samples& s, int32_t dc);
// Appends b to a and returns a.
Samples& append(Samples& a, const Samples& b);
// 48,000 Hz to 16,000 Hz: a 97-tap windowed-sinc low-pass at 7 kHz, then every third sample.
Samples downToSixteenKilohertz(const Samples& x);

// The device bytes of the samples: 16-bit little-endian, or 8-bit unsigned (v / 256 + 128, rounded).
std::vector<uint8_t> toDeviceBytes(const Samples& s, bool sixteenBit);
// The 16-bit value the engine makes of an 8-bit device byte.
int32_t fromEightBit(uint8_t byte);

}  // namespace signals
