// The engine's own cos and sin: the same bytes in every build (a digest over the angles the engine
// uses), and natively the C library's values at those angles once rounded to float.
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
