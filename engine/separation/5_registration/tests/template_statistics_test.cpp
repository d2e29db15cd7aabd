// The speaker's pitch range from the collected templates, which calibrates the collection and
// ends the registration: mean and deviation of the rounded template pitches, the pitch ceiling,
// the five bound pairs capped at 8, the share of pitched templates.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/engine.h"
#include "engine/separation/2_model/cycle_template.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/separation/source_separation.h"
#include "testsupport/channel_settings.h"

namespace {

TEST(TemplateStatistics, PitchRangeOfTheCollectedTemplates) {
  PackageParams package{5, nullptr};
  ASSERT_EQ(packageInit(&package), ENGINE_OK);
  ChannelParams p = settings::registration(8000);
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  SourceSeparation& s = *mainChannels[0].pSourceSeparation;
  SeparationModel& m = *s.pModel;
  std::vector<CycleTemplate> templates;

  struct Case {
    const char* what;
    std::vector<std::pair<float, int32_t>> pitches;  // pitch, number of templates
    bool computed;
    int32_t ceiling;
    float bounds[10];
    float deviation;
    float share;
  };
  const Case cases[] = {
      // Bins 3 and 4, 40 each: mean 3.5, deviation 0.5; ceiling floor(3.5 + 2.5 + 0.5).
      {"two bins", {{3.0f, 40}, {4.0f, 40}, {kNoPitch, 20}}, true, 6,
       {3.75f, 3.25f, 4.0f, 3.0f, 4.5f, 2.5f, 5.0f, 2.0f, 5.5f, 1.5f}, 0.5f, 0.8f},
      {"pitches round half up into their bins", {{2.5f, 40}, {4.49f, 40}, {kNoPitch, 20}}, true, 6,
       {3.75f, 3.25f, 4.0f, 3.0f, 4.5f, 2.5f, 5.0f, 2.0f, 5.5f, 1.5f}, 0.5f, 0.8f},
      // Bins 7 and 8: mean 7.5; the upper bounds stop at 8.
      {"upper bounds capped", {{7.0f, 50}, {8.0f, 50}}, true, 10,
       {7.75f, 7.25f, 8.0f, 7.0f, 8.0f, 6.5f, 8.0f, 6.0f, 8.0f, 5.5f}, 0.5f, 1.0f},
      // One bin: deviation 0, raised to 1/6; ceiling floor(2 + 5/6 + 0.5) = 3.
      {"the smallest deviation", {{2.0f, 10}}, true, 3,
       {2.0f + 1.0f / 12, 2.0f - 1.0f / 12, 2.0f + 1.0f / 6, 2.0f - 1.0f / 6, 2.0f + 1.0f / 3,
        2.0f - 1.0f / 3, 2.5f, 1.5f, 2.0f + 2.0f / 3, 2.0f - 2.0f / 3},
       1.0f / 6, 1.0f},
      {"four pitched templates are too few", {{3.0f, 4}, {kNoPitch, 100}}, false, 0, {}, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    templates.clear();
    for (const auto& [pitch, n] : c.pitches) {
      CycleTemplate t;
      t.pitch = pitch;
      templates.insert(templates.end(), static_cast<size_t>(n), t);
    }
    m.pTemplates = templates.data();
    m.iTemplateCount = static_cast<int32_t>(templates.size());
    m.pitchCeiling = 0;
    ASSERT_EQ(s.computeTemplateStatistics(), c.computed);
    if (!c.computed) continue;
    EXPECT_EQ(m.pitchCeiling, c.ceiling);
    for (int32_t i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(m.pitchBounds[i], c.bounds[i]) << "bound " << i;
    EXPECT_FLOAT_EQ(m.pitchDeviation, c.deviation);
    EXPECT_FLOAT_EQ(m.pitchedShareHigh, c.share);
    EXPECT_FLOAT_EQ(m.pitchedShareLow, c.share);
  }
  // The array is the test's own: the channel must not free it.
  m.pTemplates = nullptr;
  m.iTemplateCount = 0;
  m.iTemplateCapacity = 0;
  channelTerminate(0);
}

}  // namespace
