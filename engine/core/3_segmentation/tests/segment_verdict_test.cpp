// The verdict on the examined segment: its tests, the appending with the backward extension and
// the lead-in, the marks, and the kinds and bursts that follow from the segment tracker.
#include <gtest/gtest.h>

#include "engine/core/3_segmentation/segment_marks.h"
#include "engine/core/3_segmentation/tests/segment_list_fixture.h"
#include "engine/core/5_spectral/spectral_analyser.h"

namespace {

using VerdictTest = SegmentListTest;

constexpr LengthWindow kOtherWindow{20, 16, 0, 0};  // length 18: outside the self range

TEST_F(VerdictTest, MatchCountsBySelfAndFinal) {
  struct Case {
    int32_t matches;
    bool bFinal;
    bool self;
    bool accepted;
  };
  const Case cases[] = {
      {3, true, true, false}, {4, true, true, true},   {4, true, false, false},
      {5, true, false, true}, {4, false, true, false}, {5, false, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.matches << " matches, final " << k.bFinal << ", self "
                                    << k.self);
    open(quietTone());
    makeSegment(k.matches, 200, k.self ? LengthWindow{52, 48, 0, 0} : kOtherWindow);
    EXPECT_EQ(judge(k.bFinal), k.accepted);
    EXPECT_FALSE(giveUp);
    EXPECT_EQ(v->segmentCount, k.accepted ? (k.self ? 2 : 1) : 0);  // self: lead-in and segment
    EXPECT_EQ(v->bSegmentRegistered, k.accepted && !k.bFinal);
  }
}

TEST_F(VerdictTest, SelfRangeIsInclusiveAndTakesTheMiddleWindow) {
  struct Case {
    std::vector<LengthWindow> windows;
    int32_t kind;
  };
  const Case cases[] = {
      {{{30, 30, 0, 0}}, S_VERB},
      {{{70, 70, 0, 0}}, S_VERB},
      {{{29, 29, 0, 0}}, O_VERB},
      {{{71, 71, 0, 0}}, O_VERB},
      {{{90, 90, 0, 0}, {50, 50, 0, 0}, {20, 20, 0, 0}}, S_VERB},  // index (3 - 1) / 2
      {{{90, 90, 0, 0}, {80, 80, 0, 0}, {50, 50, 0, 0}, {20, 20, 0, 0}}, O_VERB},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.windows[0].to);
    open(quietTone());
    VerbSegment& s = makeSegment(5, 200);
    s.windowCount = static_cast<int32_t>(k.windows.size());
    for (size_t i = 0; i < k.windows.size(); ++i) s.windows[i] = k.windows[i];
    ASSERT_TRUE(judge(true));
    EXPECT_EQ(v->psSegments[v->segmentCount - 1].kind, k.kind);
    EXPECT_EQ(s.kind, k.kind);
  }
}

TEST_F(VerdictTest, ArtificialMatchesAgainstTheLimit) {
  struct Case {
    int32_t matches;
    int32_t artificialAt;
    bool self;
    bool accepted;
    bool giveUp;
  };
  const Case cases[] = {
      {5, 2, true, true, false},    // 20 %: at the limit
      {4, 1, true, false, false},   // 25 %
      {4, 0, true, true, false},    // the first match does not count
      {5, 3, false, false, true},   // another voice holds none
      {5, 0, false, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.matches << " / " << k.artificialAt);
    open(quietTone());
    VerbSegment& s = makeSegment(k.matches, 200, k.self ? LengthWindow{52, 48, 0, 0} : kOtherWindow);
    s.matches[k.artificialAt].bArtificial = 1;
    EXPECT_EQ(judge(true), k.accepted);
    EXPECT_EQ(giveUp, k.giveUp);
  }
}

