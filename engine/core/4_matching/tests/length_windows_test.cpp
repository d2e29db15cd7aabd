// Length windows: the meeting rule, merging into a segment's windows, neighbours and doublings of
// a fresh list, clipping a first match to the pitch range, and keeping only windows that meet.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/4_matching/length_windows.h"
#include "engine/core/tests/channel_feed.h"
#include "engine/separation/6_profile/speaker_profile_state.h"

namespace {

class LengthWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel = &feed::openChannel(feed::params(8000));
    v = channel->pVerbSegmentation;
    v->examinedSegment = VerbSegment{};
  }
  void TearDown() override { channelTerminate(0); }

  void mark(const std::vector<int32_t>& lengths) {
    for (int32_t& m : v->aiLengthMarkers) m = 0;
    for (int32_t L : lengths) v->aiLengthMarkers[L] = 1;
  }
  std::vector<LengthWindow> build(int32_t lo, int32_t hi, bool removeDoublings,
                                  const uint8_t spans[4]) {
    int32_t n = 0;
    v->buildWindows(lo, hi, spans, v->newWindows, n, removeDoublings);
    return {v->newWindows, v->newWindows + n};
  }

  ChannelContext* channel = nullptr;
  VerbSegmentation* v = nullptr;
};

const uint8_t kAllUsable[4] = {1, 1, 1, 1};

TEST(RangesMeet, OverlapOrSmallGap) {
  struct Case {
    int32_t f1, t1, f2, t2;
    bool meet;
    int32_t lo, hi;
  };
  for (const Case& c : {Case{90, 100, 80, 95, true, 90, 95}, Case{60, 64, 66, 70, true, 64, 66},
                        Case{66, 70, 60, 64, true, 64, 66}, Case{50, 55, 62, 70, false, 0, 0},
                        Case{50, 55, 60, 70, true, 55, 60}, Case{-9, 3, 1, 10, true, 1, 3},
                        Case{-9, 2, -5, 0, false, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.f1 << ".." << c.t1 << " with " << c.f2 << ".." << c.t2);
    int32_t lo = 0, hi = 0;
    ASSERT_EQ(rangesMeet(c.f1, c.t1, c.f2, c.t2, lo, hi), c.meet);
    if (c.meet) {
      EXPECT_EQ(lo, c.lo);
      EXPECT_EQ(hi, c.hi);
    }
  }
}

TEST_F(LengthWindowsTest, MergeIntoTheSegmentWindows) {
  struct Case {
    LengthWindow segment, fresh;
    int32_t count, from, to;
  };
  for (const Case& c : {Case{{95, 80, 0, 0}, {100, 90, 1, 0}, 1, 85, 100},
                        Case{{70, 66, 0, 1}, {64, 60, 0, 0}, 1, 60, 70},
                        Case{{70, 62, 0, 0}, {55, 50, 0, 0}, 0, 0, 0}}) {
    SCOPED_TRACE(c.fresh.to);
    VerbSegment& s = v->examinedSegment;
    s.windows[0] = c.segment;
    s.windowCount = 1;
    LengthWindow fresh[1] = {c.fresh};
    int32_t n = 1;
    v->keepOverlappingWindows(s, fresh, n);
    if (n == 0) {
      EXPECT_EQ(c.count, 0);
      continue;
    }
    v->mergeWindows(s, fresh, n);
    ASSERT_EQ(s.windowCount, c.count);
    EXPECT_EQ(s.windows[0].from, c.from);
    EXPECT_EQ(s.windows[0].to, c.to);
    EXPECT_EQ(s.windows[0].revokeDoubling, c.segment.revokeDoubling + c.fresh.revokeDoubling);
    EXPECT_EQ(s.windows[0].revokeSize, c.segment.revokeSize + c.fresh.revokeSize);
  }
}

TEST_F(LengthWindowsTest, MergedListIsOrderedAndWithoutNestedWindows) {
  VerbSegment& s = v->examinedSegment;
  s.windows[0] = {60, 50, 0, 0};
  s.windows[1] = {40, 30, 0, 2};
  s.windowCount = 2;
  LengthWindow fresh[2] = {{64, 58, 0, 0}, {52, 35, 1, 0}};
  v->mergeWindows(s, fresh, 2);
  // [50,60]+[58,64], [50,60]+[35,52], [30,40]+[35,52], ordered by decreasing `to`.
  const LengthWindow expected[3] = {{64, 53, 0, 0}, {57, 45, 1, 0}, {45, 30, 1, 2}};
  ASSERT_EQ(s.windowCount, 3);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.windows[i].to, expected[i].to);
    EXPECT_EQ(s.windows[i].from, expected[i].from);
    EXPECT_EQ(s.windows[i].revokeDoubling, expected[i].revokeDoubling);
    EXPECT_EQ(s.windows[i].revokeSize, expected[i].revokeSize);
  }

  // Two merges that start at the same length become one, keeping the larger counts.
  s.windows[0] = {60, 50, 0, 0};
  s.windowCount = 1;
  LengthWindow alike[2] = {{58, 55, 0, 0}, {59, 52, 1, 1}};
  v->mergeWindows(s, alike, 2);
  ASSERT_EQ(s.windowCount, 1);
  EXPECT_EQ(s.windows[0].from, 50);
  EXPECT_EQ(s.windows[0].to, 60);
  EXPECT_EQ(s.windows[0].revokeDoubling, 1);
  EXPECT_EQ(s.windows[0].revokeSize, 1);
}

