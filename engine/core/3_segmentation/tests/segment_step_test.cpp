// The per-cycle segmentation step, driven by scripted cycle matches and verdicts: quiet and voiced
// cycles, opening, extending, refusing and closing segments, the amplitude rules before a match,
// artificial matches and the judged-segment list.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/tests/channel_feed.h"
#include "engine/engine.h"
#include "testsupport/signals.h"

namespace {

// What the stand-ins for the cycle matching and the verdict answer, and what they were asked.
struct Script {
  bool matchAnswer = true;
  bool verdictAnswer = false;
  bool giveUp = false;
  bool verdictAppends = false;  // an accepted segment is appended to the list, as the verdict does
  std::vector<int32_t> matchedCycles;
  std::vector<int32_t> minCycles;
  std::vector<bool> verdicts;  // bFinal of each verdict
};

Script script;

// Prepares the comparison as the real matching does, then answers from the script; a match is
// appended through addMatch with one window of lengths 36..40.
bool scriptedMatch(VerbSegmentation& v, int32_t cycle, int32_t minCycles, VerbSegment& s) {
  script.matchedCycles.push_back(cycle);
  script.minCycles.push_back(minCycles);
  v.bComparisonBuilt = 1;
  v.prepareComparisonElement(true, (cycle + CycleRing::kCycles - 4) % CycleRing::kCycles);
  v.prepareComparisonElement(false, cycle);
  if (!script.matchAnswer) return false;
  if (s.windowCount == 0) {
    s.windows[0] = LengthWindow{40, 36, 0, 0};
    s.windowCount = 1;
  }
  v.addMatch(36, 40, false, cycle);
  return true;
}

bool scriptedVerdict(VerbSegmentation& v, bool bFinal, bool& giveUp) {
  script.verdicts.push_back(bFinal);
  giveUp = script.giveUp;
  if (!script.verdictAnswer || !bFinal) return false;
  if (script.verdictAppends) {
    if (v.segmentCount + 1 > VerbSegmentation::kMaxSegments) v.popOldestSegment();
    // Listed as another voice outside a burst, so that the post-pass adds no gap entries.
    v.psSegments[v.segmentCount] = v.examinedSegment;
    v.psSegments[v.segmentCount++].kind = O_VERB;
  }
  return true;
}

SegmentationSeam seam{scriptedMatch, scriptedVerdict};

// Cycles of peak-to-peak high - low: half a cycle at high, half at low.
signals::Samples squareCycles(int32_t high, int32_t low, int32_t cycles) {
  return signals::pulses(32, 16, high, low, 32 * cycles);
}

class SegmentStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script = Script{};
    channel = &feed::openChannel(feed::params(8000));
    v = channel->pVerbSegmentation;
    v->pSeam = &seam;
  }
  void TearDown() override { channelTerminate(0); }

  CycleRing& ring() { return *channel->pCycleRing; }

  ChannelContext* channel = nullptr;
  VerbSegmentation* v = nullptr;
};

}  // namespace

TEST_F(SegmentStepTest, FourCyclesBelow500AreQuietAnd500IsVoiced) {
  struct Case {
    int32_t high, low;
    bool voiced;
  };
  const Case cases[] = {{250, -249, false}, {250, -250, true}, {-100, -599, false},
                        {3000, 2500, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.high << " / " << c.low);
    SetUp();
    channel->bDcAverage = 0;
    feed::samples(*channel, squareCycles(c.high, c.low, 12));
    v->examinedSegment.MaxAmp = 77;
    v->examinedSegment.matchCount = 9;
    v->examinedSegment.iSchemaIndex = 5;
    v->examinedSegment.Good = v->examinedSegment.bGoingDown = 1;
    v->cursorCycle = 2;
    EXPECT_EQ(v->examineNextCycle(), 0);
    if (!c.voiced) {
      EXPECT_FALSE(v->bSegmentOpen);
      EXPECT_EQ(v->cursorCycle, 3);
      EXPECT_EQ(v->spanStart, 2);
      EXPECT_EQ(v->spanLength, 1);
    } else {
      EXPECT_TRUE(v->bSegmentOpen);
      EXPECT_EQ(v->cursorCycle, 6);
      EXPECT_EQ(v->spanStart, 2);
      EXPECT_EQ(v->spanLength, 4);
      const VerbSegment& s = v->examinedSegment;
      EXPECT_EQ(s.openCycle, 2);
      EXPECT_EQ(s.fromCycle, 2);
      EXPECT_EQ(s.toCycle, 2);
      EXPECT_EQ(s.kind, S_VERB);
      EXPECT_EQ(s.MaxAmp, -1);
      EXPECT_EQ(s.iSchemaIndex, -1);
      EXPECT_EQ(s.matchCount + s.windowCount + s.schemaCount, 0);
      EXPECT_EQ(s.Good + s.bWindowOk + s.bGoingDown + s.bHistogramValid + s.bSchemasStarted, 0);
    }
    EXPECT_TRUE(script.matchedCycles.empty());
    TearDown();
  }
}

