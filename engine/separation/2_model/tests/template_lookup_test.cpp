// Template lookup: which pitches are plausible for the speaker, the pitch an entry's template is
// built for, the warp of a spectrum without peaks, and the check of an alternative's peaks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/engine.h"
#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/separation/tests/profile_fixture.h"
#include "engine/separation/tests/separation_fixture.h"
#include "testsupport/channel_settings.h"

namespace {

using TemplateLookupTest = SeparationTest;

TEST_F(TemplateLookupTest, APlausiblePitchLiesInTheWidenedRangeAndBetweenTheCeilingRatios) {
  SeparationModel& m = *s->pModel;
  struct Case {
    int32_t ceiling;
    float upper, lower, marginHigh, marginLow;  // the +-2 sd pair and its margins
    float pitch;
    bool plausible;
  };
  const Case cases[] = {
      // The range 3 - 1 .. 6 + 0.5, both ends included; ceiling ratios 9 / p well inside.
      {9, 6.0f, 3.0f, 0.5f, 1.0f, 2.0f, true},
      {9, 6.0f, 3.0f, 0.5f, 1.0f, 1.99f, false},
      {9, 6.0f, 3.0f, 0.5f, 1.0f, 4.0f, true},
      {9, 6.0f, 3.0f, 0.5f, 1.0f, 6.5f, true},
      {9, 6.0f, 3.0f, 0.5f, 1.0f, 6.51f, false},
      // A wide range: the ratio 8 / p decides, 1.05 .. 4.95.
      {8, 8.0f, 1.0f, 1.0f, 1.0f, 1.6f, false},   // 5.0
      {8, 8.0f, 1.0f, 1.0f, 1.0f, 1.65f, true},   // 4.85
      {8, 8.0f, 1.0f, 1.0f, 1.0f, 7.6f, true},    // 1.053
      {8, 8.0f, 1.0f, 1.0f, 1.0f, 7.7f, false},   // 1.039
  };
  for (const Case& c : cases) {
    m.pitchCeiling = c.ceiling;
    m.pitchBounds[4] = c.upper;
    m.pitchBounds[5] = c.lower;
    s->pitchMarginHigh = c.marginHigh;
    s->pitchMarginLow = c.marginLow;
    EXPECT_EQ(s->isPitchPlausible(c.pitch), c.plausible) << c.pitch << " under ceiling " << c.ceiling;
  }
}

TEST(TemplateLookup, EntryWithoutPitchIsBuiltForTheClampedMeanPitch) {
  PackageParams package{5, nullptr};
  ASSERT_EQ(packageInit(&package), ENGINE_OK);
  const std::vector<uint8_t> profile = fixture::profile();
  ChannelParams p = settings::segmentation(8000);
  p.pProfile = reinterpret_cast<const SpeakerProfile*>(profile.data());
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  SourceSeparation& s = *mainChannels[0].pSourceSeparation;
  SeparationModel& m = *s.pModel;
  m.pitchCeiling = 7;
  m.pitchBounds[0] = 1.3f;
  m.pitchBounds[1] = 1.1f;  // mean 1.2: the ceiling ratio 5.83 is above 4.95

  // Entries 10..12 analysed without any pitch; the spectrum is flat: no peak, no local maximum.
  for (int32_t j = 10; j <= 12; ++j) {
    AnalysisEntry& e = s.analysisRing[j];
    e.valid = 1;
    e.stageDone[0] = 1;
    e.cycleTemplate.pitch = -10.0f;
    for (int16_t& c : e.spectrum.mainPeaks.count) c = 0;
    for (float& x : e.spectrum.magnitude) x = 5.0f;
    for (int32_t b = 0; b < 64; ++b) e.spectrum.binAmplitude[b] = static_cast<int16_t>(b);
  }
  s.lookupTemplates(10);
  const AnalysisEntry& e = s.analysisRing[10];
  EXPECT_FLOAT_EQ(e.cycleTemplate.templatePitch, 7.0f / 4.95f);
  EXPECT_EQ(e.cycleTemplate.built, 1);
  EXPECT_EQ(e.cycleTemplate.usable, 0) << "entries 8 and 9 are missing";
  EXPECT_EQ(e.cycleTemplate.pitchFromSignal, 0);
  EXPECT_FLOAT_EQ(s.smoothedPitch, 7.0f / 4.95f);
  // The straight warp from {0, 0} to {311, 63}, flat at 63 beyond: harmonic h at
  // nearest(7h * 63 / 311); harmonic 45 (position 315) is the last below the slot's end.
  for (int32_t h = 1; h <= e.cycleTemplate.harmonicCount[1]; ++h) {
    int32_t expected = static_cast<int32_t>(std::floor(7.0f * h * (63.0f / 311.0f) + 0.5f));
    if (expected > 63) expected = 63;
    EXPECT_EQ(e.harmonicBin[h], expected) << h;
    EXPECT_EQ(e.cycleTemplate.amplitude[h], e.harmonicBin[h]);
  }
  EXPECT_EQ(e.cycleTemplate.harmonicCount[1], 45);
  channelTerminate(0);
}

TEST_F(TemplateLookupTest, SomeHarmonicReachesFullScaleAndNoBinBetweenRisesAbove) {
  struct Case {
    const char* what;
    std::initializer_list<int16_t> harmonics;  // at bins 4, 8, 12, ...
    int32_t bin;                               // one bin between them set to value
    int16_t value;
    bool lines;
  };
  const Case cases[] = {
      {"a clean spectrum", {1024, 500, 300}, 10, 0, true},
      {"no harmonic at 1,024", {900, 500, 300}, 10, 0, false},
      // Between harmonics 2 and 3 the larger is 500: up to 602 is allowed.
      {"102 above the larger neighbour", {1024, 500, 300}, 10, 602, true},
      {"103 above it", {1024, 500, 300}, 10, 603, false},
      // Below harmonic 1 the larger of harmonics 0 (0) and 1 (200) counts.
      {"below the first harmonic", {200, 1024}, 2, 303, false},
      {"above the last harmonic nothing counts", {1024, 500, 300}, 14, 1000, true},
  };
  for (const Case& c : cases) {
    AnalysisEntry& e = entry(20, c.harmonics);
    e.spectrum.binAmplitude[c.bin] = c.value;
    EXPECT_EQ(s->checkTemplatePeaks(e.cycleTemplate, e.harmonicBin, 20), c.lines) << c.what;
  }
}

}  // namespace
