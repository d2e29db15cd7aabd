// The tone detector on its own: digit decisions over Goertzel blocks and the answer-tone filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/2_rings/tone_detector.h"
#include "testsupport/signals.h"

namespace {

// Samples per Goertzel block; the signals below are sized in whole blocks.
constexpr int32_t kBlock = ToneDetector::kBlockSamples;

// Feeds one sample at a time. The block count and filter state carry over between calls, and later
// tests rely on that.
void run(ToneDetector& detector, const signals::Samples& s) {
  for (int16_t x : s) detector.dtmfStep(x);
}

signals::Samples key(char k, int32_t blocks, int32_t rowAmplitude = 8000,
                     int32_t columnAmplitude = 8000) {
  // A key at 8000 Hz lasting a whole number of blocks, with its own amplitude for each tone so
  // that twist can be tested.
  return signals::dtmf(8000, k, rowAmplitude, columnAmplitude, blocks * kBlock);
}

}  // namespace

TEST(ToneDetectorTest, CoefficientsAreTwiceTheCosineOfEachTone) {
  const ToneDetector detector;
  // Rows first, then columns, in the order of adCoeff.
  const double hz[] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
  for (int32_t i = 0; i < ToneDetector::kTones; ++i) {
    EXPECT_NEAR(detector.adCoeff[i], 2.0 * std::cos(6.283185308 * hz[i] / 8000.0), 1e-15) << hz[i];
  }
  // The 20 answer-tone taps mirror about the middle: the first matches the last, and the tenth
  // matches the eleventh.
  EXPECT_EQ(detector.afTaps[0], detector.afTaps[19]);
  EXPECT_EQ(detector.afTaps[9], detector.afTaps[10]);
  EXPECT_FLOAT_EQ(detector.afTaps[1], 0.00545f);
}

TEST(ToneDetectorTest, EveryKeyIsDetectedAfterSevenValidBlocks) {
  for (char k : std::string("0123456789*#ABCD")) {
    SCOPED_TRACE(k);
    ToneDetector detector;
    const signals::Samples s = key(k, 7);
    // After six of the seven blocks cDigit already shows the key, but only the seventh valid block
    // sets bDigitDetected.
    run(detector, signals::Samples(s.begin(), s.end() - kBlock));
    EXPECT_EQ(detector.cDigit, k);
    EXPECT_EQ(detector.bDigitDetected, 0) << "six blocks are not enough";
    run(detector, signals::Samples(s.end() - kBlock, s.end()));
    EXPECT_EQ(detector.bDigitDetected, 1);
    EXPECT_EQ(detector.cDigit, k);
  }
}