TEST_F(SegmentStepTest, MinimumMatchSpanIsTheCyclesNeededToReach500) {
  // Cycle `loud` of the four has peak-to-peak 600, the others are quiet. Looking from the last
  // of the four backwards, the span must reach back to the loud cycle.
  const int32_t expected[4] = {4, 3, 2, 1};
  for (int32_t loud = 0; loud < 4; ++loud) {
    SCOPED_TRACE(loud);
    SetUp();
    signals::Samples x = squareCycles(20, -20, 8);
    for (int32_t t = 0; t < 32; ++t) x[32 * (4 + loud) + t] = t < 16 ? 300 : -300;
    feed::samples(*channel, x);
    v->cursorCycle = 4;
    v->examineNextCycle();
    ASSERT_TRUE(v->bSegmentOpen);
    EXPECT_EQ(v->examinedSegment.minCycles, expected[loud]);
    TearDown();
  }
}

TEST_F(SegmentStepTest, ADtmfCycleIsNeverVoiced) {
  feed::samples(*channel, squareCycles(2000, -2000, 16));
  ring().records[5].bDtmf = 1;  // r0 of a closed step at cycle 2
  v->cursorCycle = 2;
  v->examineNextCycle();
  EXPECT_FALSE(v->bSegmentOpen);
  EXPECT_EQ(v->cursorCycle, 3);

  // While a segment is open, r0 is the cursor cycle itself: the segment is judged and closed.
  v->cursorCycle = 3;
  v->examineNextCycle();
  ASSERT_TRUE(v->bSegmentOpen);
  ring().records[7].bDtmf = 1;
  v->examineNextCycle();
  EXPECT_FALSE(v->bSegmentOpen);
  EXPECT_EQ(script.verdicts, std::vector<bool>{true});
  EXPECT_TRUE(script.matchedCycles.empty());
}

TEST_F(SegmentStepTest, MatchesExtendUntilAQuietCycleClosesTheSegment) {
  signals::Samples x = squareCycles(1000, -1000, 12);
  signals::append(x, squareCycles(10, -10, 12));
  feed::samples(*channel, x);
  script.verdictAnswer = true;
  int8_t result = 0;
  for (int32_t step = 0; step < 10 && result == 0; ++step) result = v->examineNextCycle();

  EXPECT_EQ(result, 4) << "accepted: the cursor jumped";
  EXPECT_EQ(script.matchedCycles, (std::vector<int32_t>{4, 5, 6, 7, 8, 9, 10, 11}));
  // One verdict after each extension, then the final one at the first quiet cycle.
  std::vector<bool> verdicts(8, false);
  verdicts.push_back(true);
  EXPECT_EQ(script.verdicts, verdicts);
  const VerbSegment& s = v->examinedSegment;
  EXPECT_EQ(s.matchCount, 8);
  EXPECT_EQ(s.MaxAmp, 2000);
  // The last match (cycle 11, length 40 going up) ends with cycle 12; the cursor follows it.
  EXPECT_EQ(s.matches[7].lastCycle, 12);
  EXPECT_EQ(v->cursorCycle, 13);
  EXPECT_EQ(v->spanStart, s.toCycle);
  EXPECT_EQ(v->spanLength, 1);
  EXPECT_FALSE(v->bSegmentOpen);
}