TEST_F(VerdictTest, WindowVerdict) {
  struct Case {
    bool self;
    std::vector<LengthWindow> windows;  // all of length 50 or all of length 18
    bool accepted;
    bool giveUp;
  };
  const Case cases[] = {
      {false, {{20, 16, 1, 0}, {20, 16, 0, 1}}, false, true},  // every window revoked
      {false, {{20, 16, 1, 0}, {20, 16, 0, 0}}, true, false},  // the second one is clean
      {true, {{52, 48, 2, 0}, {52, 48, 0, 2}}, false, false},  // 50 % of 4 matches
      {true, {{52, 48, 1, 1}}, true, false},                   // 25 % is not above the limit
      {true, {{52, 48, 2, 0}, {52, 48, 0, 0}}, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "self " << k.self << ", " << k.windows.size());
    open(quietTone());
    VerbSegment& s = makeSegment(k.self ? 4 : 5, 200);
    s.windowCount = static_cast<int32_t>(k.windows.size());
    for (size_t i = 0; i < k.windows.size(); ++i) s.windows[i] = k.windows[i];
    EXPECT_EQ(judge(true), k.accepted);
    EXPECT_EQ(giveUp, k.giveUp);
  }

  makeSegment(5, 200).windowCount = 0;
  EXPECT_FALSE(judge(true)) << "no window at all";
  EXPECT_FALSE(giveUp);
}

TEST_F(VerdictTest, StationaryAndQuietSegmentsAreRejected) {
  struct Case {
    int32_t highMax;
    int32_t maxAmp;
    bool goingDown;
    int32_t prevBursts;
    int32_t noiseRange;
    bool accepted;
  };
  // Peaks drift from 1500 by more than 3000 x 116 / 200 = 1740: stationary, unless the amplitude
  // rose above 116 % of the first match or decayed. Self segments must reach 17 % of the burst
  // reference and a quarter of the noise range.
  const Case cases[] = {
      {3241, 3000, false, 0, 0, false},   {3240, 3000, false, 0, 0, true},
      {3241, 3481, false, 0, 0, true},    {3241, 3000, true, 0, 0, true},
      {1500, 1699, false, 10000, 0, false}, {1500, 1700, false, 10000, 0, true},
      {1500, 1999, false, 0, 8000, false},  {1500, 2000, false, 0, 8000, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.highMax << " " << k.maxAmp << " " << k.goingDown);
    open(quietTone());
    VerbSegment& s = makeSegment(5, 200);
    s.matches[3].maxLater = static_cast<int16_t>(k.highMax);
    s.MaxAmp = k.maxAmp;
    s.bGoingDown = k.goingDown;
    v->iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence = k.prevBursts;
    ring().trackers[0].high = static_cast<int16_t>(k.noiseRange / 2);
    ring().trackers[0].low = static_cast<int16_t>(-k.noiseRange / 2);
    EXPECT_EQ(judge(true), k.accepted);
  }
}

TEST_F(VerdictTest, SpectralCheckNeedsThreePeriodsWithinTheMatches) {
  // The profile's only histogram is that of the three periods before the last match's last cycle
  // (cycle 207, ticks 6475..6624).
  FftHistogram stored;
  channel->pSpectralAnalyser->buildFftHistogram(stored, 6475, 6624);
  channel->pSpeakerProfileState->histograms = {1, 1, 0, &stored};
  v->bFftHistogramCheck = 1;

  // Matches over cycles 200..204 only: from tick 6528 three periods of 50 reach back to tick
  // 6379, before the first match at 6400.
  VerbSegment& s = makeSegment(4, 200);
  for (int32_t i = 0; i < 4; ++i) s.matches[i].lastCycle = 204;
  EXPECT_FALSE(judge(true));

  makeSegment(4, 200);
  EXPECT_TRUE(judge(true));

  open(quietTone());
  stored.aiBins[3] += 50;
  channel->pSpeakerProfileState->histograms = {1, 1, 0, &stored};
  v->bFftHistogramCheck = 1;
  makeSegment(4, 200);
  EXPECT_FALSE(judge(true)) << "unlike the profile's histogram";
  channel->pSpeakerProfileState->histograms = {};
}

TEST_F(VerdictTest, AnotherVoiceNeedsEnergyAboveTheSpeakersPitch) {
  makeSegment(5, 200, kOtherWindow);
  EXPECT_TRUE(judge(true)) << "a 1,000 Hz tone has no energy at the speaker's periods";

  open(signals::pulses(32, 16, 1000, -1000, 32 * kFedCycles));  // period 32, within 30..70
  makeSegment(5, 200, kOtherWindow);
  EXPECT_FALSE(judge(true));
  EXPECT_FALSE(giveUp);
}

