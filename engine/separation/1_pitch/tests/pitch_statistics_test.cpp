// Pitch continuity of completed entries and the robust statistics of pitch histograms.
#include <gtest/gtest.h>

#include "engine/core/1_entry/channel_context.h"
#include "engine/engine.h"
#include "engine/separation/source_separation.h"
#include "testsupport/channel_settings.h"

namespace {

// The two octave cases end with one bin of 20 pitches at 4, whose spread of 0 is raised to the
// smallest deviation.
TEST(PitchStatistics, OctaveErrorsAndEmptyResults) {
  const struct {
    const char* what;
    int32_t bins[9];  // bins[1..8]
    float mean;
    float deviation;
  } cases[] = {
      {"four entries are too few", {0, 0, 0, 0, 4, 0, 0, 0, 0}, -10.0f, 0.0f},
      {"a few at 8 are an octave up", {0, 0, 0, 0, 20, 0, 0, 0, 3}, 4.0f, 4.0f / 24.0f},
      {"a few at 2 are an octave down", {0, 0, 3, 0, 20, 0, 0, 0, 0}, 4.0f, 4.0f / 24.0f},
      {"two neighbouring bins", {0, 0, 0, 0, 10, 10, 0, 0, 0}, 4.5f, 0.5f},
      {"one pass removes every entry", {0, 0, 0, 5, 0, 0, 5, 0, 0}, -10.0f, 0.0f},
  };
  for (const auto& c : cases) {
    // Preset to values the function must overwrite, so a missing write fails.
    float mean = 0.0f, deviation = -1.0f;
    SourceSeparation::pitchStatistics(c.bins, mean, deviation);
    EXPECT_FLOAT_EQ(mean, c.mean) << c.what;
    EXPECT_FLOAT_EQ(deviation, c.deviation) << c.what;
  }
}

class PitchContinuityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
    ChannelParams p = settings::segmentation(8000);
    ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
    model_ = mainChannels[0].pSourceSeparation;
    // Newest entry 20 puts entries 8 to 15 before it, so the forward scan from 10 runs all five
    // steps.
    model_->analysisIndex = 20;
  }
  void TearDown() override { channelTerminate(0); }

  void setPitch(int32_t entry, float pitch) {
    AnalysisEntry& e = model_->analysisRing[entry];
    e.valid = 1;
    e.stageDone[0] = 1;
    e.cycleTemplate.pitch = pitch;
  }

  SourceSeparation* model_ = nullptr;
};

TEST_F(PitchContinuityTest, StrayPitchBetweenAgreeingNeighboursIsRepaired) {
  const struct {
    const char* what;
    float own;
    bool laterKnown;
    float expected;
  } cases[] = {
      {"stray value", 1.5f, true, 5.0f},
      {"exactly 3.0 away", 2.0f, true, 2.0f},
      {"no pitch", -10.0f, true, 5.0f},
      {"only the earlier side known", 1.5f, false, 1.5f},
  };
  for (const auto& c : cases) {
    // Cleared each case so no pitch set for an earlier case joins the scans.
    for (AnalysisEntry& e : model_->analysisRing) e.reset();
    setPitch(8, 5.0f);
    setPitch(9, 5.0f);
    // The earlier side agrees at 5 from 9 and 8, and the later side from 12 and 15, so the mean is
    // 5. An own pitch of 2.0 lies exactly kNeighbourAgreement away and stays, as the test is
    // strictly greater.
    setPitch(10, c.own);
    if (c.laterKnown) {
      setPitch(12, 5.0f);
      setPitch(15, 5.0f);  // the fifth entry after 10 is still visited
    }
    model_->pitchStats = PitchHistogram{};
    model_->checkPitchContinuity(10);
    EXPECT_FLOAT_EQ(model_->analysisRing[10].cycleTemplate.pitch, c.expected) << c.what;
    const int32_t* counts = model_->pitchStats.counts;
    EXPECT_EQ(counts[PitchHistogram::kAnalysed], 1) << c.what;
    if (c.expected != -10.0f) {
      // The repaired or kept pitch rounds to the one histogram bin that must hold 1.
      EXPECT_EQ(counts[static_cast<int32_t>(c.expected + 0.5f)], 1) << c.what;
    }
    // Without a speech reference no entry is loud.
    EXPECT_EQ(counts[PitchHistogram::kLoud], 0) << c.what;
  }
}

// With the newest entry at 11, the forward scan reads only 11: one pitch and no pair, so 1.5 is
// left as it is.
TEST_F(PitchContinuityTest, LaterScanStopsAtTheNewestEntry) {
  setPitch(8, 5.0f);
  setPitch(9, 5.0f);
  setPitch(10, 1.5f);
  setPitch(11, 5.0f);
  setPitch(12, 5.0f);
  model_->analysisIndex = 11;  // entry 12 is an old one from the ring's previous round
  model_->checkPitchContinuity(10);
  EXPECT_FLOAT_EQ(model_->analysisRing[10].cycleTemplate.pitch, 1.5f);
}

}  // namespace
