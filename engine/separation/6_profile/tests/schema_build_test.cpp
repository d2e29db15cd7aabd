// Schemas built from the sample ring: noise removal at the three levels and matching a cycle
// against the profile's schemas.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/5_spectral/noise_estimate.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/core/2_rings/positive_mod.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/tests/channel_feed.h"
#include "engine/separation/6_profile/schema_matching.h"
#include "engine/separation/6_profile/speaker_profile_state.h"

namespace {

class SchemaBuildTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ProfileList<Schema>& list = mainChannels[0].pSpeakerProfileState->schemas;
    list = ProfileList<Schema>{};  // the test's own array is not the channel's to free
    channelTerminate(0);
  }

  // One second of a 500 Hz + 1,500 Hz voice (periodic within every schema span) plus noise.
  ChannelContext& feedVoice(int32_t noiseAmplitude, std::vector<double> hz = {500.0, 1500.0}) {
    ChannelContext& c = feed::openChannel(feed::params(8000));
    signals::Samples voice = signals::tones(8000, hz, 4000, 8000);
    if (noiseAmplitude > 0) voice = signals::mix(voice, signals::noise(7, noiseAmplitude, 8000));
    feed::samples(c, voice);
    return c;
  }

  int32_t newestCycle(const ChannelContext& c) const {
    return static_cast<int32_t>((c.pCycleRing->iLastTime / 32 - 1) % CycleRing::kCycles);
  }

  // Mean scaled magnitude of the bins away from the two tones (bins 8 and 24 of 128 points).
  static double meanAwayFromTones(const Schema& s) {
    double sum = 0.0;
    int32_t n = 0;
    for (int32_t k = 5; k < s.count; ++k) {
      if (std::abs(k - 8) <= 2 || std::abs(k - 24) <= 2) continue;
      sum += s.mags[k];
      ++n;
    }
    return sum / n;
  }
};

TEST_F(SchemaBuildTest, NoiseRemovalGrowsWithTheLevel) {
  ChannelContext& c = feedVoice(1500);
  SchemaMatching& m = *c.pSchemaMatching;
  ASSERT_EQ(m.iHistoryLength, 4);

  // A reference whose floor is the noise's: every bin carries about the same noise magnitude.
  NoiseEstimate reference;
  SpectralAnalyser::initNoiseEstimate(reference);
  Schema plain;
  ASSERT_TRUE(m.buildSchema(plain, newestCycle(c), 0.0f, nullptr));
  for (int32_t k = 0; k < c.fftSetup.iFrameLength / 2; ++k) reference.afNoiseFloor[k] = 1500.0f * 6.0f;

  Schema levels[3];
  const float kLevels[3] = {0.0f, 0.5f, 0.8f};
  for (int32_t j = 0; j < 3; ++j) {
    ASSERT_TRUE(m.buildSchema(levels[j], newestCycle(c), kLevels[j], &reference));
    EXPECT_EQ(levels[j].count, 64) << "four cycles of 32 ticks give bins 0..63";
  }
  for (int32_t k = 0; k < 64; ++k) EXPECT_EQ(levels[0].mags[k], plain.mags[k]) << "level 0 is plain";
  EXPECT_EQ(levels[2].mags[8], 99) << "the strongest tone keeps the top of the scale";
  EXPECT_LT(meanAwayFromTones(levels[1]), meanAwayFromTones(levels[0]));
  EXPECT_LT(meanAwayFromTones(levels[2]), meanAwayFromTones(levels[1]));
  EXPECT_EQ(m.bBusy, 0);
}

TEST_F(SchemaBuildTest, ACycleMatchesTheProfileSchemaOfItsVoiceOnly) {
  ChannelContext& c = feedVoice(0);
  SchemaMatching& m = *c.pSchemaMatching;
  const int32_t cycle = newestCycle(c);
  Schema stored[2];
  ASSERT_TRUE(m.buildSchema(stored[1], positiveMod(cycle - 5, CycleRing::kCycles), 0.0f, nullptr));
  // Another voice's shape first, so the match must pick the second entry.
  stored[0] = stored[1];
  for (int32_t k = 5; k < stored[0].count; ++k) stored[0].mags[k] = static_cast<int16_t>(99 - stored[0].mags[k]);

  ProfileList<Schema>& list = c.pSpeakerProfileState->schemas;
  list.bReady = 1;
  list.iCount = 2;
  list.pItems = stored;

  int32_t index = -1;
  float score = -1.0f;
  EXPECT_TRUE(m.matchCycle(cycle, index, score, &c.pOutputStage->noiseEstimate));
  EXPECT_EQ(index, 1);
  EXPECT_FLOAT_EQ(score, 0.0f);

  // A voice of other frequencies over the same ring matches nothing.
  channelTerminate(0);
  ChannelContext& other = feedVoice(0, {750.0, 2750.0});
  ProfileList<Schema>& otherList = other.pSpeakerProfileState->schemas;
  otherList.bReady = 1;
  otherList.iCount = 2;
  otherList.pItems = stored;
  EXPECT_FALSE(other.pSchemaMatching->matchCycle(newestCycle(other), index, score,
                                                 &other.pOutputStage->noiseEstimate));
  EXPECT_EQ(index, -1);
}