TEST_F(VerdictTest, BackwardExtensionOverTheRisingOnset) {
  struct Case {
    int32_t marked;  // a cycle already in a segment, or -1
    int32_t loud;    // a cycle louder than the segment, or -1
    int32_t limit;   // the first cycle still to be output
    int32_t from;
  };
  // The segment's cycles from 80 on have peak-to-peak 2000, cycles 74..79 1000, the rest 0.
  const Case cases[] = {{-1, -1, 10, 76}, {78, -1, 10, 79}, {-1, 73, 10, 77}, {-1, -1, 78, 78}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.marked << " " << k.loud << " " << k.limit);
    open(quietTone());
    for (int32_t c = 74; c < 120; ++c) {
      record(c).sMax = static_cast<int16_t>(c < 80 ? 500 : 1000);
      record(c).sMin = static_cast<int16_t>(-record(c).sMax);
    }
    if (k.marked >= 0) record(k.marked).abMarks[kMarkInSegment] = 1;
    if (k.loud >= 0) record(k.loud).sMax = 4000;
    v->bOutputReady = 1;
    v->outputFromCycle = k.limit;
    const VerbSegment& s = makeSegment(5, 80);
    ASSERT_TRUE(judge(true));
    EXPECT_EQ(s.fromCycle, k.from);
    EXPECT_EQ(s.fromIdx, 32 * k.from);
    EXPECT_EQ(s.matchFromCycle, 80);
    EXPECT_EQ(s.matchFromIdx, 32 * 80);
    EXPECT_EQ(v->psSegments[v->segmentCount - 1].fromCycle, k.from);
  }
}

TEST_F(VerdictTest, LeadInBeforeASelfSegment) {
  struct Case {
    int32_t limit;
    int32_t marked;
    bool self;
    int32_t leadFrom;  // -1: no lead-in
  };
  const Case cases[] = {
      {10, -1, true, 150},   // 50 cycles at most
      {10, 190, true, 191},  // not over cycles already in a segment
      {195, -1, true, 195},  // not before the first cycle still to be output
      {200, -1, true, -1},   // the segment starts there
      {10, -1, false, -1},   // another voice
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.limit << " " << k.marked << " " << k.self);
    open(quietTone());
    if (k.marked >= 0) record(k.marked).abMarks[kMarkInSegment] = 1;
    v->bOutputReady = 1;
    v->outputFromCycle = k.limit;
    makeSegment(5, 200, k.self ? LengthWindow{52, 48, 0, 0} : kOtherWindow);
    ASSERT_TRUE(judge(true));
    if (k.leadFrom < 0) {
      EXPECT_EQ(v->segmentCount, 1);
      EXPECT_EQ(record(199).abMarks[kMarkInSegment], 0);
      continue;
    }
    ASSERT_EQ(v->segmentCount, 2);
    const VerbSegment& lead = v->psSegments[0];
    EXPECT_EQ(lead.kind, PRE_VCONST);
    EXPECT_EQ(lead.fromCycle, k.leadFrom);
    EXPECT_EQ(lead.toCycle, 199);
    EXPECT_EQ(lead.fromIdx, 32 * k.leadFrom);
    EXPECT_EQ(lead.toIdx, 32 * 200 - 1);
    for (int32_t c = k.leadFrom; c < 200; ++c) {
      EXPECT_EQ(record(c).abMarks[kMarkInSegment], 1) << c;
      EXPECT_EQ(record(c).abMarks[kMarkSelf], 0) << c;
    }
    if (k.marked < 0) {
      EXPECT_EQ(record(k.leadFrom - 1).abMarks[kMarkInSegment], 0);
    }
  }
}

