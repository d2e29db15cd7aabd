// Turning points: single levels on samples, levels built from levels, means, crossings and joins.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/extreme_finder.h"

namespace {

using Ints = std::vector<int32_t>;

// Shorthands for the expected tables below: N marks a per-extreme tick that has no value, and X
// marks an unset link in up, flow or tlow.
constexpr int32_t N = kNotSet;
constexpr int32_t X = kNoLink;

// Each test starts with an initialised finder and a slot of kLevelsPerSlot levels, each with room
// for 64 extremes. init and allocLevel return true on failure, hence the ASSERT_FALSE. TearDown
// frees the levels before releasing the finder.
class ExtremeFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(finder.init());
    for (ExtremeLevel& level : slot) ASSERT_FALSE(ExtremeFinder::allocLevel(level, 64));
  }
  void TearDown() override {
    for (ExtremeLevel& level : slot) ExtremeFinder::freeLevel(level);
    finder.release();
  }

  // Builds level 0 of the slot from the samples, and level 1 when a second threshold is given.
  void build(const std::vector<int16_t>& samples, int32_t threshold, int32_t amplitude,
             int32_t upperThreshold = 0, int32_t first = 0) {
    // The upper threshold is stored even when it is zero, and zero also means only level 0 is
    // built. The level range runs from the fifth argument (0) up to the seventh, and equal bounds
    // build nothing, as a later test shows.
    slot[0].threshold = threshold;
    slot[1].threshold = upperThreshold;
    // last is inclusive and absolute: five samples starting at 5000 give ticks 5000..5004.
    const int32_t last = first + static_cast<int32_t>(samples.size()) - 1;
    // A later test passes 0 here to build from an existing base level, so -1 makes level 0 a scan
    // straight from the samples.
    finder.buildLevels(samples.data(), first, first, last, 0, -1, upperThreshold ? 2 : 1, slot,
                       amplitude);
  }

  ExtremeFinder finder;
  ExtremeLevel slot[kLevelsPerSlot];
};

// Copies the first count entries of a level array, whatever its element type, into an int32_t
// vector so it can be compared with the Ints tables.
Ints firstOf(const int32_t* values, int32_t count) { return Ints(values, values + count); }

Ints firstOf(const int16_t* values, int32_t count) { return Ints(values, values + count); }

Ints firstOf(const uint16_t* values, int32_t count) { return Ints(values, values + count); }

// The count is checked with ASSERT, so the arrays are read only when the lengths match. startingup
// is compared only when at least one extreme exists.
void expectLevel(const ExtremeLevel& level, const Ints& toidx, const Ints& lval, int startingup) {
  const int32_t n = level.sCount;
  ASSERT_EQ(n, static_cast<int32_t>(toidx.size()));
  EXPECT_EQ(firstOf(level.toidx, n), toidx);
  EXPECT_EQ(firstOf(level.lval, n), lval);
  if (n > 0) {
    EXPECT_EQ(level.startingup, startingup);
  }
}

void expectTicks(const ExtremeLevel& level, const Ints& fthresh, const Ints& lthresh,
                 const Ints& efi, const Ints& eti) {
  const int32_t n = level.sCount;
  EXPECT_EQ(firstOf(level.fthresh, n), fthresh) << "fthresh";
  EXPECT_EQ(firstOf(level.lthresh, n), lthresh) << "lthresh";
  EXPECT_EQ(firstOf(level.efi, n), efi) << "efi";
  EXPECT_EQ(firstOf(level.eti, n), eti) << "eti";
}

}  // namespace

