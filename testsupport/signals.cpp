/*
 * Generates deterministic test signals and converts them to device bytes. Sines come from
 * sineOfCycles' own series, so they don't depend on the C library's sin. Every generator rounds
 * through roundToSample and clamps through saturate, and a count of zero or less yields an empty
 * vector. mix, offset and append combine the generators' outputs; downToSixteenKilohertz filters
 * and decimates, and toDeviceBytes and fromEightBit convert between samples and device bytes.
 */
#include "signals.h"

#include <algorithm>
#include <cmath>

namespace signals {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Clamps before narrowing, so out-of-range sums stick at -32768 or 32767 instead of wrapping
// around.
int16_t saturate(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// Halves round toward +infinity: 2.5 gives 3, and -2.5 gives -2.
int16_t roundToSample(double v) { return saturate(static_cast<int64_t>(std::floor(v + 0.5))); }

}  // namespace

int32_t samplesFor(int32_t rate, int32_t ms) {
  // The product is taken in 64 bits so rate * ms cannot overflow, and the result truncates: 44,100
  // Hz and 1 ms give 44.
  return static_cast<int32_t>(int64_t{rate} * ms / 1000);
}

double sineOfCycles(double cycles) {
  double x = cycles - std::floor(cycles);  // 0 <= x < 1
  double sign = 1.0;
  // In the second half-cycle, sin is the negative of the first half's, so x drops to 0..1/2 and
  // the sign flips.
  if (x >= 0.5) {
    x -= 0.5;
    sign = -1.0;
  }
  // Mirrors about a quarter cycle, leaving x in 0..1/4 where the series converges fastest; 0.8
  // cycles becomes 0.3, then 0.2, with sign -1.
  if (x > 0.25) x = 0.5 - x;
  // Taylor series of sin on 0..pi/2; the terms beyond the 17th power are below 1e-13.
  const double theta = kTwoPi * x;
  const double square = theta * theta;
  double term = theta;
  double sum = theta;
  for (int32_t k = 1; k <= 8; ++k) {
    // Each term is the previous one times -theta^2/((2k)(2k+1)), giving theta^3/3!, theta^5/5! and
    // so on up to theta^17/17!.
    term = -term * square / ((2.0 * k) * (2.0 * k + 1.0));
    sum += term;
  }
  return sign * sum;
}

Samples sine(int32_t rate, double hz, int32_t amplitude, int32_t count, double phase) {
  Samples s(static_cast<size_t>(std::max(count, 0)));
  for (int32_t n = 0; n < count; ++n) {
    s[n] = roundToSample(amplitude * sineOfCycles(hz * n / rate + phase));
  }
  return s;
}

bool dtmfFrequencies(char key, double& rowHz, double& columnHz) {
  static const char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
  static const double kRows[4] = {697.0, 770.0, 852.0, 941.0};
  static const double kColumns[4] = {1209.0, 1336.0, 1477.0, 1633.0};
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 4; ++c) {
      if (kKeys[r][c] == key) {
        rowHz = kRows[r];
        columnHz = kColumns[c];
        return true;
      }
    }
  }
  return false;
}

Samples dtmf(int32_t rate, char key, int32_t rowAmplitude, int32_t columnAmplitude, int32_t count) {
  double row = 0.0, column = 0.0;
  // An unknown key still gives count samples, all of them zero, rather than an empty vector.
  if (!dtmfFrequencies(key, row, column)) return silence(count);
  return mix(sine(rate, row, rowAmplitude, count), sine(rate, column, columnAmplitude, count));
}

Samples tones(int32_t rate, const std::vector<double>& hz, int32_t amplitude, int32_t count) {
  // Starting from full-length zeros keeps the length at count even for an empty hz list. Each
  // addition saturates in turn, so clipping happens step by step.
  Samples s = silence(count);
  for (double f : hz) s = mix(s, sine(rate, f, amplitude, count));
  return s;
}

Samples noise(uint32_t seed, int32_t amplitude, int32_t count) {
  Samples s(static_cast<size_t>(std::max(count, 0)));
  // A zero state would stay zero under xorshift forever, so seed 0 is replaced by a fixed nonzero
  // value.
  uint32_t state = seed == 0 ? 0x9E3779B9u : seed;
  // state % span lies in 0..2*amplitude and is shifted to -amplitude..amplitude; amplitude 1000
  // gives a span of 2001.
  const uint32_t span = static_cast<uint32_t>(2 * amplitude + 1);
  for (int32_t n = 0; n < count; ++n) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    s[n] = saturate(static_cast<int64_t>(state % span) - amplitude);
  }
  return s;
}

Samples pulses(int32_t period, int32_t width, int32_t high, int32_t low, int32_t count) {
  Samples s(static_cast<size_t>(std::max(count, 0)));
  // A period of 0 or less gives low everywhere; a width of at least period gives high everywhere.
  for (int32_t n = 0; n < count; ++n) s[n] = saturate(period > 0 && n % period < width ? high : low);
  return s;
}