TEST_F(VerdictTest, AFullListLosesItsOldestEntries) {
  for (int32_t i = 0; i < VerbSegmentation::kMaxSegments; ++i) {
    addEntry(O_VERB, 2 * i, 2 * i);
    v->psSegments[i].toIdx = 1000 + i;  // a tag
  }
  v->watchIndex = VerbSegmentation::kMaxSegments - 1;
  makeSegment(5, 300);
  ASSERT_TRUE(judge(true));
  EXPECT_EQ(v->segmentCount, VerbSegmentation::kMaxSegments);
  EXPECT_EQ(v->watchIndex, VerbSegmentation::kMaxSegments - 3);
  EXPECT_EQ(v->psSegments[0].toIdx, 1002);
  EXPECT_EQ(v->psSegments[59].toIdx, 1061);
  EXPECT_EQ(v->psSegments[60].kind, PRE_VCONST);
  EXPECT_EQ(v->psSegments[61].kind, S_VERB);
  EXPECT_EQ(v->psSegments[61].fromCycle, 300);
}

TEST_F(VerdictTest, MarksAndTheConfirmedSegmentsWindows) {
  VerbSegment& s = makeSegment(5, 200);
  s.windowCount = 3;
  s.windows[0] = {90, 80, 0, 0};  // outside 40..60: dropped once confirmed
  s.windows[1] = {52, 48, 0, 0};
  s.windows[2] = {46, 40, 0, 0};
  s.bWindowOk = 1;  // a profile without schemas confirms it
  ASSERT_TRUE(judge(true));
  EXPECT_TRUE(tracker->isConfirmed());
  EXPECT_TRUE(v->bInBurst);
  EXPECT_EQ(v->iMaxAmplitudeOfGoodVerbsInBurst, 3000);
  EXPECT_EQ(s.toCycle, 208);
  EXPECT_EQ(s.toIdx, 32 * 209 - 1);
  EXPECT_EQ(s.matchToIdx, 32 * 209 - 1);
  EXPECT_EQ(v->lastSelfToIdx, 32 * 209 - 1);
  EXPECT_EQ(ring().iLastMarkedTime, 32 * 208);
  for (int32_t c = 200; c <= 208; ++c) {
    const uint8_t* m = record(c).abMarks;
    EXPECT_EQ(m[0] + m[1] + m[2], 3) << c;
    EXPECT_EQ(m[3], 0) << c;
  }
  EXPECT_EQ(record(209).abMarks[0], 0);
  const VerbSegment& e = v->psSegments[v->segmentCount - 1];
  ASSERT_EQ(e.windowCount, 2);
  EXPECT_EQ(e.windows[0].to, 52);
  EXPECT_EQ(e.windows[1].to, 46);
  EXPECT_EQ(e.Good, 1);
  EXPECT_EQ(e.toIdx, s.toIdx);

  // Another voice: marked as such, and the last marked time stays.
  open(quietTone());
  makeSegment(5, 200, kOtherWindow);
  ASSERT_TRUE(judge(true));
  for (int32_t c = 200; c <= 208; ++c) {
    EXPECT_EQ(record(c).abMarks[1] + record(c).abMarks[2], 0) << c;
    EXPECT_EQ(record(c).abMarks[3], 1) << c;
  }
  EXPECT_EQ(ring().iLastMarkedTime, -1);
  EXPECT_EQ(v->lastSelfToIdx, -1);
}

TEST_F(VerdictTest, AGrowingSegmentCoversTheOutputCycles) {
  v->bOutputReady = 1;
  v->outputFromCycle = 100;
  v->outputToCycle = 211;
  VerbSegment& s = makeSegment(5, 200);
  ASSERT_TRUE(judge(false));
  EXPECT_EQ(s.toCycle, 211);
  EXPECT_TRUE(v->bSegmentRegistered);

  // Once registered, later calls skip the tests: one match more is taken over.
  s.matches[5] = s.matches[4];
  s.matches[5].lastCycle = 214;
  s.matchCount = 6;
  v->outputToCycle = 212;
  ASSERT_TRUE(judge(true));
  EXPECT_FALSE(v->bSegmentRegistered);
  const VerbSegment& e = v->psSegments[v->segmentCount - 1];
  EXPECT_EQ(e.matchCount, 6);
  EXPECT_EQ(e.toCycle, 214);
  EXPECT_EQ(e.matchToCycle, 214);
  EXPECT_EQ(record(214).abMarks[kMarkSelf], 1);
}