// The profile search (with its quick eight-bin rejection) against compare over the list, on
// stored schemas that differ from the query by just within and just beyond the per-bin limit, in
// and after the first eight bins, with 16-bit extremes and other counts.
TEST_F(SchemaBuildTest, ProfileSearchAgreesWithComparingEveryStoredSchema) {
  ChannelContext& c = feedVoice(0);
  SchemaMatching& m = *c.pSchemaMatching;
  std::mt19937 random(36);
  std::uniform_int_distribution<int32_t> magnitude(0, 99);
  auto makeQuery = [&](int16_t count) {
    Schema q;
    q.count = count;
    for (int32_t k = 5; k < count; ++k) q.mags[k] = static_cast<int16_t>(magnitude(random));
    return q;
  };
  struct Change {
    int32_t bin;
    int32_t by;  // added to the query's magnitude; 0 stands for the 16-bit extremes
  };
  const Change changes[] = {{5, 30},  {5, 31},  {12, -30}, {12, -31}, {13, 31}, {40, -31},
                            {9, 3},   {9, 4},   {6, 0},    {11, 0},   {5, 1},   {63, 29}};
  for (int16_t count : {int16_t{64}, int16_t{13}, int16_t{12}, int16_t{7}}) {
    SCOPED_TRACE(count);
    Schema query = makeQuery(count);
    query.mags[6] = 0;  // 0 against -32,768: a difference of 32,768, one past the 16 bits
    std::vector<Schema> stored;
    for (const Change& change : changes) {
      if (change.bin >= count) continue;
      for (int32_t extreme : {0, 1}) {
        Schema s = query;
        s.mags[change.bin] = change.by != 0 ? static_cast<int16_t>(s.mags[change.bin] + change.by)
                                            : (extreme != 0 ? int16_t{32767} : int16_t{-32768});
        stored.push_back(s);
      }
    }
    stored.push_back(makeQuery(count));  // unrelated
    Schema shorter = query;
    shorter.count = static_cast<int16_t>(count - 1);
    stored.push_back(shorter);
    Schema close = query;  // within every limit, a score above 0
    for (int32_t k = 5; k < count; k += 2) close.mags[k] = static_cast<int16_t>(close.mags[k] + 1);
    stored.push_back(close);
    stored.push_back(query);

    // Each stored schema alone (its own verdict), then the whole list (the best of them).
    ProfileList<Schema>& list = c.pSpeakerProfileState->schemas;
    list.bReady = 1;
    for (size_t first = 0; first <= stored.size(); ++first) {
      const bool whole = first == stored.size();
      list.pItems = stored.data() + (whole ? 0 : first);
      list.iCount = whole ? static_cast<int32_t>(stored.size()) : 1;
      for (int32_t level : {0, 1}) {
        int32_t plainIndex = -1;
        float plainScore = 0.0f;
        for (int32_t i = 0; i < list.iCount; ++i) {
          float s = 0.0f;
          if (m.compare(SchemaMatching::kSchemaMode, query, list.pItems[i], level, s) &&
              (plainIndex < 0 || s < plainScore)) {
            plainIndex = i;
            plainScore = s;
          }
        }
        int32_t index = -2;
        float score = -1.0f;
        EXPECT_EQ(m.findBestProfileSchema(query, level, index, score), plainIndex >= 0);
        EXPECT_EQ(index, plainIndex) << "level " << level << ", from " << first;
        if (whole) {
          ASSERT_GE(plainIndex, 0);  // the query itself is stored
        }
        if (plainIndex >= 0) {
          EXPECT_EQ(score, plainScore);
        }
      }
    }
    list = ProfileList<Schema>{};
  }
}

}  // namespace