TEST_F(SegmentStepTest, ARefusedSegmentSendsTheCursorBack) {
  feed::samples(*channel, squareCycles(1000, -1000, 40));
  v->cursorCycle = 10;
  v->examineNextCycle();  // opened at 10, cursor 14
  script.matchAnswer = false;
  v->examineNextCycle();
  EXPECT_FALSE(v->bSegmentOpen);
  EXPECT_EQ(v->cursorCycle, 11) << "the cycle after the one that opened the segment";
  EXPECT_EQ(v->spanStart, 11);
  EXPECT_EQ(v->spanLength, 0);

  // Back never reaches further than the match cache's look-back from the cursor.
  v->iCacheUsed = 2;
  v->examineNextCycle();  // opened at 11, cursor 15
  v->examinedSegment.openCycle = 3;
  v->examineNextCycle();
  EXPECT_EQ(v->cursorCycle, 15 - 5);
}

TEST_F(SegmentStepTest, ARefusedMatchMayBeReplacedByAnArtificialOne) {
  feed::samples(*channel, squareCycles(1000, -1000, 40));
  v->examineNextCycle();  // opened at 0
  v->examineNextCycle();  // match at 4
  v->examineNextCycle();  // match at 5
  ASSERT_EQ(v->examinedSegment.matchCount, 2);

  script.matchAnswer = false;
  v->examineNextCycle();
  ASSERT_TRUE(v->bSegmentOpen) << "extended by an artificial match";
  const VerbSegment& s = v->examinedSegment;
  ASSERT_EQ(s.matchCount, 3);
  EXPECT_EQ(s.matches[2].bArtificial, 1);
  EXPECT_EQ(s.matches[2].cycle, 6);
  EXPECT_EQ(s.matches[2].to, 40);
  EXPECT_EQ(s.matches[2].from, 36);
  EXPECT_EQ(v->cursorCycle, 7);

  // A verdict that gives up drops the segment without trying one.
  script.giveUp = true;
  v->examineNextCycle();
  EXPECT_FALSE(v->bSegmentOpen);
  EXPECT_EQ(v->examinedSegment.matchCount, 3);
  EXPECT_EQ(v->cursorCycle, 4) << "back to the cycle after the segment's first";
}

TEST_F(SegmentStepTest, AGiveUpAfterAnExtensionDropsTheSegment) {
  feed::samples(*channel, squareCycles(1000, -1000, 40));
  v->examineNextCycle();  // opened at 0
  script.giveUp = true;
  v->examineNextCycle();  // matched at 4, then the interim verdict gives up
  EXPECT_FALSE(v->bSegmentOpen);
  EXPECT_EQ(v->examinedSegment.matchCount, 1);
  EXPECT_EQ(v->cursorCycle, 2) << "later of cycle 1 and cycle 5 - 3";
  EXPECT_EQ(v->spanLength, 0);
}

