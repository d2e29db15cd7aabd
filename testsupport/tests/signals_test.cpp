// The test-signal generators: shapes, levels, DTMF keys and device bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "testsupport/signals.h"

using namespace signals;

TEST(SignalsTest, SineMatchesTheLibraryAndRoundsToSamples) {
  for (int32_t i = -400; i <= 400; ++i) {
    // Steps of 1/97 cycle over about ±4 cycles hit every quadrant and negative inputs, exercising
    // the range reduction.
    const double cycles = i / 97.0;
    EXPECT_NEAR(sineOfCycles(cycles), std::sin(6.283185307179586 * cycles), 1e-12) << cycles;
  }
  // 2 kHz at 8 kHz: four samples a period, peaks exact.
  const Samples s = sine(8000, 2000.0, 10000, 8);
  const Samples expected = {0, 10000, 0, -10000, 0, 10000, 0, -10000};
  EXPECT_EQ(s, expected);
  // A phase of 0.25 cycle puts sample 0 at the peak of the sine.
  EXPECT_EQ(sine(48000, 1000.0, 5000, 48, 0.25)[0], 5000) << "phase in cycles";
}

TEST(SignalsTest, DtmfKeysHaveTheirRowAndColumn) {
  struct Case {
    char key;
    double row, column;
  };
  // Cases from every row and every column, including the symbol and letter keys.
  const Case cases[] = {{'1', 697, 1209}, {'5', 770, 1336}, {'9', 852, 1477}, {'0', 941, 1336},
                        {'*', 941, 1209}, {'#', 941, 1477}, {'A', 697, 1633}, {'D', 941, 1633}};
  for (const Case& c : cases) {
    double row = 0, column = 0;
    ASSERT_TRUE(dtmfFrequencies(c.key, row, column)) << c.key;
    EXPECT_EQ(row, c.row) << c.key;
    EXPECT_EQ(column, c.column) << c.key;
  }
  double row, column;
  EXPECT_FALSE(dtmfFrequencies('E', row, column));
  // An unknown key still yields the requested count of zero samples.
  EXPECT_EQ(dtmf(8000, 'E', 1000, 1000, 10), silence(10));
  // A key's signal is exactly the saturated sum of its two sines.
  EXPECT_EQ(dtmf(8000, '5', 3000, 2000, 400),
            mix(sine(8000, 770, 3000, 400), sine(8000, 1336, 2000, 400)));
}

TEST(SignalsTest, NoiseIsFixedBySeedAndBounded) {
  const Samples a = noise(7, 1000, 5000);
  EXPECT_EQ(a, noise(7, 1000, 5000));
  EXPECT_NE(a, noise(8, 1000, 5000));
  int32_t low = 0, high = 0;
  int64_t sum = 0;
  for (int16_t v : a) {
    low = std::min<int32_t>(low, v);
    high = std::max<int32_t>(high, v);
    sum += v;
  }
  EXPECT_GE(low, -1000);
  EXPECT_LE(high, 1000);
  // 5,000 draws from 2,001 values land within 50 of both ends, which shows the whole span is used.
  EXPECT_LT(low, -950);
  EXPECT_GT(high, 950);
  // The mean stays within ±50 of zero.
  EXPECT_LT(std::llabs(sum / 5000), 50);
}

TEST(SignalsTest, PulsesStepsAndMixing) {
  EXPECT_EQ(pulses(4, 1, 9, -1, 9), (Samples{9, -1, -1, -1, 9, -1, -1, -1, 9}));
  EXPECT_EQ(dcStep(-5, 7, 2, 4), (Samples{-5, -5, 7, 7}));
  // 32000+1000 clips to 32767 and -32000-1000 to -32768; the third sample has no partner and
  // passes through.
  EXPECT_EQ(mix(Samples{32000, -32000, 1}, Samples{1000, -1000}), (Samples{32767, -32768, 1}));
  EXPECT_EQ(offset(Samples{0, 32000}, 2000), (Samples{2000, 32767}));
  Samples joined = silence(2);
  append(joined, Samples{3});
  EXPECT_EQ(joined, (Samples{0, 0, 3}));
  EXPECT_EQ(samplesFor(48000, 20), 960);
}

TEST(SignalsTest, DeviceBytes) {
  EXPECT_EQ(toDeviceBytes(Samples{1, -2, 0x1234}, true),
            (std::vector<uint8_t>{0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12}));
  EXPECT_EQ(toDeviceBytes(Samples{0, -32768, 32767, 32512, 127, 128}, false),
            (std::vector<uint8_t>{128, 0, 255, 255, 128, 129}));
  EXPECT_EQ(fromEightBit(128), 0);
  EXPECT_EQ(fromEightBit(0), -32768);
  EXPECT_EQ(fromEightBit(255), 32512);
}

TEST(SignalsTest, VoicedRepeatsItsPeriodAtTheGivenPeak) {
  const signals::Samples v = signals::voiced(50, 8000, 500);
  const signals::Samples decaying = signals::voiced(50, 8000, 500, 0.5);
  int32_t peak = 0;
  for (int32_t n = 0; n < 50; ++n) peak = std::max<int32_t>(peak, std::abs(v[n]));
  // The first period's largest magnitude is scaled to exactly the amplitude.
  EXPECT_EQ(peak, 8000);
  // The gain applies only from the second period on, so the first samples are equal.
  EXPECT_EQ(v[0], decaying[0]);
  // Steady periods repeat (the ringing of the one before has died down to a few units).
  for (int32_t n = 0; n < 50; ++n) EXPECT_NEAR(v[300 + n], v[350 + n], 2) << n;
  // Each period of the decaying voice is half the one before: the third peaks near 2,000 (plus
  // what is left of the louder periods before it).
  int32_t third = 0;
  // Samples 100 to 149 form the third period, whose pulse is a quarter of the first.
  for (int32_t n = 100; n < 150; ++n) third = std::max<int32_t>(third, std::abs(decaying[n]));
  EXPECT_NEAR(third, 2000, 500);
}
