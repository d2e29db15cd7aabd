// The engine's own pow and log for floats: log2 x from a table of reciprocals and a short series,
// then 2^(y·log2 x) from a table of 2^(j/64) and a short series, all in double and rounded to
// float once. The double result is within a few 1e-15 of the exact value, so the float result is
// the correctly rounded one except within that distance of a midpoint between two floats. The
// tables are built at compile time with + - * / only, so every build holds the same bits.
#include "exact_math.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr double kLn2 = 0x1.62e42fefa39efp-1;
constexpr double kInvLn2 = 0x1.71547652b82fep0;

// ---- log2 ----
// A positive float is z·2^k with z in [kOffset, 2·kOffset), about [0.7, 1.4). The 7 bits below
// the exponent of (bits - kOffsetBits) pick one of 128 sub-ranges; each has a reciprocal 1/c of
// at most 29 significant bits, so that r = z·(1/c) - 1 is exact, and log2 c. |r| < 0.004.
constexpr int32_t kLogBits = 7;
constexpr int32_t kLogSize = 1 << kLogBits;
constexpr uint32_t kOffsetBits = 0x3f328000u;  // 1.0 lies in the middle of a sub-range
constexpr int32_t kLogShift = 23 - kLogBits;

struct LogEntry {
  double invC;
  double log2C;
};

constexpr double floatFromBits(uint32_t bits) {
  // Only for positive normal floats, at compile time: mantissa and exponent by arithmetic.
  const int32_t exponent = static_cast<int32_t>(bits >> 23) - 127;
  double v = 1.0 + static_cast<double>(bits & 0x7fffffu) / 8388608.0;
  for (int32_t e = 0; e < exponent; ++e) v *= 2.0;
  for (int32_t e = 0; e > exponent; --e) v /= 2.0;
  return v;
}

// ln a for a in [0.5, 2] by 2·atanh((a-1)/(a+1)), summed until the terms vanish.
constexpr double naturalLog(double a) {
  const double s = (a - 1.0) / (a + 1.0);
  const double s2 = s * s;
  double term = s;
  double sum = 0.0;
  for (int32_t n = 1; n < 80; n += 2) {
    sum += term / n;
    term *= s2;
  }
  return 2.0 * sum;
}

constexpr std::array<LogEntry, kLogSize> makeLogTable() {
  std::array<LogEntry, kLogSize> table{};
  for (int32_t i = 0; i < kLogSize; ++i) {
    const uint32_t first = kOffsetBits + (static_cast<uint32_t>(i) << kLogShift);
    const uint32_t last = first + (1u << kLogShift);
    const double lo = floatFromBits(first);
    const double hi = floatFromBits(last);
    if (lo <= 1.0 && 1.0 < hi) {
      table[i] = {1.0, 0.0};  // log2 1 exactly
      continue;
    }
    const double c = (lo + hi) / 2.0;
    const double scaled = 268435456.0 / c;  // 2^28 / c, rounded to an integer below
    const double invC = static_cast<double>(static_cast<int64_t>(scaled + 0.5)) / 268435456.0;
    table[i] = {invC, -naturalLog(invC) / kLn2};
  }
  return table;
}

constexpr std::array<LogEntry, kLogSize> kLogTable = makeLogTable();

// log2(1 + r) for |r| < 0.004: the Taylor series of ln(1 + r) to r^6, times 1/ln 2. The first
// omitted term is below 1e-17.
constexpr double kLogSeries[6] = {kInvLn2,        -kInvLn2 / 2.0, kInvLn2 / 3.0,
                                  -kInvLn2 / 4.0, kInvLn2 / 5.0,  -kInvLn2 / 6.0};