TEST(ToneDetectorTest, TwistAndThirdToneRejections) {
  struct Case {
    const char* name;
    signals::Samples signal;
    bool accepted;
  };
  // Energy goes with amplitude squared, so the ratios are 0.6² = 0.36, 0.3² = 0.09, 0.75² = 0.5625
  // and 0.5² = 0.25. A weaker column is accepted down to 0.158 of the row, but a weaker row only
  // down to 0.398 of the column.
  const std::vector<Case> cases = {
      {"row stronger, column at 0.36 of its energy", key('5', 8, 8000, 4800), true},
      {"row stronger, column below 0.158 of its energy", key('5', 8, 8000, 2400), false},
      {"column stronger, row at 0.56 of its energy", key('5', 8, 6000, 8000), true},
      {"column stronger, row below 0.398 of its energy", key('5', 8, 4000, 8000), false},
      {"a third tone", signals::tones(8000, {770, 852, 1336}, 8000, 8 * kBlock), false},
      {"a third tone among columns", signals::tones(8000, {770, 1336, 1477}, 8000, 8 * kBlock), false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ToneDetector detector;
    run(detector, tc.signal);
    EXPECT_EQ(detector.bDigitDetected, tc.accepted ? 1 : 0);
    // A rejected signal leaves '?' in cDigit.
    EXPECT_EQ(detector.cDigit, tc.accepted ? '5' : '?');
  }
}

TEST(ToneDetectorTest, AnInvalidBlockClearsADetectedDigit) {
  ToneDetector detector;
  run(detector, key('7', 8));
  ASSERT_EQ(detector.bDigitDetected, 1);
  // One block holding three tones is invalid and clears the digit, the detected flag and the
  // repeat count.
  run(detector, signals::tones(8000, {852, 941, 1209}, 8000, kBlock));
  EXPECT_EQ(detector.bDigitDetected, 0);
  EXPECT_EQ(detector.cDigit, '?');
  EXPECT_EQ(detector.iRepeatCount, 0);
}

TEST(ToneDetectorTest, QuietBlocksLeaveTheDigitDetected) {
  ToneDetector detector;
  run(detector, key('5', 8));
  ASSERT_EQ(detector.bDigitDetected, 1);
  // Silence and a tone at amplitude 10 give blocks below the minimum energy, which neither clear
  // nor change the digit.
  run(detector, signals::silence(30 * kBlock));
  run(detector, key('5', 20, 10, 10));  // energies far below the minimum
  EXPECT_EQ(detector.bDigitDetected, 1);
  EXPECT_EQ(detector.cDigit, '5');

  // The first valid block of another key starts counting it afresh.
  run(detector, signals::silence(kBlock - detector.iBlockCount));
  // The silence before this line tops up the current block, so the '9' fills exactly one block.
  // That block replaces the digit but does not detect it; six more reach the seven needed.
  run(detector, key('9', 1));
  EXPECT_EQ(detector.bDigitDetected, 0);
  EXPECT_EQ(detector.cDigit, '9');
  run(detector, key('9', 6));
  EXPECT_EQ(detector.bDigitDetected, 1);
}

TEST(ToneDetectorTest, BlocksRunOnAcrossCallsAndResetClearsThem) {
  ToneDetector detector;
  run(detector, signals::silence(100));
  // One block of kBlock samples completed and the counter restarted, so the remaining 100 - kBlock
  // samples are left in it.
  EXPECT_EQ(detector.iBlockCount, 100 - kBlock);
  detector.reset();
  // reset clears the block count, the digit and the Goertzel states.
  EXPECT_EQ(detector.iBlockCount, 0);
  EXPECT_EQ(detector.cDigit, '?');
  EXPECT_EQ(detector.adQ1[3], 0.0);
}

TEST(ToneDetectorTest, AnswerToneIsFlaggedAndOtherTonesAreNot) {
  struct Case {
    const char* name;
    double hz;
    int32_t amplitude;
    bool flagged;
  };
  const Case cases[] = {
      {"2,100 Hz", 2100, 10000, true},
      {"1,000 Hz at the same level", 1000, 10000, false},
      {"3,000 Hz at the same level", 3000, 10000, false},
      {"2,100 Hz below the input level", 2100, 5000, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ToneDetector detector;
    int32_t firstFlag = -1;
    const signals::Samples s = signals::sine(8000, tc.hz, tc.amplitude, 16000);
    for (int32_t n = 0; n < static_cast<int32_t>(s.size()); ++n) {
      // Once the flag is set, every later sample of a steady tone must keep it.
      const bool flag = detector.answerToneStep(s[n]);
      if (flag && firstFlag < 0) firstFlag = n;
      if (firstFlag >= 0) {
        ASSERT_TRUE(flag) << "a steady tone stays flagged, sample " << n;
      }
    }
    EXPECT_EQ(firstFlag >= 0, tc.flagged);
    if (tc.flagged) {
      // The count starts at 0, so 21 means 22 qualifying samples, and the flag cannot appear
      // before sample 22.
      EXPECT_EQ(detector.iToneCount, 21) << "22 qualifying samples";
      EXPECT_GT(firstFlag, 21);
    }
  }
}

TEST(ToneDetectorTest, AnswerToneNeedsTwentyTwoQualifyingSamplesInARow) {
  ToneDetector detector;
  // Let the levels settle on the tone, then break the run with one loud sample.
  const signals::Samples tone = signals::sine(8000, 2100, 10000, 800);
  for (int16_t x : tone) detector.answerToneStep(x);
  ASSERT_TRUE(detector.bToneFlag);
  // With the input level forced to 0, the next sample fails its level test, and that ends the run.
  detector.iInputLevel = 0;  // the next sample fails the level test
  EXPECT_FALSE(detector.answerToneStep(0));
  EXPECT_FALSE(detector.bCounting);
  // With equal input and output levels and a constant 9000 input, each sample qualifies: 21 calls
  // return false and the 22nd returns true.
  detector.iInputLevel = 9000;
  detector.iOutputLevel = 9000;
  int32_t steps = 0;
  while (!detector.answerToneStep(9000)) ++steps;
  EXPECT_EQ(steps, 21);
}

// The feed from the sample ring runs the tones' filters two to a register and two ticks a pass;
// it must leave exactly what the plain step leaves tick by tick, bit for bit, over runs of every
// parity, across block ends and across the end of the ring.
TEST(ToneDetectorTest, TheRingFeedMatchesThePlainStepBitForBit) {
  auto ring = std::make_unique<SampleRing>();
  ChannelContext context;
  context.pSampleRing = ring.get();
  // Two keys, full-scale alternation, silence and noise around the ring's end.
  signals::Samples x = signals::dtmf(8000, '5', 9000, 9000, 600);
  signals::append(x, signals::pulses(2, 1, 32767, -32768, 150));
  signals::append(x, signals::silence(100));
  signals::append(x, signals::noise(11, 20000, 400));
  signals::append(x, signals::dtmf(8000, '#', 12000, 7000, 800));
  // The signal starts 1200 ticks before the ring's end, so its later part wraps to the start of
  // asTicks.
  const int32_t start = SampleRing::kTicks - 1200;
  for (size_t i = 0; i < x.size(); ++i) {
    ring->asTicks[(start + static_cast<int32_t>(i)) % SampleRing::kTicks] = x[i];
  }

  ToneDetector fed, plain;
  fed.pContext = &context;
  // The run lengths mix odd and even values near 32, 64, 92 and 184, so runs start and end at
  // every parity and across block ends.
  const int32_t runs[] = {1, 2, 31, 32, 33, 7, 92, 91, 93, 64, 5, 184, 3, 32, 32, 32};
  int32_t t = start;
  // The loop stops while at least 200 ticks of signal remain, which is more than the longest run
  // of 184, so every run stays within x.
  for (int32_t i = 0; t + 200 < start + static_cast<int32_t>(x.size()); ++i) {
    CycleRecord record;
    record.StartIndex = t;
    record.EndIndex = t + runs[i % std::size(runs)] - 1;
    fed.feedDtmf(record);
    // The plain detector reads the same ticks from x by their offset from start. t stays absolute
    // and passes kTicks after the wrap.
    for (; t <= record.EndIndex; ++t) plain.dtmfStep(x[t - start]);
    // memcmp compares the doubles bit for bit, so any difference in rounding fails the test.
    ASSERT_EQ(std::memcmp(fed.adQ1, plain.adQ1, sizeof fed.adQ1), 0) << "ticks to " << t;
    ASSERT_EQ(std::memcmp(fed.adQ2, plain.adQ2, sizeof fed.adQ2), 0) << "ticks to " << t;
    ASSERT_EQ(std::memcmp(fed.adEnergy, plain.adEnergy, sizeof fed.adEnergy), 0);
    ASSERT_EQ(fed.iBlockCount, plain.iBlockCount);
    ASSERT_EQ(fed.cDigit, plain.cDigit);
    ASSERT_EQ(fed.bDigitDetected, plain.bDigitDetected);
  }
  EXPECT_GT(t, SampleRing::kTicks) << "the runs crossed the ring's end";
  EXPECT_EQ(plain.cDigit, '#');
}
