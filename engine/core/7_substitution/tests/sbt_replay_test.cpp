// Test runs end to end: the state after a run equals the unaltered run's, runs repeat exactly, a
// better candidate's judgement is adopted with the unaltered ticks kept, and a replay that never
// gets there is cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/3_segmentation/segment_tracker.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/6_output/frame_processor.h"
#include "engine/core/7_substitution/sbt_tester.h"
#include "engine/core/7_substitution/tests/sbt_channel.h"
#include "engine/engine.h"
#include "testsupport/signals.h"

namespace {

// What the pipeline holds after a frame, as far as a test run may touch it.
struct PipelineState {
  std::vector<uint8_t> output;
  std::vector<int16_t> ticks;
  CycleRingState ring;
  VerbSegmentationState segmentation;
  std::vector<uint8_t> marks;  // abMarks and bDtmf of every record
  int32_t trackerState = 0;
  int32_t trackerGood = 0;
  int32_t lastOutputTime = 0;
  std::vector<int32_t> judgement;  // segment list, examined segment and match-cache bookkeeping
  bool testsRan = false;
  bool adopted = false;  // a candidate's judgement was kept in this frame
};

PipelineState capture(const ChannelContext& c, std::vector<uint8_t> output) {
  PipelineState s;
  s.output = std::move(output);
  s.ticks.assign(std::begin(c.pSampleRing->asTicks), std::end(c.pSampleRing->asTicks));
  s.ring = *c.pCycleRing;
  s.segmentation = *c.pVerbSegmentation;
  for (const CycleRecord& r : c.pCycleRing->records) {
    s.marks.insert(s.marks.end(), std::begin(r.abMarks), std::end(r.abMarks));
    s.marks.push_back(r.bDtmf);
  }
  s.trackerState = c.pSegmentTracker->iState;
  s.trackerGood = c.pSegmentTracker->iGoodCount;
  s.lastOutputTime = c.pFrameProcessor->iLastOutputTime;
  const VerbSegmentation& v = *c.pVerbSegmentation;
  // The fields a segment of its kind carries (the others are left over from earlier entries).
  auto segment = [&s](const VerbSegment& e) {
    s.judgement.insert(s.judgement.end(), {e.fromIdx, e.toIdx, e.kind});
    if (e.kind == S_VERB) s.judgement.push_back(e.Good);
    if (e.kind >= S_VERB) {
      s.judgement.insert(s.judgement.end(), {e.matchCount, e.windowCount, e.MaxAmp, e.bGoingDown});
    }
  };
  for (int32_t i = 0; i < v.segmentCount; ++i) segment(v.psSegments[i]);
  if (v.bSegmentOpen) segment(v.examinedSegment);
  s.judgement.insert(s.judgement.end(), {v.iCacheUsed, v.iCacheNext, v.aiCacheCycle[0],
                                         v.aiCacheCycle[1], v.aiCacheCycle[2],
                                         c.pSegmentTracker->iLastGoodIndex,
                                         c.pSegmentTracker->iMissCount});
  return s;
}

// The whole input through channel 0 at a level, with an optional segmentation seam.
std::vector<PipelineState> run(int32_t level, const signals::Samples& input,
                               SegmentationSeam* seam = nullptr) {
  ChannelContext& c = sbt::open(sbt::params(level));
  c.pVerbSegmentation->pSeam = seam;
  std::vector<PipelineState> states;
  for (size_t at = 0; at + 32 <= input.size(); at += 32) {
    if (c.pSbtTester) c.pSbtTester->testCount = 0;
    const uint32_t adopted = c.pSbtTester ? c.pSbtTester->uAdoptedRuns : 0;
    std::vector<uint8_t> out = sbt::frame(c, input, at);
    states.push_back(capture(c, std::move(out)));
    states.back().testsRan = c.pSbtTester != nullptr && c.pSbtTester->testCount > 0;
    states.back().adopted = c.pSbtTester != nullptr && c.pSbtTester->uAdoptedRuns != adopted;
  }
  c.pVerbSegmentation->pSeam = nullptr;
  return states;
}

// Seam: every cycle matches; after each extension the extended cycle is marked as the speaker's
// voice (mark 1) when the rule says so, with mark 3 as the fingerprint of a candidate input.
struct SeamRule {
  bool markUnaltered = false;  // the unaltered input scores 1
  bool confirmLongDelay = false;  // a candidate delayed by 16 ticks or more scores 2
};
SeamRule rule;

bool candidateDelayed(int32_t ticks) {
  const SbtTester* tester = mainChannels[0].pSbtTester;
  if (tester == nullptr || !tester->testsRunning) return false;
  SampleRing& ring = *mainChannels[0].pSampleRing;
  for (int32_t t = 0; t < ticks; ++t) {
    if (ring.getSample(tester->iSavedFirstTick + t) != 0) return false;
  }
  return true;
}

bool alwaysMatch(VerbSegmentation& v, int32_t cycle, int32_t, VerbSegment& s) {
  if (s.windowCount == 0) {
    s.windows[0] = LengthWindow{66, 62, 0, 0};
    s.windowCount = 1;
  }
  v.addMatch(62, 66, true, cycle);
  return true;
}

bool markingVerdict(VerbSegmentation& v, bool, bool& giveUp) {
  giveUp = false;
  CycleRecord& r = v.pContext->pCycleRing->records[v.spanStart];
  if (candidateDelayed(8)) {
    r.abMarks[1] = 1;
    r.abMarks[3] = 1;
    if (rule.confirmLongDelay && candidateDelayed(16)) r.abMarks[2] = 1;
  } else if (rule.markUnaltered) {
    r.abMarks[1] = 1;
  }
  return false;
}

SegmentationSeam markingSeam{alwaysMatch, markingVerdict};

// Seam: no cycle matches, so neither the unaltered input nor any candidate scores.
bool neverMatch(VerbSegmentation&, int32_t, int32_t, VerbSegment&) { return false; }
bool rejectAll(VerbSegmentation&, bool, bool& giveUp) {
  giveUp = false;
  return false;
}
SegmentationSeam silentSeam{neverMatch, rejectAll};

class SbtReplayTest : public ::testing::Test {
 protected:
  void SetUp() override { rule = SeamRule{}; }
  void TearDown() override { channelTerminate(0); }
};

void expectSameState(const PipelineState& a, const PipelineState& b, size_t frame) {
  EXPECT_EQ(a.output, b.output) << "frame " << frame;
  EXPECT_EQ(a.ticks, b.ticks) << "frame " << frame;
  EXPECT_TRUE(a.ring == b.ring) << "frame " << frame;
  EXPECT_TRUE(a.segmentation == b.segmentation) << "frame " << frame;
  EXPECT_EQ(a.marks, b.marks) << "frame " << frame;
  EXPECT_EQ(a.trackerState, b.trackerState) << "frame " << frame;
  EXPECT_EQ(a.trackerGood, b.trackerGood) << "frame " << frame;
  EXPECT_EQ(a.lastOutputTime, b.lastOutputTime) << "frame " << frame;
  EXPECT_EQ(a.judgement, b.judgement) << "frame " << frame;
}

// Until a candidate is adopted every frame, test runs included, leaves what level 0 leaves, with
// the real cycle matching and verdict as with seams; a second run gives the same output.
TEST_F(SbtReplayTest, RunsWithoutAdoptionLeaveTheUnalteredState) {
  struct Case {
    SegmentationSeam* seam;
    int32_t ms;
  };
  for (const Case& k : {Case{nullptr, 3000}, Case{nullptr, 6000}, Case{&silentSeam, 3000},
                        Case{&markingSeam, 3000}}) {
    rule.markUnaltered = k.seam == &markingSeam;  // candidates then score 1 too: none is adopted
    const signals::Samples input = sbt::speechLike(k.ms);
    const std::vector<PipelineState> plain = run(0, input, k.seam);
    for (const int32_t level : {2, 10}) {
      SCOPED_TRACE(testing::Message() << "input " << k.ms << " ms, level " << level
                                      << (k.seam == nullptr ? ", real matching" : ", seam"));
      const std::vector<PipelineState> tested = run(level, input, k.seam);
      ASSERT_EQ(tested.size(), plain.size());
      int32_t runs = 0;
      for (size_t f = 0; f < plain.size() && !tested[f].adopted; ++f) {
        if (tested[f].testsRan) ++runs;
        expectSameState(tested[f], plain[f], f);
        if (HasFailure()) return;
      }
      EXPECT_GT(runs, 0);
      const std::vector<PipelineState> again = run(level, input, k.seam);
      for (size_t f = 0; f < plain.size(); ++f) ASSERT_EQ(again[f].output, tested[f].output);
    }
  }
}

// Real matching: the longer speech-like input makes a candidate win. The ring then holds the
// unaltered ticks, every frame keeps its output length, and the output (which never went through
// a candidate) equals level 0 up to the adoption.
TEST_F(SbtReplayTest, RealMatchingAdoptionKeepsTheUnalteredTicks) {
  const signals::Samples input = sbt::speechLike(6000);
  const std::vector<PipelineState> plain = run(0, input);
  const std::vector<PipelineState> tested = run(2, input);
  size_t first = 0;
  while (first < tested.size() && !tested[first].adopted) ++first;
  ASSERT_LT(first, tested.size());
  EXPECT_EQ(tested[first].ticks, plain[first].ticks);
  EXPECT_EQ(tested[first].output, plain[first].output);
  for (size_t f = 0; f < plain.size(); ++f) {
    ASSERT_EQ(tested[f].output.size(), plain[f].output.size()) << "frame " << f;
  }
}

// Candidates delayed by 8 ticks are judged the speaker's voice, the unaltered input not: the
// first candidate's marks are adopted at once, while the ring holds the unaltered ticks and the
// output keeps its length.
TEST_F(SbtReplayTest, BetterCandidateIsAdoptedOverUnalteredTicks) {
  const signals::Samples input = sbt::onsetInput(800, 400, 1400);
  const std::vector<PipelineState> plain = run(0, input, &markingSeam);
  for (const bool confirm : {false, true}) {
    rule.confirmLongDelay = confirm;
    const std::vector<PipelineState> tested = run(2, input, &markingSeam);
    size_t first = 0;
    while (first < tested.size() && !tested[first].testsRan) ++first;
    ASSERT_LT(first, tested.size());
    const PipelineState& after = tested[first];
    EXPECT_EQ(after.ticks, plain[first].ticks);
    int32_t self = 0;
    int32_t confirmed = 0;
    for (size_t i = 0; i < after.marks.size(); i += 5) {
      self += after.marks[i + 1] && after.marks[i + 3];
      confirmed += after.marks[i + 2];
      EXPECT_EQ(plain[first].marks[i + 1], 0);  // level 0 reports no speech there
    }
    EXPECT_GT(self, 0) << "confirm " << confirm;
    EXPECT_EQ(confirmed > 0, confirm);
    for (size_t f = 0; f < plain.size(); ++f) {
      ASSERT_EQ(tested[f].output.size(), plain[f].output.size()) << "frame " << f;
    }
  }
}

// The unaltered input already scores 1: a candidate scoring 1 is not adopted.
TEST_F(SbtReplayTest, EqualScoreKeepsTheUnalteredJudgement) {
  rule.markUnaltered = true;
  const signals::Samples input = sbt::onsetInput(800, 400, 1400);
  const std::vector<PipelineState> tested = run(2, input, &markingSeam);
  bool ran = false;
  for (const PipelineState& s : tested) {
    ran = ran || s.testsRan;
    for (size_t i = 0; i < s.marks.size(); i += 5) ASSERT_EQ(s.marks[i + 3], 0);
  }
  EXPECT_TRUE(ran);
}

// A snapshot from which the frames never reach the end of the span: every replay stops at its cap.
TEST_F(SbtReplayTest, ReplayThatNeverArrivesIsCut) {
  ChannelContext& c = sbt::open(sbt::params(2));
  const signals::Samples input = sbt::onsetInput(800, 400, 1400);
  SbtTester& tester = *c.pSbtTester;
  size_t at = 0;
  for (; tester.snapshots[0].bEmpty; at += 32) sbt::frame(c, input, at);
  // Frame targets far in the past: a replayed frame adds no cycle and judges nothing new.
  tester.snapshots[0].segmentation.frameCount = -1000000;
  tester.testCount = 0;
  for (int32_t i = 0; i < 40 && tester.testCount == 0; ++i, at += 32) sbt::frame(c, input, at);
  EXPECT_GT(tester.testCount, 0);
  EXPECT_EQ(tester.testsRunning, 0);
}

}  // namespace
