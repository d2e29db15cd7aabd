#include "exact_math.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// π/2 in three parts: the first two of 33 bits, so that k times them is exact for k < 2^20.
constexpr double kHalfPi1 = 0x1.921fb54400000p+0;
constexpr double kHalfPi2 = 0x1.0b4611a600000p-34;
constexpr double kHalfPi3 = 0x1.3198a2e037073p-69;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;

// Nearest integer of v for |v| < 2^30 (ties away from zero); only + and truncation, so every build
// agrees.
int32_t nearestInt(double v) { return static_cast<int32_t>(v < 0.0 ? v - 0.5 : v + 0.5); }

// Taylor series of sin and cos on |r| <= π/4, highest power first (the first omitted term is
// below 2^-60 of the result): sin r = r - r·z·P(z) and cos r = 1 - z·Q(z), z = r².
constexpr int32_t kTerms = 9;
constexpr double kSeries[2][kTerms] = {
    {0.0, 1.0 / 355687428096000.0, 1.0 / 1307674368000.0, 1.0 / 6227020800.0, 1.0 / 39916800.0,
     1.0 / 362880.0, 1.0 / 5040.0, 1.0 / 120.0, 1.0 / 6.0},
    {1.0 / 6402373705728000.0, 1.0 / 20922789888000.0, 1.0 / 87178291200.0, 1.0 / 479001600.0,
     1.0 / 3628800.0, 1.0 / 40320.0, 1.0 / 720.0, 1.0 / 24.0, 0.5},
};
constexpr double kQuadrantSign[4] = {1.0, 1.0, -1.0, -1.0};

// sin r (even = 0) or cos r (even = 1), chosen by arithmetic rather than a branch: the quadrant
// of the engine's random phases would defeat branch prediction.
double series(double r, int32_t even) {
  const double* c = kSeries[even];
  const double z = r * r;
  // Estrin's scheme (pairs, then pairs of pairs): a shorter chain of dependent steps than Horner's.
  const double z2 = z * z;
  const double z4 = z2 * z2;
  const double p01 = c[1] - z * c[0];
  const double p23 = c[3] - z * c[2];
  const double p45 = c[5] - z * c[4];
  const double p67 = c[7] - z * c[6];
  const double p0123 = p23 + z2 * p01;
  const double p4567 = p67 + z2 * p45;
  const double p = c[8] - z * (p4567 + z4 * p0123);
  const double evenD = static_cast<double>(even);
  const double base = (1.0 - evenD) * r + evenD;  // r or 1, exactly
  return base - (base * z) * p;
}

// x = k·π/2 + r with |r| <= π/4 (a little more at rounding ties); returns r and sets quadrant to
// k mod 4. The first two products are exact and the subtractions lose nothing where r is small.
double reduceQuarterTurns(double x, int32_t& quadrant) {
  const int32_t k = nearestInt(x * kTwoOverPi);
  const double kd = static_cast<double>(k);
  quadrant = k & 3;
  return ((x - kd * kHalfPi1) - kd * kHalfPi2) - kd * kHalfPi3;
}

}  // namespace

// sin(kπ/2 + r) is ±sin r for even k and ±cos r for odd k; cos(kπ/2 + r) = sin((k+1)π/2 + r).
double exactSin(double x) {
  if (!(std::fabs(x) < 1.0e9)) return std::numeric_limits<double>::quiet_NaN();
  int32_t quadrant = 0;
  const double r = reduceQuarterTurns(x, quadrant);
  return kQuadrantSign[quadrant] * series(r, quadrant & 1);
}

double exactCos(double x) {
  if (!(std::fabs(x) < 1.0e9)) return std::numeric_limits<double>::quiet_NaN();
  int32_t quadrant = 0;
  const double r = reduceQuarterTurns(x, quadrant);
  quadrant = (quadrant + 1) & 3;
  return kQuadrantSign[quadrant] * series(r, quadrant & 1);
}