TEST_F(VerdictTest, KindsFromTheTrackerAndTheBurst) {
  // A plain other voice, registered while it grows.
  makeSegment(5, 200, kOtherWindow);
  ASSERT_TRUE(judge(false));
  EXPECT_EQ(v->psSegments[0].kind, O_VERB);
  EXPECT_FALSE(v->bInBurst);

  // The tracker becomes active: the continued other voice stays silenced and nothing follows.
  tracker->startChecking();
  EXPECT_FALSE(judge(false));
  EXPECT_FALSE(giveUp);
  EXPECT_EQ(v->psSegments[0].kind, O_VERB);
  EXPECT_TRUE(v->bInBurst);

  // A new other voice while the tracker is active belongs to the burst.
  open(quietTone());
  tracker->startChecking();
  makeSegment(5, 200, kOtherWindow);
  ASSERT_TRUE(judge(true));
  EXPECT_EQ(v->psSegments[0].kind, O_VERB_DURING_BURST);
  EXPECT_EQ(v->examinedSegment.kind, O_VERB_DURING_BURST);
  EXPECT_TRUE(v->bInBurst);

  // A registered, unconfirmed self candidate whose first window leaves the speaker's range joins
  // the burst as another voice.
  open(quietTone());
  VerbSegment& s = makeSegment(5, 200);
  ASSERT_TRUE(judge(false));
  EXPECT_EQ(v->psSegments[1].kind, S_VERB);
  s.windows[0] = {90, 80, 0, 0};
  s.Good = s.bWindowOk = 0;
  ASSERT_TRUE(judge(false));
  EXPECT_EQ(v->psSegments[1].kind, O_VERB_DURING_BURST);

  // Another voice after many misses ends a confirmed burst and enters it into the statistics.
  open(quietTone());
  v->bInBurst = 1;
  v->iMaxAmplitudeOfGoodVerbsInBurst = 10000;
  tracker->iState = SegmentTracker::kConfirmed;
  tracker->iMissCount = 10;
  makeSegment(5, 200, kOtherWindow);
  EXPECT_TRUE(judge(true));
  EXPECT_EQ(v->psSegments[0].kind, O_VERB);
  EXPECT_FALSE(v->bInBurst);
  EXPECT_FALSE(tracker->isConfirmed());
  EXPECT_EQ(v->burstCount, 1);
  EXPECT_EQ(v->iMaxAmplitudeOfLastBurst, 10000);
}

TEST_F(VerdictTest, RegistrationBuildsTheHistogramIntoTheSegmentAndItsEntry) {
  // Three periods of 50 from the end of the first match's first cycle (cycle 200): ticks
  // 6431..6580.
  FftHistogram expected;
  channel->pSpectralAnalyser->buildFftHistogram(expected, 6431, 6580);
  channel->bRegistering = 1;
  const VerbSegment& s = makeSegment(5, 200);
  ASSERT_TRUE(judge(true));
  const VerbSegment& e = v->psSegments[v->segmentCount - 1];
  EXPECT_EQ(s.bHistogramValid, 1);
  EXPECT_EQ(e.bHistogramValid, 1);
  for (int32_t k = 1; k <= 6; ++k) {
    EXPECT_EQ(s.fftHistogram.aiBins[k], expected.aiBins[k]) << k;
    EXPECT_EQ(e.fftHistogram.aiBins[k], expected.aiBins[k]) << k;
  }

  // Three periods from the end of the first match's first cycle must lie within the matches;
  // otherwise neither the segment nor its entry holds a valid histogram.
  open(quietTone());
  channel->bRegistering = 1;
  VerbSegment& t = makeSegment(5, 200);
  for (int32_t i = 0; i < 5; ++i) t.matches[i].lastCycle = 204;
  t.bHistogramValid = 1;
  ASSERT_TRUE(judge(true));
  EXPECT_EQ(t.bHistogramValid, 0);
  EXPECT_EQ(v->psSegments[v->segmentCount - 1].bHistogramValid, 0);
}

}  // namespace
