// A main channel whose cycle ring holds a few hundred cycles, with hand-built segments on top, for
// the tests of the segment verdict and the post-pass.
#pragma once

#include <gtest/gtest.h>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/3_segmentation/segment_tracker.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/tests/channel_feed.h"
#include "engine/engine.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "testsupport/signals.h"

class SegmentListTest : public ::testing::Test {
 protected:
  static constexpr int32_t kFedCycles = 500;
  // The speaker's pitch: self lengths 30..70 (centre ± 4 x spread), windows kept 40..60.
  static constexpr int32_t kCentre = 50;
  static constexpr int32_t kSpread = 5;

  void SetUp() override { open(quietTone()); }

  // A quiet 1,000 Hz tone (peak-to-peak 400): no energy at the speaker's pitch periods.
  static signals::Samples quietTone() { return signals::sine(8000, 1000.0, 200, 32 * kFedCycles); }
  void TearDown() override { channelTerminate(0); }

  // A fresh channel whose ring holds x (cycle c starts at tick 32 c).
  void open(const signals::Samples& x) {
    channelTerminate(0);
    channel = &feed::openChannel(feed::params(8000));
    feed::samples(*channel, x);
    v = channel->pVerbSegmentation;
    tracker = channel->pSegmentTracker;
    channel->pSpeakerProfileState->iPitchCentre = kCentre;
    channel->pSpeakerProfileState->iPitchSpread = kSpread;
    v->amplitudeThresholdPercent = 17;
    v->artificialLimitPercent = 20;
  }

  CycleRing& ring() { return *channel->pCycleRing; }
  CycleRecord& record(int32_t c) { return ring().records[c]; }

  // The examined segment with n matches from cycle first on, each spanning four cycles, all of
  // peak-to-peak 3000 and lengths 48..52, and one window w.
  VerbSegment& makeSegment(int32_t n, int32_t first, LengthWindow w = {52, 48, 0, 0}) {
    VerbSegment& s = v->examinedSegment;
    s = VerbSegment{};
    s.openCycle = s.fromCycle = s.toCycle = first;
    s.kind = S_VERB;
    s.iSchemaIndex = -1;
    s.matchCount = n;
    for (int32_t i = 0; i < n; ++i) {
      CycleMatch& m = s.matches[i];
      m.cycle = first + i + 2;
      m.firstCycle = first + i;
      m.lastCycle = first + i + 4;
      m.spanEarlier = m.spanLater = 2;
      m.to = 52;
      m.from = 48;
      m.p2pEarlier = m.p2pLater = 3000;
      m.maxEarlier = m.maxLater = 1500;
      m.minEarlier = m.minLater = -1500;
    }
    s.MaxAmp = 3000;
    s.windowCount = 1;
    s.windows[0] = w;
    return s;
  }

  // A list entry of the given kind over cycles from..to.
  void addEntry(int32_t kind, int32_t from, int32_t to) {
    VerbSegment& e = v->psSegments[v->segmentCount++];
    e.kind = kind;
    e.fromCycle = from;
    e.toCycle = to;
    e.fromIdx = record(from).StartIndex;
    e.toIdx = record(to).EndIndex;
  }

  bool judge(bool bFinal) {
    giveUp = true;  // the verdict must set it either way
    return v->stopExamineVerbSegment(bFinal, giveUp);
  }

  ChannelContext* channel = nullptr;
  VerbSegmentation* v = nullptr;
  SegmentTracker* tracker = nullptr;
  bool giveUp = false;
};
