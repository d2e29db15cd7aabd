#include "mixed_input.h"

#include <algorithm>

namespace signals {

namespace {

constexpr int32_t kTickRate = 8000;

// voiced() made at 8,000 Hz, each sample repeated for the device rate.
Samples voicedAt(int32_t rate, int32_t period, int32_t amplitude, int32_t ms, double gain) {
  const Samples ticks = voiced(period, amplitude, samplesFor(kTickRate, ms), gain);
  const int32_t factor = std::max(rate / kTickRate, 1);
  Samples s;
  s.reserve(ticks.size() * static_cast<size_t>(factor));
  for (int16_t v : ticks) s.insert(s.end(), static_cast<size_t>(factor), v);
  return s;
}

Samples block(int32_t rate, int32_t b) {
  static const char kKeys[] = "51#90*";
  Samples s;
  // Syllables with gaps: pitch 110..170 Hz, four loudness steps, rising or falling.
  for (int32_t k = 0; k < 8; ++k) {
    const int32_t hz = 110 + 15 * ((k + b) % 5);
    const int32_t amplitude = 4000 + 1500 * ((3 * k + b) % 4);
    append(s, voicedAt(rate, kTickRate / hz, amplitude, 250, k % 2 == 0 ? 0.995 : 1.002));
    append(s, silence(samplesFor(rate, 60)));
  }
  append(s, noise(1000 + static_cast<uint32_t>(b), 3000, samplesFor(rate, 1000)));
  append(s, silence(samplesFor(rate, 300)));
  append(s, dtmf(rate, kKeys[b % 6], 7000, 7000, samplesFor(rate, 120)));
  append(s, silence(samplesFor(rate, 200)));
  // Loud vowels with a falling pitch.
  for (int32_t k = 0; k < 4; ++k) append(s, voicedAt(rate, 84 - 4 * k + b, 10000, 500, 1.0));
  append(s, silence(samplesFor(rate, 2000)));
  // Background noise under everything so far; the rest of the block is digital silence.
  s = mix(s, noise(2000 + static_cast<uint32_t>(b), 250, static_cast<int32_t>(s.size())));
  s.resize(static_cast<size_t>(samplesFor(rate, 10000)), 0);
  return s;
}

}  // namespace

Samples mixedInput(int32_t rate, int32_t seconds) {
  Samples s;
  for (int32_t b = 0; b < seconds / 10; ++b) append(s, block(rate, b));
  return s;
}

}  // namespace signals
