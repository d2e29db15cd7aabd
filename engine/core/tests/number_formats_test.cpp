// The named number formats: Q7 scaling and percentages against values worked out by hand.
#include <gtest/gtest.h>

#include <climits>

#include "engine/core/number_formats.h"

TEST(NumberFormatsTest, ScaleQ7AgainstHandWorkedValues) {
  struct Case {
    int32_t sample;
    int64_t gain;
    int32_t expected;
  };
  const Case cases[] = {
      {1000, 128, 1000},        // unity: a copy
      {-32768, 128, -32768},    // unity copies even beyond the sample limit
      {32767, 128, 32767},
      {100, 64, 50},            // half
      {-100, 64, -50},
      {3, 64, 1},               // 1.5 toward zero
      {-3, 64, -1},             // -1.5 toward zero, not down to -2
      {1, 127, 0},              // 0.99
      {-1, 127, 0},             // -0.99 toward zero
      {-32768, 127, -32512},    // exact: below unity nothing is limited
      {32767, 127, 32511},      // 32,511.007
      {255, 129, 256},          // 256.99 toward zero
      {-255, 129, -256},
      {30000, 256, 32512},      // above unity: limited to the sample limit
      {-30000, 256, -32512},
      {32512, 129, 32512},      // 32,766 limited
      {1, INT32_MAX, 32512},
      {-1, INT32_MAX, -32512},
      {20000, 0, 0},
      {-20000, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scaleQ7(c.sample, c.gain), c.expected) << c.sample << " x " << c.gain;
  }
}

TEST(NumberFormatsTest, PercentToQ7TruncatesAndSaturates) {
  struct Case {
    int64_t percent;
    int32_t expected;
  };
  const Case cases[] = {
      {100, 128}, {50, 64}, {10, 12},   // 12.8 truncated
      {-10, -12},                       // -12.8 toward zero
      {1677721599, 2147483646},         // the largest that fits
      {1677721600, INT32_MAX},          // 2,147,483,648 saturates
      {INT32_MIN, INT32_MIN},           // -2,748,779,069 saturates
  };
  for (const Case& c : cases) EXPECT_EQ(percentToQ7(c.percent), c.expected) << c.percent;
}