TEST_F(LengthWindowsTest, MarkedLengthsEveryThreeTicksFormWindowsUpToNineWide) {
  mark({100, 97, 94, 91, 88, 85, 52, 49, 46});
  const std::vector<LengthWindow> w = build(12, 100, false, kAllUsable);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].from, 91);
  EXPECT_EQ(w[0].to, 100);
  EXPECT_EQ(w[1].from, 85);
  EXPECT_EQ(w[1].to, 88);
  EXPECT_EQ(w[2].from, 46);
  EXPECT_EQ(w[2].to, 52);
  // [85, 88] and [91, 100] are twice [46, 52]: the shortest window marks the doubling, and every
  // longer window counts as one too.
  EXPECT_EQ(w[0].revokeDoubling, 1);
  EXPECT_EQ(w[1].revokeDoubling, 1);
  EXPECT_EQ(w[2].revokeDoubling, 0);
  EXPECT_EQ(w[2].revokeSize, 0);
}

TEST_F(LengthWindowsTest, RunsOpenOnlyInUsableSpans) {
  mark({70, 69, 68, 64, 63, 62});
  const uint8_t spans[4] = {1, 1, 0, 1};  // 65..96 is not usable
  const std::vector<LengthWindow> w = build(12, 100, false, spans);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].from, 62);
  EXPECT_EQ(w[0].to, 64);
}

TEST_F(LengthWindowsTest, FirstMatchDropsDoublingsAndClipsToThePitchRange) {
  SpeakerProfileState& profile = *channel->pSpeakerProfileState;
  struct Case {
    int32_t centre, spread;
    std::vector<int32_t> marks;
    std::vector<std::pair<int32_t, int32_t>> windows;
  };
  const Case cases[] = {
      // Range [40, 72]: the doubling [94, 100] goes, [46, 52] stays inside.
      {56, 4, {100, 97, 94, 52, 49, 46}, {{46, 52}}},
      // Range [48, 64]: [49, 58] lies inside, [43, 46] lies outside and goes.
      {56, 2, {58, 55, 52, 49, 46, 43}, {{49, 58}}},
      // Range [50, 58]: [49, 58] is cut to it.
      {54, 1, {58, 55, 52, 49}, {{50, 58}}},
      // Range [60, 68]: [53, 59] ends 1 below it and becomes [59, 60].
      {64, 1, {59, 56, 53}, {{59, 60}}},
      // Range [40, 48]: [49, 55] starts 1 above it and becomes [48, 49].
      {44, 1, {55, 52, 49}, {{48, 49}}},
      // Range [20, 30]: nothing meets it, the windows stay.
      {25, 1, {52, 49, 46}, {{46, 52}}},
      // Registration's centre 56 and spread 44 cover every length.
      {56, 44, {100, 97, 94, 52, 49, 46, 30}, {{46, 52}, {30, 30}}},
      // A range at either end of the i32 lengths meets nothing; one past its ends does not wrap.
      {INT32_MIN, 5, {52, 49, 46}, {{46, 52}}},
      {INT32_MAX, 5, {52, 49, 46}, {{46, 52}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.centre << " +- 4 x " << c.spread);
    profile.iPitchCentre = c.centre;
    profile.iPitchSpread = c.spread;
    mark(c.marks);
    const std::vector<LengthWindow> w = build(12, 100, true, kAllUsable);
    ASSERT_EQ(w.size(), c.windows.size());
    for (size_t i = 0; i < w.size(); ++i) {
      EXPECT_EQ(w[i].from, c.windows[i].first);
      EXPECT_EQ(w[i].to, c.windows[i].second);
    }
  }
}

TEST_F(LengthWindowsTest, KeepsOnlyWindowsThatMeetTheSegments) {
  VerbSegment& s = v->examinedSegment;
  s.windows[0] = {100, 90, 0, 0};
  s.windows[1] = {50, 45, 0, 0};
  s.windowCount = 2;
  LengthWindow fresh[4] = {{99, 95, 0, 0}, {80, 70, 0, 0}, {55, 53, 0, 0}, {30, 20, 0, 0}};
  int32_t n = 4;
  v->keepOverlappingWindows(s, fresh, n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(fresh[0].to, 99);
  EXPECT_EQ(fresh[1].to, 55);
}

}  // namespace
