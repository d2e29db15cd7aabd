// Template decision: which speaker template fits under an entry's harmonics, the distances that
// rank fitting templates, the second-voice hypothesis and the choice in full mode.
#include <gtest/gtest.h>

#include <initializer_list>

#include "engine/separation/tests/separation_fixture.h"

namespace {

// Harmonics 1..6 of the entry most tests use: strongest at 2, its own key 2 * 125 + 1 * 25 + 3 * 5
// + 2 = 292. Fit bounds (tolerance 1.2, full scale present): 360, 1228, 720, 480, 240, 120.
constexpr std::initializer_list<int16_t> kVoice = {300, 1024, 600, 400, 200, 100};
constexpr int32_t kVoiceKey = 292;

using TemplateDecisionTest = SeparationTest;

TEST_F(TemplateDecisionTest, SimpleModeTakesTheFirstTemplateThatFitsUnderTheHarmonics) {
  entry(20, kVoice);
  ASSERT_EQ(keyOf(20), kVoiceKey);
  setTemplate(0, {300, 1024, 600, 400, 200, 100});
  setTemplate(1, {300, 1024, 800, 400, 200, 100});  // harmonic 3 above its bound 720
  setTemplate(2, {100, 1000, 300, 100, 100, 100});  // fits, but farther than template 0
  chain(kVoiceKey, {1, 2, 0});
  EXPECT_EQ(s->decide(20), kDecisionOwnPitch);
  const AnalysisEntry& e = s->analysisRing[20];
  EXPECT_EQ(e.decision.templateIndex, 2) << "one candidate: the first fitting one, no distances";
  EXPECT_EQ(e.decision.decisionValue, kDecisionOwnPitch);
  EXPECT_EQ(e.matchPercent, 100);
  EXPECT_EQ(e.decision.harmonicCount[kSlot], 6);
  EXPECT_EQ(e.decision.amplitude[3], 300);
  EXPECT_FLOAT_EQ(e.decision.scale, 0.01f) << "a peak magnitude of 1.0 is below the least scale";

  // With more candidates the nearest one wins.
  s->maxCandidates = 5;
  EXPECT_EQ(s->decide(20), kDecisionOwnPitch);
  EXPECT_EQ(e.decision.templateIndex, 0);
}

TEST_F(TemplateDecisionTest, WithoutAFittingTemplateOnlyTheTargetMagnitudeFalls) {
  AnalysisEntry& e = entry(20, kVoice);
  setTemplate(1, {300, 1024, 800, 400, 200, 100});
  chain(kVoiceKey, {1});
  e.decision.templateIndex = 3;
  for (float& t : e.decision.targetMagnitude) t = 0.5f;
  EXPECT_EQ(s->decide(20), kNoTemplate);
  EXPECT_EQ(e.decision.decisionValue, kNoTemplate);
  EXPECT_EQ(e.decision.templateIndex, 3) << "kept from the predecessor";
  EXPECT_EQ(e.matchPercent, 0);
  EXPECT_FLOAT_EQ(e.decision.targetMagnitude[8], 0.5f) << "the peak's magnitude 1.0";
  EXPECT_FLOAT_EQ(e.decision.targetMagnitude[4], 300.0f / 1024.0f);
  EXPECT_FLOAT_EQ(e.decision.targetMagnitude[5], 0.05f);

  // A record that is not usable is never matched.
  setTemplate(1, {300, 1024, 600, 400, 200, 100});
  e.cycleTemplate.usable = 0;
  EXPECT_EQ(s->decide(20), kNoTemplate);
}

TEST_F(TemplateDecisionTest, DistanceCountsWhatTheTemplateLeavesUnexplained) {
  struct Case {
    std::initializer_list<int16_t> templateAmplitudes;
    int32_t distance;
    const char* why;
  };
  const Case cases[] = {
      {{300, 1024, 600, 400, 200, 100}, 0, "equal"},
      {{300, 1024, 600, 400}, 300, "harmonic 5 missing: 1.5 x 200; harmonic 6 is too weak to count"},
      {{0, 1024, 600, 400, 200, 100}, 450, "all of harmonic 1 unexplained: + half its amplitude"},
      {{150, 1024, 600, 400, 200, 100}, 150, "half unexplained: no penalty"},
      {{135, 1024, 600, 400, 200, 100}, 195, "55 %: + a tenth"},
      {{60, 1024, 600, 400, 200, 100}, 330, "exactly 80 %: + three tenths"},
      {{900, 1024, 900, 900, 900, 900}, 0, "a louder template costs nothing"},
  };
  const AnalysisEntry& e = entry(20, kVoice);
  for (const Case& c : cases) {
    setTemplate(0, c.templateAmplitudes);
    EXPECT_EQ(s->templateDistance(e.cycleTemplate, e.harmonicBin, 0), c.distance) << c.why;
  }
}

TEST_F(TemplateDecisionTest, SecondVoiceNeedsOneHarmonicFarAboveTheTemplate) {
  struct Case {
    std::initializer_list<int16_t> record;
    std::initializer_list<int16_t> speaker;
    bool accepted;
    int32_t harmonic;
    const char* why;
  };
  const Case cases[] = {
      {{300, 1024, 600}, {300, 700, 600}, true, 2, "excess 324 above 256"},
      {{300, 300, 600}, {300, 95, 600}, false, 0, "205 is not above 0.8 x 300; no neighbour"},
      {{300, 250, 600}, {300, 45, 600}, true, 2, "205 is above 0.8 x 250"},
      {{400, 400, 600}, {229, 229, 600}, true, 1, "171 with a neighbour of 171"},
      {{400, 400, 600}, {230, 230, 600}, false, 0, "170 is not above 170"},
  };
  for (const Case& c : cases) {
    AnalysisEntry& e = entry(20, c.record);
    setTemplate(0, c.speaker);
    CycleTemplate raised;
    int32_t h = 0;
    EXPECT_EQ(s->prepareSecondVoice(raised, e.cycleTemplate, e.harmonicBin, 0, h), c.accepted) << c.why;
    if (!c.accepted) continue;
    EXPECT_EQ(h, c.harmonic) << c.why;
    int32_t k = 1;
    for (int16_t a : c.record) {
      const int32_t expected = k == h ? a : std::min(a + 204, 1024);
      EXPECT_EQ(raised.amplitude[k], expected) << c.why << ", harmonic " << k;
      ++k;
    }
  }
}

TEST_F(TemplateDecisionTest, ASecondVoiceTemplateMustReproduceTheDominantHarmonic) {
  // Harmonic 2 stands 424 above the first speaker template: the raised copy keeps it at 1,024
  // and lifts the others by 204 (504 and 804). A second-voice template fits under the raised
  // copy and must come within 102 of 1,024 at harmonic 2.
  struct Case {
    int16_t dominant;  // the second-voice template's harmonic 2
    bool found;
  };
  const Case cases[] = {{1024, true}, {923, true}, {922, false}, {1000, true}};
  for (const Case& c : cases) {
    AnalysisEntry& e = entry(20, {300, 1024, 600});
    setTemplate(0, {300, 600, 600});
    CycleTemplate raised;
    int32_t h = 0;
    ASSERT_TRUE(s->prepareSecondVoice(raised, e.cycleTemplate, e.harmonicBin, 0, h));
    ASSERT_EQ(h, 2);
    setTemplate(1, {300, c.dominant, 600});
    chain(raised.key, {1});
    EXPECT_EQ(s->findSecondVoiceCandidates(raised, e.cycleTemplate, e.harmonicBin, h), c.found ? 1 : -1)
        << c.dominant;
  }
}

class FullDecisionTest : public SeparationTest {
 protected:
  void SetUp() override {
    SeparationTest::SetUp();
    s->fullDecision = 1;
    s->maxCandidates = 2;
  }
  // The entry's alternative-pitch record, on the same bins.
  void alternative(int32_t j, std::initializer_list<int16_t> amplitudes, float pitch) {
    AnalysisEntry& e = s->analysisRing[j];
    CycleTemplate& r2 = e.secondaryTemplate;
    r2 = CycleTemplate{};
    r2.built = r2.usable = 1;
    r2.templatePitch = pitch;
    int32_t k = 1;
    for (int16_t a : amplitudes) r2.amplitude[k++] = a;
    for (int16_t& n : r2.harmonicCount) n = static_cast<int16_t>(amplitudes.size());
    for (int32_t h = 0; h < kMaxHarmonics; ++h) e.secondaryHarmonicBin[h] = e.harmonicBin[h];
  }
};

TEST_F(FullDecisionTest, EqualDistancesKeepTheOwnPitch) {
  // Harmonics all at most 102: total 1, every fitting template at distance 0, so the alternative
  // pays no tenth and ties.
  entry(20, {100, 102, 50});
  alternative(20, {100, 102, 50}, 3.0f);
  setTemplate(0, {100, 102, 50});
  chain(keyOf(20), {0});
  EXPECT_EQ(s->decide(20), kDecisionOwnPitch);
  EXPECT_EQ(s->analysisRing[20].matchPercent, 100);
}

TEST_F(FullDecisionTest, ABetterAlternativeIsAdoptedWithItsPitch) {
  AnalysisEntry& e = entry(20, kVoice);
  e.cycleTemplate.templatePitch = 4.0f;
  e.cycleTemplate.pitch = 4.25f;
  // The template explains the alternative exactly (0 + a tenth of 2,525) and the own pitch at
  // 450: the alternative wins. Its key 267 is among the own record's candidate keys too.
  alternative(20, {0, 1024, 600, 400, 200, 100}, 3.5f);
  setTemplate(0, {0, 1024, 600, 400, 200, 100});
  chain(267, {0});
  EXPECT_EQ(s->decide(20), kDecisionAltPitch);
  EXPECT_EQ(e.decision.templateIndex, 0);
  EXPECT_EQ(e.matchPercent, 100);
  EXPECT_FLOAT_EQ(e.cycleTemplate.templatePitch, 3.5f);
  EXPECT_FLOAT_EQ(e.cycleTemplate.pitch, 4.25f) << "fields before the built flag stay";
  EXPECT_EQ(e.cycleTemplate.amplitude[1], 0);
  EXPECT_FLOAT_EQ(s->smoothedPitch, 3.5f);
}

}  // namespace