TEST_F(ExtremeFinderTest, SingleLevelOnSamples) {
  struct Case {
    std::string name;
    std::vector<int16_t> samples;
    int32_t threshold, amplitude;
    Ints toidx, lval;
    int startingup;
    int32_t before[2], after[2];  // ExtremeVals/ExtremeIdx [0] and [1]
    Ints fthresh, lthresh, efi, eti;  // empty: not checked
  };
  // In these tables fthresh[k] is the first tick after extreme k-1 that lies the threshold away
  // from it, and lthresh[k] is the last tick before extreme k that lies the threshold away from
  // it. efi[k] holds the first tick of extreme k-1's run within tolerance, and eti[k] the last
  // tick of extreme k's own run. In the tolerance case: 95 at tick 3 stays within 20 of 100, so
  // eti[1]=3 and efi[2]=2. 60 at tick 4 is the first tick 30 below 100, so fthresh[2]=4.
  const std::vector<Case> cases = {
      {"range below the threshold", {0, 5, 3, 7, 2}, 10, 10, {}, {}, 0, {0, N}, {0, N}, {}, {}, {}, {}},
      {"one sample", {5}, 1, 10, {}, {}, 0, {0, N}, {0, N}, {}, {}, {}, {}},
      {"alternating at the threshold", {0, 10, 0, 10, 0}, 10, 10,
       {0, 1, 2, 3, 4}, {0, 10, 0, 10, 0}, 1, {0, 0}, {0, 4},
       {N, 1, 2, 3, 4}, {N, 0, 1, 2, 3}, {N, N, 1, 2, 3}, {N, 1, 2, 3, N}},
      {"plateau at the maximum keeps its first tick", {0, 10, 10, 10, 0}, 5, 10,
       {0, 1, 4}, {0, 10, 0}, 1, {0, 0}, {0, 4},
       {N, 1, 4}, {N, 0, 3}, {N, N, 1}, {N, 3, N}},
      {"plateau at the minimum, starting down", {10, 0, 0, 0, 10}, 5, 10,
       {0, 1, 4}, {10, 0, 10}, 0, {10, 0}, {10, 4},
       {N, 1, 4}, {N, 0, 3}, {N, N, 1}, {N, 3, N}},
      {"threshold 1: every strict turn", {0, 1, 1, 2, 1, 3, 3, 0}, 1, 3,
       {0, 3, 4, 5, 7}, {0, 2, 1, 3, 0}, 1, {0, 0}, {0, 7}, {}, {}, {}, {}},
      {"opposite turning point before the first extreme", {3, 0, 10, 2}, 8, 10,
       {1, 2, 3}, {0, 10, 2}, 1, {3, 0}, {2, 3}, {}, {}, {}, {}},
      {"tolerance ticks away from the extremes", {0, 50, 100, 95, 60, 10, 0, 5, 40}, 30, 100,
       {0, 2, 6, 8}, {0, 100, 0, 40}, 1, {0, 0}, {40, 8},
       {N, 1, 4, 8}, {N, 1, 4, 7}, {N, N, 2, 5}, {N, 3, 7, N}},
      // 80 and 20 lie exactly the tolerance (20) from the extremes 100 and 0: they still count.
      {"ticks exactly the tolerance away", {0, 50, 100, 80, 60, 20, 0, 5, 40}, 30, 100,
       {0, 2, 6, 8}, {0, 100, 0, 40}, 1, {0, 0}, {40, 8},
       {N, 1, 4, 8}, {N, 1, 4, 7}, {N, N, 2, 5}, {N, 3, 7, N}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // build reuses the fixture's slot, so each case overwrites the previous case's level 0.
    build(tc.samples, tc.threshold, tc.amplitude);
    const ExtremeLevel& level = slot[0];
    expectLevel(level, tc.toidx, tc.lval, tc.startingup);
    EXPECT_EQ(level.ExtremeVals[0], tc.before[0]);
    EXPECT_EQ(level.ExtremeIdx[0], tc.before[1]);
    EXPECT_EQ(level.ExtremeVals[1], tc.after[0]);
    EXPECT_EQ(level.ExtremeIdx[1], tc.after[1]);
    if (!tc.fthresh.empty()) expectTicks(level, tc.fthresh, tc.lthresh, tc.efi, tc.eti);
    for (int32_t k = 0; k < level.sCount; ++k) {
      EXPECT_EQ(level.up[k], kNoLink);
      EXPECT_EQ(level.flow[k], kNoLink);
      EXPECT_EQ(level.tlow[k], kNoLink);
      // Maxima and minima alternate from the first extreme: with startingup 1 the odd indices are
      // maxima, and with 0 the even ones are.
      EXPECT_EQ(level.isMaximum(k), (k % 2 == 1) == (level.startingup == 1)) << k;
    }
  }
}

TEST_F(ExtremeFinderTest, TicksAreAbsoluteWithAnOffsetArray) {
  // With first set to 5000 the samples array is indexed from that offset, and every stored tick
  // comes out absolute, ExtremeIdx and lthresh included.
  build({0, 10, 0, 10, 0}, 10, 10, 0, 5000);
  expectLevel(slot[0], {5000, 5001, 5002, 5003, 5004}, {0, 10, 0, 10, 0}, 1);
  EXPECT_EQ(slot[0].ExtremeIdx[1], 5004);
  EXPECT_EQ(slot[0].lthresh[4], 5003);
}

TEST_F(ExtremeFinderTest, CoarserLevelIsBuiltFromTheFinerOne) {
  // Threshold 15 keeps the 60-to-40 dip as fine extremes. Threshold 50 for level 1 drops it and
  // leaves 0, 100, 0 at ticks 0, 3, 6.
  build({0, 60, 40, 100, 20, 30, 0}, 15, 100, 50);
  const ExtremeLevel& fine = slot[0];
  const ExtremeLevel& coarse = slot[1];
  expectLevel(fine, {0, 1, 2, 3, 6}, {0, 60, 40, 100, 0}, 1);
  expectTicks(fine, {N, 1, 2, 3, 4}, {N, 0, 1, 2, 5}, {N, N, 1, 2, 3}, {N, 1, 2, 3, N});

  expectLevel(coarse, {0, 3, 6}, {0, 100, 0}, 1);
  EXPECT_EQ(coarse.ExtremeVals[0], 0);
  EXPECT_EQ(coarse.ExtremeIdx[0], 0);
  EXPECT_EQ(coarse.ExtremeVals[1], 0) << "its last extreme is the fine level's last";
  EXPECT_EQ(coarse.ExtremeIdx[1], 6);
  // Coarse ticks are found on the samples rather than on the fine extremes. 60 at tick 1 is the
  // first tick 50 above 0, and 20 at tick 4 the first 50 below 100. 40 at tick 2 is the last 50
  // below 100, and 100 at tick 3 the last 50 above the final 0.
  expectTicks(coarse, {N, 1, 4}, {N, 2, 3}, {N, N, 3}, {N, 3, N});
  // Each coarse extreme spans fine extremes flow..tlow; fine extremes link up where the
  // coarse extreme directly follows the previous one.
  EXPECT_EQ(firstOf(coarse.flow, 3), (Ints{0, 1, 4}));
  // Coarse extreme 1 (100) covers fine extremes 1..3, that is 60, 40 and 100.
  EXPECT_EQ(firstOf(coarse.tlow, 3), (Ints{0, 3, 4}));
  EXPECT_EQ(firstOf(coarse.up, 3), (Ints{X, X, X}));
  // Only fine extremes 0 and 4 get an up link, to coarse 0 and coarse 2.
  EXPECT_EQ(firstOf(fine.up, 5), (Ints{0, X, X, X, 2}));
}

TEST_F(ExtremeFinderTest, ALevelFromAGivenBaseHasNoLowerLinks) {
  build({0, 60, 40, 100, 20, 30, 0}, 15, 100);
  slot[2].threshold = 50;
  const std::vector<int16_t> samples = {0, 60, 40, 100, 20, 30, 0};
  // The sixth argument 0 names level 0 as the base, and the range 2..3 builds only slot[2] from
  // it, with threshold 50.
  finder.buildLevels(samples.data(), 0, 0, 6, 2, 0, 3, slot, 100);
  expectLevel(slot[2], {0, 3, 6}, {0, 100, 0}, 1);
  EXPECT_EQ(firstOf(slot[2].flow, 3), (Ints{X, X, X}));
  EXPECT_EQ(firstOf(slot[2].tlow, 3), (Ints{X, X, X}));
  // The base level still gets an up link into the level built from it.
  EXPECT_EQ(slot[0].up[4], 2);
}

TEST_F(ExtremeFinderTest, EchoCancellerContextsDoNotRefineOnSamples) {
  // With bAecContext set, the coarse level keeps its extremes and flow links, but all its tick
  // fields stay kNotSet. Level 0 keeps its ticks.
  auto echo = std::make_unique<ChannelContext>();
  echo->bAecContext = 1;
  finder.pContext = echo.get();
  build({0, 60, 40, 100, 20, 30, 0}, 15, 100, 50);
  // Cleared straight after the build so that only this one call runs with the echo context.
  finder.pContext = nullptr;
  expectLevel(slot[1], {0, 3, 6}, {0, 100, 0}, 1);
  expectTicks(slot[1], {N, N, N}, {N, N, N}, {N, N, N}, {N, N, N});
  EXPECT_EQ(firstOf(slot[1].flow, 3), (Ints{0, 1, 4}));
  expectTicks(slot[0], {N, 1, 2, 3, 4}, {N, 0, 1, 2, 5}, {N, N, 1, 2, 3}, {N, 1, 2, 3, N});
}

TEST_F(ExtremeFinderTest, NothingIsBuiltForAnEmptyLevelRange) {
  // 7 is a sentinel: ranges of 3..3 and 0..0 must leave slot[3] untouched. Each temporary vector
  // lives to the end of its full expression, so data() stays valid during the call.
  slot[3].sCount = 7;
  finder.buildLevels(std::vector<int16_t>{0, 100, 0}.data(), 0, 0, 2, 3, -1, 3, slot, 100);
  finder.buildLevels(std::vector<int16_t>{0, 100, 0}.data(), 0, 0, 2, 0, -1, 0, slot, 100);
  EXPECT_EQ(slot[3].sCount, 7);
}

TEST_F(ExtremeFinderTest, MeanValueAndCrossings) {
  ExtremeLevel level;
  ASSERT_FALSE(ExtremeFinder::allocLevel(level, 32));
  EXPECT_EQ(ExtremeFinder::meanValue(level), 0) << "empty level";
  level.sCount = 25;
  for (int32_t i = 0; i < 25; ++i) level.lval[i] = static_cast<int16_t>(i + 1);
  // The 25 values are summed in groups of ten (55, 155, 115), and each sum is divided by the count
  // and truncated. That gives 2+6+4 = 12 rather than 325/25 = 13.
  EXPECT_EQ(ExtremeFinder::meanValue(level), 12) << "55/25 + 155/25 + 115/25";
  level.sCount = 3;
  // Three values of -30000 sum to -90000, which is beyond int16_t, yet the mean comes back exact.
  level.lval[0] = -30000;
  level.lval[1] = -30000;
  level.lval[2] = -30000;
  EXPECT_EQ(ExtremeFinder::meanValue(level), -30000);

  struct Case {
    std::vector<int16_t> values;
    int32_t value;
    int32_t crossings;
  };
  // Each adjacent pair whose closed range holds the value counts once, and touching the value
  // counts. So {0,10,0} at 10 gives 2, and {5,5} at 5 gives 1. A single value has no pair and
  // gives 0, and {-8,8,-8,8} at -2 gives 3.
  const Case cases[] = {{{0, 10, 0}, 5, 2}, {{5, 5}, 5, 1}, {{0, 10, 0}, 11, 0},
                        {{0, 10, 0}, 10, 2}, {{-8, 8, -8, 8}, -2, 3}, {{4}, 4, 0}};
  for (const Case& tc : cases) {
    level.sCount = static_cast<int16_t>(tc.values.size());
    for (size_t i = 0; i < tc.values.size(); ++i) level.lval[i] = tc.values[i];
    EXPECT_EQ(ExtremeFinder::countCrossings(tc.value, level), tc.crossings) << tc.value;
  }
  ExtremeFinder::freeLevel(level);
  // Freeing leaves the array pointers null, and a second free returns false.
  EXPECT_EQ(level.toidx, nullptr);
  EXPECT_FALSE(ExtremeFinder::freeLevel(level)) << "freeing twice does nothing";
}

TEST_F(ExtremeFinderTest, AllocatingAnAllocatedLevelKeepsIt) {
  // Allocating a level that already has arrays returns false and keeps them, with the capacity of
  // 64 from SetUp rather than 8.
  int32_t* arrays = slot[0].toidx;
  EXPECT_FALSE(ExtremeFinder::allocLevel(slot[0], 8));
  EXPECT_EQ(slot[0].toidx, arrays);
  EXPECT_EQ(slot[0].iCapacity, 64);
}

TEST_F(ExtremeFinderTest, UnsignedArrayIsReadAsSigned) {
  // 0xFFF6 and 0xFFFF are read as -10 and -1. With threshold 10 the scan finds 0, -10 and 5,
  // starting down. The final drop from 5 to -1 is under the threshold, so it adds nothing.
  const uint16_t values[] = {0, 0xFFF6, 5, 0xFFFF};
  finder.findExtremesU16(values, 100, 100, 103, 10);
  const ExtremeLevel& w = finder.working;
  expectLevel(w, {100, 101, 102}, {0, -10, 5}, 0);
  EXPECT_EQ(w.ExtremeVals[0], 0);
  EXPECT_EQ(w.ExtremeIdx[0], 100);
}

TEST_F(ExtremeFinderTest, ALevelStopsAtItsCapacity) {
  ExtremeLevel small[kLevelsPerSlot];
  // The zigzag has eight turns, but the level has room for three, so it stops there with sCount 3.
  ASSERT_FALSE(ExtremeFinder::allocLevel(small[0], 3));
  small[0].threshold = 5;
  const std::vector<int16_t> zigzag = {0, 10, 0, 10, 0, 10, 0, 10};
  finder.buildLevels(zigzag.data(), 0, 0, 7, 0, -1, 1, small, 10);
  expectLevel(small[0], {0, 1, 2}, {0, 10, 0}, 1);
  ExtremeFinder::freeLevel(small[0]);
}

// Levels of every room up to the extremes found and beyond, across the block sizes the copy
// works in, starting up and starting down (the scan ends on a maximum or a minimum): each holds
// the first extremes of the same scan, with all their ticks, and no links.
TEST_F(ExtremeFinderTest, ALevelOfAnyRoomHoldsTheFirstExtremes) {
  for (const int32_t sign : {1, -1}) {
    SCOPED_TRACE(sign);
    std::vector<int16_t> samples;
    for (int32_t i = 0; i < 21; ++i) {
      // Odd i gives a growing peak of 100+7i and even i a deepening dip of -3i, each followed by
      // 90 or -5. sign -1 mirrors the whole scan so that it starts down.
      samples.push_back(static_cast<int16_t>(sign * (i % 2 ? 100 + 7 * i : -3 * i)));
      samples.push_back(static_cast<int16_t>(sign * (i % 2 ? 90 : -5)));
    }
    build(samples, 20, 100);
    EXPECT_EQ(slot[0].startingup, sign == 1 ? 1 : 0);
    const ExtremeLevel& whole = slot[0];
    const int32_t count = whole.sCount;
    ASSERT_GE(count, 17);
    // The rooms fall below, on and past multiples of eight. count fills the level exactly, and
    // count+3 leaves spare room.
    for (const int32_t room : {1, 2, 7, 8, 9, 15, 16, 17, count, count + 3}) {
      SCOPED_TRACE(room);
      ExtremeLevel small[kLevelsPerSlot];
      ASSERT_FALSE(ExtremeFinder::allocLevel(small[0], room));
      small[0].threshold = 20;
      finder.buildLevels(samples.data(), 0, 0, static_cast<int32_t>(samples.size()) - 1, 0, -1, 1,
                         small, 100);
      const int32_t n = std::min(room, count);
      const ExtremeLevel& level = small[0];
      ASSERT_EQ(level.sCount, n);
      EXPECT_EQ(firstOf(level.toidx, n), firstOf(whole.toidx, n));
      EXPECT_EQ(firstOf(level.lval, n), firstOf(whole.lval, n));
      expectTicks(level, firstOf(whole.fthresh, n), firstOf(whole.lthresh, n),
                  firstOf(whole.efi, n), firstOf(whole.eti, n));
      EXPECT_EQ(firstOf(level.up, n), Ints(n, X));
      EXPECT_EQ(firstOf(level.flow, n), Ints(n, X));
      EXPECT_EQ(firstOf(level.tlow, n), Ints(n, X));
      EXPECT_EQ(level.startingup, whole.startingup);
      ExtremeFinder::freeLevel(small[0]);
    }
  }
}

namespace {

// Describes a hand-made level: its extreme values, their ticks, the direction of its first move
// and its threshold.
struct LevelShape {
  std::vector<int16_t> values;
  Ints ticks;
  uint8_t startingup;
  int32_t threshold;
};

// Owns a level with room for four extremes, filled from a LevelShape and freed on destruction.
// Copying is deleted so the arrays are freed only once.
struct JoinLevel {
  explicit JoinLevel(const LevelShape& shape) {
    ExtremeFinder::allocLevel(level, 4);
    level.sCount = static_cast<int16_t>(shape.values.size());
    level.startingup = shape.startingup;
    level.threshold = shape.threshold;
    for (size_t i = 0; i < shape.values.size(); ++i) {
      level.lval[i] = shape.values[i];
      level.toidx[i] = shape.ticks[i];
    }
  }
  JoinLevel(const JoinLevel&) = delete;
  JoinLevel& operator=(const JoinLevel&) = delete;
  ~JoinLevel() { ExtremeFinder::freeLevel(level); }
  ExtremeLevel level;
};

}  // namespace

TEST(ExtremeJoinTest, JoinsTheLastExtremeWithTheNextSpan) {
  // endsHigh ends on a maximum of 100 at tick 10, and endsLow on a minimum of -5 at tick 10, both
  // with threshold 50.
  const JoinLevel endsHigh(LevelShape{{0, 100}, {0, 10}, 1, 50});
  const JoinLevel endsLow(LevelShape{{100, -5}, {0, 10}, 0, 50});
  struct Case {
    std::string name;
    const ExtremeLevel& a;
    LevelShape b;
    int32_t threshold;
    Ints ticks, types, kinds;
  };
  // Types are 1 for a maximum and 0 for a minimum. Unused slots come back as -1 in ticks and kinds
  // and 0 in types. With -1 the levels' own thresholds apply, and the smaller, 50, drops the step
  // from 100 to 80. A given 150 drops what the alternating case keeps.
  const std::vector<Case> cases = {
      {"alternation goes on", endsHigh.level, {{0, 90}, {12, 14}, 1, 60}, -1,
       {10, 12, 14}, {1, 0, 1}, {0, 1, 2}},
      {"a step below the smaller threshold is dropped", endsHigh.level, {{80, 95}, {12, 14}, 1, 60}, -1,
       {14, -1, -1}, {1, 0, 0}, {2, -1, -1}},
      {"a given threshold overrides the levels'", endsHigh.level, {{0, 90}, {12, 14}, 1, 60}, 150,
       {14, -1, -1}, {1, 0, 0}, {2, -1, -1}},
      {"two maxima: the higher", endsHigh.level, {{120, 0}, {12, 14}, 0, 60}, -1,
       {12, 14, -1}, {1, 0, 0}, {1, 2, -1}},
      {"two equal maxima: the earlier", endsHigh.level, {{100, 0}, {12, 14}, 0, 60}, -1,
       {10, 14, -1}, {1, 0, 0}, {1, 2, -1}},
      {"two minima: the lower", endsLow.level, {{-10, 50}, {12, 14}, 1, 60}, -1,
       {12, 14, -1}, {0, 1, 0}, {1, 2, -1}},
      {"two equal minima: the earlier", endsLow.level, {{-5, 50}, {12, 14}, 1, 60}, -1,
       {10, 14, -1}, {0, 1, 0}, {1, 2, -1}},
      {"next span with a single extreme", endsHigh.level, {{0}, {12}, 1, 60}, -1,
       {10, 12, -1}, {1, 0, 0}, {0, 1, -1}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const JoinLevel b(tc.b);
    // Every output starts at 7 so that any slot the join leaves unwritten shows up.
    int32_t ticks[3] = {7, 7, 7}, kinds[3] = {7, 7, 7};
    uint8_t types[3] = {7, 7, 7};
    EXPECT_FALSE(ExtremeFinder::joinAcross(tc.a, b.level, ticks, types, kinds, tc.threshold));
    EXPECT_EQ(firstOf(ticks, 3), tc.ticks);
    EXPECT_EQ((Ints{types[0], types[1], types[2]}), tc.types);
    EXPECT_EQ(firstOf(kinds, 3), tc.kinds);
    if (tc.threshold == -1) {
      int32_t simple[3] = {7, 7, 7};
      // Given 999, joinAcrossSimple yields the same ticks that joinAcross gives with the levels'
      // thresholds.
      ExtremeFinder::joinAcrossSimple(tc.a, b.level, 999, simple);
      EXPECT_EQ(firstOf(simple, 3), tc.ticks);
    }
  }
}
