/*
 * Builds speech-like audio syllable by syllable into a zeroed double buffer, drawing every random
 * choice from one mt19937 seeded by seed. Each syllable draws its length, two formants and a pitch
 * glide. A pulse train plus noise drives the first resonator, and that resonator's output feeds
 * the second. Finally the whole buffer is scaled so its largest magnitude becomes amplitude.
 */
#include "testsupport/synthetic_speech.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace signals {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

Samples syntheticSpeech(uint32_t seed, int32_t rate, int32_t count, double amplitude) {
  std::mt19937 random(seed);
  const auto uniform = [&random](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  std::vector<double> y(static_cast<size_t>(count), 0.0);
  int32_t t = 0;
  while (t < count) {
    // At 16,000 Hz, a syllable spans 1,920 to 4,800 samples.
    const int32_t length = static_cast<int32_t>(uniform(0.12, 0.30) * rate);
    const double f1 = uniform(300.0, 900.0);
    const double f2 = uniform(1000.0, 2600.0);
    const double pitchFrom = uniform(90.0, 220.0);
    const double pitchTo = pitchFrom * uniform(0.8, 1.25);
    // Two-pole resonators with bandwidths of about 100 and 150 Hz.
    const auto resonator = [rate](double f, double bandwidth, double& a1, double& a2) {
      // The pole radius exp(-pi B / rate) sets the bandwidth B; at 8,000 Hz with B = 100 Hz, r is
      // about 0.961.
      const double r = std::exp(-kPi * bandwidth / rate);
      a1 = 2.0 * r * std::cos(2.0 * kPi * f / rate);
      a2 = -r * r;
    };
    double a1, a2, b1, b2;
    resonator(f1, 100.0, a1, a2);
    resonator(f2, 150.0, b1, b2);
    // Filter states and phase restart at zero for every syllable, so no ringing carries into the
    // next one.
    double u1 = 0, u2 = 0, v1 = 0, v2 = 0, phase = 0.0;
    for (int32_t i = 0; i < length && t + i < count; ++i) {
      const double x = static_cast<double>(i) / length;
      const double pitch = pitchFrom + (pitchTo - pitchFrom) * x;
      // Phase counts pitch cycles, and each time it passes 1 a unit pulse joins the excitation, so
      // the pulse spacing follows the glide.
      phase += pitch / rate;
      double excitation = 0.05 * uniform(-1.0, 1.0);
      if (phase >= 1.0) {
        phase -= 1.0;
        excitation += 1.0;
      }
      const double u = excitation + a1 * u1 + a2 * u2;
      u2 = u1;
      u1 = u;
      const double v = u + b1 * v1 + b2 * v2;
      v2 = v1;
      v1 = v;
      // The envelope is a half sine that rises from 0 to 1 and falls back over the syllable.
      const double envelope = std::sin(kPi * x);
      y[static_cast<size_t>(t + i)] = (u + 0.5 * v) * envelope;
    }
    t += length;
    // One gap in five is a pause of 300 to 600 ms; the others last 30 to 120 ms and stay zero in
    // the buffer.
    t += static_cast<int32_t>((uniform(0.0, 1.0) < 0.2 ? uniform(0.3, 0.6) : uniform(0.03, 0.12)) * rate);
  }
  // Starting at 1e-9 avoids dividing by zero when nothing was written, for example when count is
  // 0.
  double peak = 1e-9;
  for (double v : y) peak = std::max(peak, std::abs(v));
  Samples s(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) s[i] = static_cast<int16_t>(std::lround(y[i] / peak * amplitude));
  return s;
}

}  // namespace signals
