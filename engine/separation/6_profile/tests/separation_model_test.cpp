// The separation model of a stored profile: read and written back byte for byte, and refused
// when anything it indexes or walks lies outside its arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/engine.h"
#include "engine/separation/6_profile/schema_matching.h"
#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/separation/tests/profile_fixture.h"
#include "testsupport/channel_settings.h"

namespace {

// Each test starts from packageInit and ends with channelTerminate(0), so every test's channelInit
// finds channel 0 terminated by the test before it.
class SeparationModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
  }
  void TearDown() override { channelTerminate(0); }

  // Channel 0 is set up at 8000 with the segmentation settings and the byte vector read in place
  // as the stored profile; the result is channelInit's own.
  static EngineResult init(const std::vector<uint8_t>& profile) {
    ChannelParams p = settings::segmentation(8000);
    p.pProfile = reinterpret_cast<const SpeakerProfile*>(profile.data());
    return channelInit(0, &p);
  }
};

TEST_F(SeparationModelTest, FixtureIsReadAndWrittenBackByteForByte) {
  const std::vector<uint8_t> expected = fixture::profile();
  ASSERT_EQ(init(expected), ENGINE_OK);
  ChannelContext& c = mainChannels[0];
  const SeparationModel& m = c.pSpeakerProfileState->model;
  EXPECT_EQ(m.pitchCeiling, 11);
  EXPECT_FLOAT_EQ(m.pitchBounds[9], 2.0f);
  EXPECT_EQ(m.keyChains[0][1].head, 3);
  EXPECT_EQ(m.pTemplates[2].next[2], 0);
  // Worked value for this amplitude: 68 * 383 = 26044, which is 444 modulo 1024, so 445 is
  // expected.
  EXPECT_EQ(m.pTemplates[3].amplitude[383], (68 * 383) % 1024 + 1);
  EXPECT_TRUE(c.pSourceSeparation->isModelReady());

  // Every byte starts as 0xEE, so a byte that no store writes stays 0xEE and shows up as a
  // difference from the fixture.
  std::vector<uint8_t> written(c.profileSize(), 0xEE);
  ASSERT_EQ(written.size(), expected.size());
  // The header is written here by hand: version 5, the two bytes after it zero, then the pitch
  // centre and spread at bytes 4 and 8.
  written[0] = 5;
  written[1] = written[2] = written[3] = 0;
  writeLe32(&written[4], c.pSpeakerProfileState->iPitchCentre);
  writeLe32(&written[8], c.pSpeakerProfileState->iPitchSpread);
  c.pVerbSegmentation->storeProfile(written.data());
  c.pSchemaMatching->storeProfile(written.data());
  // Only the separation store's result is checked, and false is the answer expected of it here.
  EXPECT_FALSE(c.pSourceSeparation->storeProfile(written.data()));
  // ASSERT ends the test at the first differing byte, so one shifted field does not flood the log.
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(written[i], expected[i]) << "first difference at byte " << i;
  }
  // The store also fixes the registered mean pitch: the centre of the innermost pair.
  EXPECT_FLOAT_EQ(c.pSourceSeparation->registeredMeanPitch, 4.0f);
}

TEST_F(SeparationModelTest, InconsistentModelsAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    uint32_t offset;
    int32_t value;
    bool isFloat;
    float floatValue;
  } cases[] = {
      {"cyclic chain", fixture::templateAt(2) + fixture::kNext + 4, 3, false, 0},
      {"chain head beyond the templates", fixture::chain(1, 4), 4, false, 0},
      {"chain tail below -1", fixture::chain(0, 6) + 4, -2, false, 0},
      {"link beyond the templates", fixture::templateAt(1) + fixture::kNext + 12, 4, false, 0},
      {"key count above 10,000", fixture::kKeyCount, 10001, false, 0},
      {"negative key count", fixture::kKeyCount, -1, false, 0},
      {"key entry counts more templates than exist", fixture::kKeyTable + 8, 5, false, 0},
      {"key lookup beyond the key count", fixture::kKeyLookup + 2 * 7, 2, false, 0},
      {"harmonic count beyond the amplitudes", fixture::templateAt(0) + fixture::kHarmonicCount + 6, 384, false, 0},
      {"negative strongest harmonic", fixture::templateAt(3) + fixture::kStrongest, -1, false, 0},
      {"zero pitch ceiling", fixture::kPitchCeiling, 0, false, 0},
      {"pitch ceiling below 7", fixture::kPitchCeiling, 6, false, 0},
      {"huge pitch ceiling", fixture::kPitchCeiling, 0x7FFFFFFF, false, 0},
      {"NaN bound", fixture::kPitchBounds + 12, 0, true, nan},
      {"bound above 8", fixture::kPitchBounds, 0, true, 8.5f},
      {"lower bound above its upper", fixture::kPitchBounds + 4, 0, true, 4.5f},
      {"infinite template pitch", fixture::templateAt(1), 0, true, inf},
  };
  // Each case starts from a fresh fixture, so exactly one field differs from a profile that loads.
  for (const auto& c : cases) {
    std::vector<uint8_t> p = fixture::profile();
    if (c.isFloat) {
      fixture::putFloat(p, c.offset, c.floatValue);
    } else if (c.offset == fixture::kKeyLookup + 2 * 7 ||
               c.offset == fixture::templateAt(0) + fixture::kHarmonicCount + 6 ||
               c.offset == fixture::templateAt(3) + fixture::kStrongest) {
      fixture::put16(p, c.offset, static_cast<uint32_t>(c.value));
    } else {
      fixture::put32(p, c.offset, static_cast<uint32_t>(c.value));
    }
    EXPECT_EQ(init(p), ENGINE_ERROR) << c.what;
    // A refused profile must leave no model behind: not ready, no template array, and the pitch
    // centre at 53, the value a channel without a profile has.
    const SpeakerProfileState& s = *mainChannels[0].pSpeakerProfileState;
    EXPECT_EQ(s.model.bReady, 0) << c.what;
    EXPECT_EQ(s.model.pTemplates, nullptr) << c.what;
    EXPECT_EQ(s.iPitchCentre, 53) << c.what;
    EXPECT_FALSE(mainChannels[0].pSourceSeparation->isModelReady()) << c.what;
  }
  // The same channel then starts cleanly without a profile.
  ChannelParams plain = settings::segmentation(8000);
  // The loop calls channelInit on channel 0 again and again without channelTerminate, and a plain
  // init must still succeed after the last refusal.
  EXPECT_EQ(channelInit(0, &plain), ENGINE_OK);
}

TEST_F(SeparationModelTest, ClearedModelWithoutTemplatesLoads) {
  // A model that is not ready may carry the zeros of a cleared model.
  std::vector<uint8_t> p(fixture::kTemplates, 0);
  fixture::put16(p, 0, 5);
  // The format word value that checkProfile accepts; the next value up is refused in
  // CheckRefusesCraftedProfiles.
  fixture::put32(p, fixture::kModel + 12, 1383451);
  EXPECT_EQ(init(p), ENGINE_OK);
  EXPECT_FALSE(mainChannels[0].pSourceSeparation->isModelReady());
  // Setting only the ready byte turns the same zero pitch ceiling into a refusal.
  p[fixture::kModel] = 1;
  EXPECT_EQ(init(p), ENGINE_ERROR) << "a ready model needs its pitch ceiling";
}

}  // namespace
