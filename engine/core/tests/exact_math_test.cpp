// The engine's own cos, sin, pow and log: the same bytes in every build (digests over the engine's
// angles and over gains and exponents like the echo post-filter's), natively the C library's cos
// and sin at those angles, and the correctly rounded pow and log over dense sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

#include "engine/core/exact_math.h"
#include "testsupport/fnv_digest.h"

namespace {

uint32_t bitsOf(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The angles of the engine's tables and noise: the comfort noise's 2^15 phase draws, the Hann
// windows of every length up to 1,024, the quarter-wave tables of the transforms up to 8,192
// points and an even sweep over two turns either way.
void forEachEngineAngle(const std::function<void(double)>& use) {
  for (int32_t r = 0; r <= 0x7FFF; ++r) {
    use(static_cast<float>(r) / static_cast<float>(0x7FFF) * 6.2831854820251465f);
  }
  for (int32_t n = 2; n <= 1024; ++n) {
    for (int32_t i = 0; i < n; ++i) use(i * 6.283185307 / (n - 1));
  }
  const double pi = 3.141592653589793;
  for (int32_t count = 2; count <= 8192; count *= 2) {
    const double delta = pi / 4.0 / (count / 2);
    for (int32_t j = 0; j <= count / 2; ++j) use(delta * j);
    use(pi / count);
    use(2.0 * pi / count);
  }
  for (double x = -12.6; x < 12.6; x += 0.000731) use(x);
}

float floatFromBits(uint32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Gains in (0, 1] (every step-th float, subnormals included) and the post-filter's exponents: its
// adaptive exponent lies between about 0.4 and 27, times an over-subtraction factor of 1 to a few.
void forEachGainAndExponent(uint32_t step, const std::function<void(float, float)>& use) {
  for (float y = 0.25f; y < 140.0f; y *= 1.0137f) {
    for (uint32_t b = 1; b <= 0x3f800000u; b += step) use(floatFromBits(b), y);
    use(1.0f, y);
  }
  for (const float y : {0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 2.1f, 27.0f}) {
    for (uint32_t b = 7; b <= 0x3f800000u; b += step) use(floatFromBits(b), y);
  }
}

}  // namespace

TEST(ExactMathTest, SameBytesInEveryBuild) {
  FnvDigest trig;
  forEachEngineAngle([&](double x) {
    trig.add(bitsOf(static_cast<float>(exactCos(x))));
    trig.add(bitsOf(static_cast<float>(0.5 * exactSin(x))));
  });
  EXPECT_EQ(trig.value(), 0x01394d5ac464bc5full) << std::hex << trig.value();
}

#if defined(__GLIBC__)
// Natively the tables and the noise hold exactly what they held with the C library's functions.
TEST(ExactMathTest, NativeLibraryValuesAtTheEngineAngles) {
  int32_t differ = 0;
  forEachEngineAngle([&](double x) {
    differ += static_cast<float>(exactCos(x)) != static_cast<float>(std::cos(x)) ? 1 : 0;
    differ += static_cast<float>(exactSin(x)) != static_cast<float>(std::sin(x)) ? 1 : 0;
    differ += static_cast<float>(0.5 * exactCos(x)) != static_cast<float>(0.5 * std::cos(x)) ? 1 : 0;
    differ += static_cast<float>(0.5 * exactSin(x)) != static_cast<float>(0.5 * std::sin(x)) ? 1 : 0;
  });
  EXPECT_EQ(differ, 0);
}
#endif

TEST(ExactMathTest, ExactValuesAndLimits) {
  EXPECT_EQ(exactCos(0.0), 1.0);
  EXPECT_EQ(exactSin(0.0), 0.0);
  EXPECT_EQ(exactCos(-0.0), 1.0);
  // cos of the double nearest π/2 is the tiny distance to π/2, not zero: the value the Windows
  // library got wrong in the transform's roots.
  EXPECT_EQ(static_cast<float>(exactCos(1.5707963267948966)), 6.123234e-17f);
  EXPECT_EQ(static_cast<float>(exactSin(3.141592653589793)), 1.2246469e-16f);
  EXPECT_EQ(exactSin(-1.5707963267948966), -1.0);
  EXPECT_EQ(exactCos(3.141592653589793), -1.0);
  EXPECT_TRUE(std::isnan(exactCos(2.0e9)));
  EXPECT_TRUE(std::isnan(exactSin(std::numeric_limits<double>::infinity())));
  EXPECT_TRUE(std::isnan(exactSin(std::numeric_limits<double>::quiet_NaN())));
}

TEST(ExactMathTest, PowAndLogSameBytesInEveryBuild) {
  FnvDigest d;
  forEachGainAndExponent(99991, [&](float x, float y) { d.add(bitsOf(exactPow(x, y))); });
  for (uint32_t b = 1; b < 0x7f800000u; b += 9973) d.add(bitsOf(exactLog(floatFromBits(b))));
  EXPECT_EQ(d.value(), 0xb8ee5831ed0d61f4ull) << std::hex << d.value();
}

#if defined(__GLIBC__)
// The reference is the double pow and log rounded to float: correctly rounded except where the
// double lands exactly on a float midpoint, which the extended-precision functions settle.
TEST(ExactMathTest, PowAndLogCorrectlyRoundedOverDenseSweeps) {
  int64_t calls = 0;
  int64_t differ = 0;
  forEachGainAndExponent(19997, [&](float x, float y) {
    ++calls;
    const float mine = exactPow(x, y);
    const double xd = x;
    const long double xl = x;
    if (mine == static_cast<float>(std::pow(xd, static_cast<double>(y)))) return;
    if (mine == static_cast<float>(powl(xl, static_cast<long double>(y)))) return;
    ++differ;
    ADD_FAILURE() << std::hexfloat << "pow(" << x << ", " << y << ") = " << mine;
  });
  for (uint32_t b = 1; b < 0x7f800000u; b += 997) {
    const float x = floatFromBits(b);
    ++calls;
    const float mine = exactLog(x);
    if (mine == static_cast<float>(std::log(static_cast<double>(x)))) continue;
    if (mine == static_cast<float>(logl(static_cast<long double>(x)))) continue;
    ++differ;
    ADD_FAILURE() << std::hexfloat << "log(" << x << ") = " << mine;
  }
  EXPECT_EQ(differ, 0) << "of " << calls;
}
#endif

TEST(ExactMathTest, PowAndLogAtTheEdges) {
  const float inf = std::numeric_limits<float>::infinity();
  const float smallest = std::numeric_limits<float>::denorm_min();
  struct Case {
    float x, y, expected;
  };
  const Case cases[] = {
      {0.0f, 2.5f, 0.0f},         {0.0f, -1.0f, inf},
      {0.0f, 0.0f, 1.0f},         {0.37f, 0.0f, 1.0f},
      {1.0f, 19.3f, 1.0f},        {1.0f, 0.7f, 1.0f},
      {0.25f, 0.5f, 0.5f},        {0.5f, 10.0f, 0.0009765625f},
      {0.5f, 149.0f, smallest},   {0.5f, 150.0f, 0.0f},  // 2^-150 is a tie, which goes to even (0)
      {0.5f, 149.5f, smallest},   {1e-20f, 8.0f, 0.0f},
      {smallest, 1.0f, smallest}, {smallest, 0.5f, 3.7433921e-23f},
      {2.0f, 128.0f, inf},        {0.5f, -3.0f, 8.0f},
      // x² exactly midway between two floats: only an exact square rounds it to even.
      {0x1.219p-33f, 2.0f, 0x1.47867p-66f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bitsOf(exactPow(c.x, c.y)), bitsOf(c.expected)) << c.x << " ^ " << c.y;
  }
  EXPECT_TRUE(std::isnan(exactPow(-0.5f, 2.0f)));
  EXPECT_TRUE(std::isnan(exactPow(std::numeric_limits<float>::quiet_NaN(), 2.0f)));
  EXPECT_EQ(exactLog(1.0f), 0.0f);
  EXPECT_EQ(exactLog(0.0f), -inf);
  EXPECT_EQ(exactLog(smallest), -103.27893f);
  EXPECT_TRUE(std::isnan(exactLog(-1.0f)));
}