uint32_t bitsOf(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// log2 of a positive finite normal float, as an integer part k and a fraction part:
// log2 x = k + fraction, |fraction| < 0.6.
[[gnu::always_inline]] inline double log2Parts(uint32_t bits, int32_t& k) {
  const uint32_t offsetBits = bits - kOffsetBits;
  k = static_cast<int32_t>(offsetBits) >> 23;
  const int32_t i = static_cast<int32_t>(offsetBits >> kLogShift) & (kLogSize - 1);
  const uint32_t zBits = bits - (offsetBits & 0xff800000u);
  float z;
  std::memcpy(&z, &zBits, sizeof z);
  const double r = static_cast<double>(z) * kLogTable[i].invC - 1.0;
  const double r2 = r * r;
  const double p01 = kLogSeries[0] + r * kLogSeries[1];
  const double p23 = kLogSeries[2] + r * kLogSeries[3];
  const double p45 = kLogSeries[4] + r * kLogSeries[5];
  return kLogTable[i].log2C + r * (p01 + r2 * (p23 + r2 * p45));
}

// ---- exp2 ----
constexpr int32_t kExpBits = 6;
constexpr int32_t kExpSize = 1 << kExpBits;

// e^u by its Taylor series, summed until the terms vanish (u in [0, 0.7)).
constexpr double naturalExp(double u) {
  double term = 1.0;
  double sum = 1.0;
  for (int32_t n = 1; n < 40; ++n) {
    term = term * u / n;
    sum += term;
  }
  return sum;
}

constexpr std::array<double, kExpSize> makeExpTable() {
  std::array<double, kExpSize> table{};
  for (int32_t j = 0; j < kExpSize; ++j) table[j] = naturalExp(j * kLn2 / kExpSize);
  return table;
}

constexpr std::array<double, kExpSize> kExpTable = makeExpTable();

// 2^f for |f| <= 1/128: the Taylor series of e^(f·ln 2) to the fifth power; the first omitted
// term is below 4e-17.
constexpr double kExpSeries[5] = {kLn2, kLn2* kLn2 / 2.0, kLn2* kLn2* kLn2 / 6.0,
                                  kLn2* kLn2* kLn2* kLn2 / 24.0,
                                  kLn2* kLn2* kLn2* kLn2* kLn2 / 120.0};

// Adding this rounds a double of magnitude below 2^50 to an integer held in its low bits.
constexpr double kRoundingShift = 0x1.8p52;

// 2^(whole + part), where whole is exact and |part| is smaller; rounded once to float. Results
// below the smallest float underflow to 0, above the largest to infinity.
[[gnu::always_inline]] inline float exp2Sum(double whole, double part) {
  const double t = whole + part;
  if (t < -160.0) return 0.0f;
  if (t > 160.0) return std::numeric_limits<float>::infinity();
  const double shifted = t * kExpSize + kRoundingShift;
  uint64_t nBits;
  std::memcpy(&nBits, &shifted, sizeof nBits);
  const double n = shifted - kRoundingShift;
  // whole - n/64 is exact (both are short multiples of small powers of two), and so nearly is
  // adding part, whose size cancels.
  const double f = (whole - n / kExpSize) + part;
  const int32_t j = static_cast<int32_t>(nBits & (kExpSize - 1));
  const int64_t e = static_cast<int64_t>(static_cast<int32_t>(nBits) >> kExpBits);
  uint64_t scaleBits;
  std::memcpy(&scaleBits, &kExpTable[j], sizeof scaleBits);
  scaleBits += static_cast<uint64_t>(e) << 52;
  double scale;
  std::memcpy(&scale, &scaleBits, sizeof scale);
  const double f2 = f * f;
  const double p01 = kExpSeries[0] + f * kExpSeries[1];
  const double p23 = kExpSeries[2] + f * kExpSeries[3];
  const double p = f * (p01 + f2 * (p23 + f2 * kExpSeries[4]));
  return static_cast<float>(scale + scale * p);
}

// A positive float as a normal one times 2^-adjust (subnormals scaled up by 2^23).
uint32_t normalBits(float x, int32_t& adjust) {
  adjust = 0;
  if (x >= 1.17549435e-38f) return bitsOf(x);
  adjust = 23;
  return bitsOf(x * 8388608.0f);
}

}  // namespace

float exactPow(float x, float y) {
  const uint32_t xBits = bitsOf(x);
  // The usual case: x positive, normal and finite; y finite and not 0.
  if (xBits - 0x00800000u >= 0x7f000000u || !(y != 0.0f && y - y == 0.0f)) {
    if (y == 0.0f) return 1.0f;
    if (x != x || y != y) return std::numeric_limits<float>::quiet_NaN();
    if (x < 0.0f) return std::numeric_limits<float>::quiet_NaN();  // no powers of negatives
    if (x == 0.0f) return y > 0.0f ? 0.0f : std::numeric_limits<float>::infinity();
    if (x == 1.0f) return 1.0f;
    if (x == std::numeric_limits<float>::infinity()) return y > 0.0f ? x : 0.0f;
    if (y - y != 0.0f) {  // y infinite
      return (x < 1.0f) == (y > 0.0f) ? 0.0f : std::numeric_limits<float>::infinity();
    }
  }
  // Small whole powers by products: a float with few significant bits can have a power that lies
  // exactly midway between two floats, which only exact arithmetic rounds the right way. x² is
  // exact in double; x³ and x⁴ are rounded once there, exact wherever they can be a midpoint.
  const double xd = x;
  if (y == 2.0f) return static_cast<float>(xd * xd);
  if (y == 3.0f) return static_cast<float>(xd * xd * xd);
  if (y == 4.0f) return static_cast<float>((xd * xd) * (xd * xd));
  int32_t adjust = 0;
  int32_t k = 0;
  const double fraction = log2Parts(normalBits(x, adjust), k);
  const double yd = y;
  // y·(k - adjust) is exact: 24 significant bits times 9.
  return exp2Sum(yd * static_cast<double>(k - adjust), yd * fraction);
}

float exactLog(float x) {
  if (!(x > 0.0f)) {
    if (x == 0.0f) return -std::numeric_limits<float>::infinity();
    return std::numeric_limits<float>::quiet_NaN();
  }
  if (x == std::numeric_limits<float>::infinity()) return x;
  int32_t adjust = 0;
  int32_t k = 0;
  const double fraction = log2Parts(normalBits(x, adjust), k);
  return static_cast<float>((static_cast<double>(k - adjust) + fraction) * kLn2);
}