TEST_F(SegmentStepTest, AmplitudeRulesBeforeTheMatch) {
  feed::samples(*channel, squareCycles(1000, -1000, 16));
  struct Case {
    const char* name;
    int32_t matchCount;
    uint8_t goingDown;
    int32_t maxAmp, minAmpSinceDecay;
    int32_t amplitude;
    bool matchAnswer;
    bool asked;  // the matching was asked
    bool result;
    uint8_t goingDownAfter;
    int32_t minAmpAfter;
  };
  const Case cases[] = {
      {"list of matches full", 100, 0, 1000, 0, 1000, true, false, false, 0, 0},
      {"no match yet: any amplitude", 0, 0, -1, 0, 30000, true, true, true, 0, 0},
      {"twice the largest", 3, 0, 1000, 0, 2000, true, true, true, 0, 0},
      {"above twice the largest", 3, 0, 1000, 0, 2001, true, false, false, 0, 0},
      {"decay starts", 3, 0, 1000, 0, 860, true, true, true, 1, 1000},
      {"no decay yet", 3, 0, 1000, 0, 863, true, true, true, 0, 0},
      {"decay starts, no match", 3, 0, 1000, 0, 860, false, true, false, 0, 1000},
      {"decaying: 116 % of the low", 3, 1, 1000, 500, 580, true, true, true, 1, 500},
      {"decaying: above 116 %", 3, 1, 1000, 500, 581, true, false, false, 1, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = Script{};
    script.matchAnswer = false;
    VerbSegment& s = v->examinedSegment;
    s.matchCount = c.matchCount;
    s.bGoingDown = c.goingDown;
    s.MaxAmp = c.maxAmp;
    s.minAmpSinceDecay = c.minAmpSinceDecay;
    s.windowCount = 1;
    // The stand-in answers without appending a match here.
    SegmentationSeam answer{[](VerbSegmentation&, int32_t cycle, int32_t minCycles,
                               VerbSegment&) {
                              script.matchedCycles.push_back(cycle);
                              script.minCycles.push_back(minCycles);
                              return script.matchAnswer;
                            },
                            nullptr};
    v->pSeam = &answer;
    script.matchAnswer = c.matchAnswer;
    EXPECT_EQ(v->addCycleToSegment(6, c.amplitude, 2), c.result);
    EXPECT_EQ(script.matchedCycles.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(script.minCycles[0], 2);
    }
    EXPECT_EQ(s.bGoingDown, c.goingDownAfter);
    EXPECT_EQ(s.minAmpSinceDecay, c.minAmpAfter);
    v->pSeam = &seam;
  }
}

TEST_F(SegmentStepTest, ArtificialMatchRefusals) {
  feed::samples(*channel, squareCycles(1000, -1000, 16));
  v->prepareComparisonElement(true, 2);
  v->prepareComparisonElement(false, 6);
  struct Case {
    const char* name;
    int32_t matchCount;
    uint8_t built;
    int32_t artificialAt;  // -1 none
    int32_t windows;
    bool added;
  };
  const Case cases[] = {
      {"one match", 1, 1, -1, 1, false},          {"two matches", 2, 1, -1, 1, true},
      {"four matches", 4, 1, -1, 1, true},        {"five matches", 5, 1, -1, 1, false},
      {"no comparison", 3, 0, -1, 1, false},      {"artificial second", 3, 1, 1, 1, false},
      {"artificial last", 3, 1, 2, 1, false},     {"artificial first only", 3, 1, 0, 1, true},
      {"no window", 3, 1, -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbSegment& s = v->examinedSegment;
    s = VerbSegment{};
    s.matchCount = c.matchCount;
    if (c.artificialAt >= 0) s.matches[c.artificialAt].bArtificial = 1;
    s.windowCount = c.windows;
    s.windows[0] = LengthWindow{70, 64, 0, 0};
    v->bComparisonBuilt = c.built;
    EXPECT_EQ(v->addArtificialMatch(6), c.added);
    EXPECT_EQ(s.matchCount, c.matchCount + (c.added ? 1 : 0));
    if (c.added) {
      const CycleMatch& m = s.matches[c.matchCount];
      EXPECT_EQ(m.bArtificial, 1);
      EXPECT_EQ(m.to, 70);
      EXPECT_EQ(m.from, 64);
      EXPECT_EQ(m.spanEarlier, 3);  // going up: (70 + 31) / 32
      EXPECT_EQ(m.spanLater, 3);    // min(4, (70 + 3 + 31) / 32)
      EXPECT_EQ(m.firstCycle, 3);
      EXPECT_EQ(m.lastCycle, 8);
      EXPECT_EQ(m.p2pEarlier, 2000);
    }
  }
}

TEST_F(SegmentStepTest, PoppingMovesTheListDown) {
  for (int32_t i = 0; i < VerbSegmentation::kMaxSegments; ++i) v->psSegments[i].toIdx = 100 + i;
  v->segmentCount = VerbSegmentation::kMaxSegments;
  v->watchIndex = 10;
  v->popOldestSegment();
  EXPECT_EQ(v->segmentCount, 61);
  EXPECT_EQ(v->watchIndex, 9);
  for (int32_t i = 0; i < 61; ++i) EXPECT_EQ(v->psSegments[i].toIdx, 101 + i);
}

TEST_F(SegmentStepTest, FrameAfterFrameTheListKeepsAtMost62Segments) {
  // Bursts of 8 loud cycles and 6 quiet ones, one cycle a frame, over more than two passes of
  // the ring; every segment is accepted at its first quiet cycle.
  script.verdictAppends = true;
  script.verdictAnswer = true;
  signals::Samples x;
  for (int32_t burst = 0; burst < 130; ++burst) {
    signals::append(x, squareCycles(1000 + burst, -1000, 8));
    signals::append(x, squareCycles(10, -10, 6));
  }
  const std::vector<uint8_t> bytes = signals::toDeviceBytes(x, true);
  int32_t largest = 0;
  for (size_t at = 0; at < bytes.size(); at += 64) {
    channel->pSampleRing->write(bytes.data() + at, 64, true);
    feed::addCycles(*channel);
    v->segmentCycles(false);
    largest = std::max(largest, v->segmentCount);
  }
  EXPECT_EQ(largest, VerbSegmentation::kMaxSegments);
  EXPECT_EQ(v->segmentCount, VerbSegmentation::kMaxSegments);
  // Oldest first: the kept segments are the newest ones, each with its own burst's amplitude.
  for (int32_t i = 1; i < v->segmentCount; ++i) {
    EXPECT_EQ(v->psSegments[i].MaxAmp, v->psSegments[i - 1].MaxAmp + 1);
  }
  EXPECT_EQ(v->psSegments[61].MaxAmp, 2000 + 129);
}

TEST_F(SegmentStepTest, ARingRunDryJudgesTheOpenSegmentAndKeepsItOpen) {
  feed::samples(*channel, squareCycles(1000, -1000, 20));
  v->segmentCycles(true);
  EXPECT_TRUE(v->bSegmentOpen);
  ASSERT_FALSE(script.verdicts.empty());
  EXPECT_TRUE(script.verdicts.back()) << "a final judgement";
  // The loop stops while the cursor still has three cycles of look-ahead.
  EXPECT_TRUE(ring().isRangeInWindow(v->cursorCycle - 1, 3));
  EXPECT_FALSE(ring().isRangeInWindow(v->cursorCycle, 3));

  const size_t verdicts = script.verdicts.size();
  v->segmentCycles(false);
  EXPECT_EQ(script.verdicts.size(), verdicts) << "no final judgement without a dry ring";
}

TEST_F(SegmentStepTest, ChannelFramesRunTheSegmentationUnlessItIsSwitchedOff) {
  signals::Samples x;
  for (int32_t burst = 0; burst < 6; ++burst) {
    signals::append(x, squareCycles(1000, -1000, 8));
    signals::append(x, squareCycles(10, -10, 6));
  }
  const std::vector<uint8_t> bytes = signals::toDeviceBytes(x, true);
  auto run = [&bytes]() {
    uint8_t out[4096];
    uint32_t outBytes = 0, speech = 0, high = 0, dtmf = 0, noise = 0, amplitude = 0, gain = 0;
    for (size_t at = 0; at < bytes.size(); at += 64) {
      channelProcess(0, bytes.data() + at, 64, out, &outBytes, &speech, &high, &dtmf, &noise,
                     &amplitude, &gain);
    }
  };
  script.verdictAppends = true;
  script.verdictAnswer = true;
  run();
  EXPECT_EQ(v->segmentCount, 6) << "one segment per burst";
  EXPECT_FALSE(script.matchedCycles.empty());

  channelTerminate(0);
  script = Script{};
  script.verdictAppends = script.verdictAnswer = true;
  channel = &feed::openChannel(feed::params(8000, 16, false, true));
  v = channel->pVerbSegmentation;
  v->pSeam = &seam;
  run();
  EXPECT_EQ(v->segmentCount, 0);
  EXPECT_TRUE(script.matchedCycles.empty());
  EXPECT_TRUE(script.verdicts.empty());
}