Samples silence(int32_t count) { return Samples(static_cast<size_t>(std::max(count, 0)), 0); }

Samples voiced(int32_t period, int32_t amplitude, int32_t count, double gainPerPeriod) {
  // Two-pole resonance with pole radius 0.95 and 2 r cos(w) = 1.52, w near 820 Hz at 8 kHz.
  const double a1 = 1.52;
  const double a2 = -0.9025;
  // Peak of the unit pulse response over one period, to scale the first period to amplitude.
  double y1 = 0.0, y2 = 0.0, peak = 0.0;
  // Runs the filter on a single unit pulse for one period to find its largest magnitude. A period
  // below 1 counts as 1 in this loop.
  for (int32_t n = 0; n < std::max(period, 1); ++n) {
    const double y = (n == 0 ? 1.0 : 0.0) + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    peak = std::max(peak, y < 0.0 ? -y : y);
  }
  Samples s(static_cast<size_t>(std::max(count, 0)));
  // The filter is linear, so scaling the pulse by amplitude / peak makes the first period peak at
  // amplitude.
  double pulse = amplitude / peak;
  y1 = y2 = 0.0;
  for (int32_t n = 0; n < count; ++n) {
    // From the second period on, each new pulse is gainPerPeriod times the previous one, while the
    // ringing of earlier periods still adds in.
    if (n > 0 && n % period == 0) pulse *= gainPerPeriod;
    const double y = (n % period == 0 ? pulse : 0.0) + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    s[n] = roundToSample(y);
  }
  return s;
}

Samples dcStep(int32_t before, int32_t after, int32_t stepAt, int32_t count) {
  Samples s(static_cast<size_t>(std::max(count, 0)));
  for (int32_t n = 0; n < count; ++n) s[n] = saturate(n < stepAt ? before : after);
  return s;
}

Samples mix(const Samples& a, const Samples& b) {
  // Past its end, the shorter input counts as zeros.
  Samples s(std::max(a.size(), b.size()));
  for (size_t n = 0; n < s.size(); ++n) {
    const int64_t va = n < a.size() ? a[n] : 0;
    const int64_t vb = n < b.size() ? b[n] : 0;
    s[n] = saturate(va + vb);
  }
  return s;
}

Samples offset(const Samples& s, int32_t dc) {
  Samples out(s.size());
  for (size_t n = 0; n < s.size(); ++n) out[n] = saturate(int64_t{s[n]} + dc);
  return out;
}

Samples& append(Samples& a, const Samples& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Samples downToSixteenKilohertz(const Samples& x) {
  constexpr int32_t kTaps = 97;
  constexpr double kCutoff = 7000.0 / 48000.0;  // in cycles per input sample
  double h[kTaps];
  for (int32_t i = 0; i < kTaps; ++i) {
    const double t = i - (kTaps - 1) / 2.0;
    // The ideal low-pass response sin(2 pi fc t)/(pi t), using its limit 2 fc at the centre tap (i
    // = 48, t = 0).
    const double sinc = t == 0.0 ? 2.0 * kCutoff : sineOfCycles(kCutoff * t) / (kTwoPi / 2.0 * t);
    // Adding a quarter cycle turns the sine into cos(2 pi i/96), giving the Hamming window.
    const double hamming = 0.54 - 0.46 * sineOfCycles(0.25 + 1.0 * i / (kTaps - 1));  // cos
    h[i] = sinc * hamming;
  }
  Samples y;
  y.reserve(x.size() / 3);
  // Output n/3 filters x[n..n+96], so the output lags by 48 input samples (16 outputs). Tails that
  // cannot fill all 97 taps are dropped, and an input of 97 samples or fewer gives no output.
  for (size_t n = 0; n + kTaps < x.size(); n += 3) {
    double sum = 0.0;
    for (int32_t i = 0; i < kTaps; ++i) sum += h[i] * x[n + static_cast<size_t>(i)];
    y.push_back(roundToSample(sum));
  }
  return y;
}

std::vector<uint8_t> toDeviceBytes(const Samples& s, bool sixteenBit) {
  std::vector<uint8_t> bytes;
  bytes.reserve(s.size() * (sixteenBit ? 2 : 1));
  for (int16_t v : s) {
    if (sixteenBit) {
      // Two's-complement bits go out low byte first, so -2 gives FE FF.
      const uint16_t u = static_cast<uint16_t>(v);
      bytes.push_back(static_cast<uint8_t>(u & 0xFF));
      bytes.push_back(static_cast<uint8_t>(u >> 8));
    } else {
      // Adding 32768 makes the value unsigned and adding 128 rounds before the low byte is
      // dropped. For 32767 the sum shifts to 256, which min caps at 255.
      bytes.push_back(static_cast<uint8_t>(std::min((int32_t{v} + 32768 + 128) >> 8, 255)));
    }
  }
  return bytes;
}

// This is the byte mapping's inverse without rounding: 128 gives 0, and 255 gives 32512, never
// 32767.
int32_t fromEightBit(uint8_t byte) { return byte * 256 - 32768; }

}  // namespace signals
