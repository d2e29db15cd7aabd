// The stored speaker profile: byte-exact round trips, the check of profiles from disk, and what
// channelInit does with good and bad ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/1_entry/engine_state.h"
#include "engine/core/5_spectral/fft_histogram.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/engine.h"
#include "engine/separation/2_model/cycle_template.h"
#include "engine/separation/6_profile/schema.h"
#include "engine/separation/6_profile/schema_matching.h"
#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "testsupport/channel_settings.h"

namespace {

// A profile as a registration would write it, with every field given a distinct value.
std::vector<uint8_t> makeProfile(int32_t nH, int32_t nS, int32_t nT) {
  // The buffer is sized by speakerProfileBytes for these counts and zeroed, so any byte no writer
  // below touches stays 0.
  std::vector<uint8_t> p(static_cast<size_t>(speakerProfileBytes(nH, nS, nT)), 0);
  writeLe16(&p[0], 5);
  // Pitch centre 47 at byte 4 and spread 6 at byte 8, both inside the ranges
  // CheckRefusesCraftedProfiles accepts (centre 12..100, spread 5..7).
  writeLe32(&p[4], 47);
  writeLe32(&p[8], 6);
  // A list is flagged present only when its count is above zero.
  writeListHeader(&p[kHistogramListOffset], nH > 0, nH);
  writeListHeader(&p[kSchemaListOffset], nS > 0, nS);
  SeparationModel* model = new SeparationModel;
  clearSeparationModel(*model);
  model->bReady = 1;
  model->pitchCeiling = 9;
  // Each pair gets distinct bounds: pair 0 holds 3.0 and 2.5, pair 4 holds 5.0 and 1.5, all finite
  // and below 8.
  for (int32_t pair = 0; pair < 5; ++pair) {
    model->pitchBounds[2 * pair] = 3.0f + 0.5f * static_cast<float>(pair);
    model->pitchBounds[2 * pair + 1] = 2.5f - 0.25f * static_cast<float>(pair);
  }
  model->pitchDeviation = 0.75f;
  model->keyCount = 2;
  // Key entry 1 covers all nT templates under key 4321, the key each template is given in the last
  // loop.
  model->keyTable[1] = {nT, 4321};
  // Chain [1][2] runs from template 0 to template nT - 1; with no templates both ends are -1, the
  // lowest tail the model accepts.
  model->keyChains[1][2] = {nT > 0 ? 0 : -1, nT - 1};
  for (uint16_t& k : model->keyLookup) k = kAbsentKey;
  // The template count goes in as its own argument; the templates themselves are written by the
  // last loop.
  writeSeparationModel(&p[kModelOffset], *model, nT);
  delete model;
  for (int32_t i = 0; i < nH; ++i) {
    // Histograms take 28 bytes, seven 32-bit words each, numbered i * 7 + b, so word 3 of
    // histogram 2 holds 17 and no two words are equal.
    for (int32_t b = 0; b < 7; ++b) writeLe32(&p[kProfileFixedBytes + 28 * i + 4 * b], i * 7 + b);
  }
  for (int32_t i = 0; i < nS; ++i) {
    Schema s;
    s.count = 32;
    // Bins 5..31 get (i + k) % 100; bins 0..4 keep the Schema's own initial values.
    for (int32_t k = 5; k < 32; ++k) s.mags[k] = static_cast<int16_t>((i + k) % 100);
    s.normaliser = 1000 + i;
    writeSchema(&p[schemaArrayOffset(nH) + kSchemaBytes * i], s);
  }
  for (int32_t i = 0; i < nT; ++i) {
    CycleTemplate t;
    t.pitch = 2.0f + 0.125f * static_cast<float>(i);
    t.position = 1000 + i;
    t.harmonicCount[1] = static_cast<int16_t>(20 + i);
    // Slots from 1 link template i to i + 1 and the last one to -1, so every chain ends without a
    // cycle; slot 0 keeps its initial value.
    for (int32_t s = 1; s < kRateSlots; ++s) t.next[s] = i + 1 < nT ? i + 1 : -1;
    t.key = 4321;
    writeCycleTemplate(&p[templateArrayOffset(nH, nS) + kCycleTemplateBytes * i], t);
  }
  return p;
}

class SpeakerProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
    // No test starts with the shared profile marked loaded, whatever the previous test left.
    sharedProfileLoaded = 0;
  }
  void TearDown() override { channelTerminate(0); }

  EngineResult init(const std::vector<uint8_t>& profile) {
    ChannelParams p = settings::segmentation(8000);
    p.pProfile = reinterpret_cast<const SpeakerProfile*>(profile.data());
    return channelInit(0, &p);
  }

  // The channel has no profile: pitch 53 and 53, empty lists, a model that is not ready.
  static void expectNoProfile() {
    const SpeakerProfileState& s = *mainChannels[0].pSpeakerProfileState;
    EXPECT_EQ(s.iPitchCentre, 53);
    EXPECT_EQ(s.iPitchSpread, 53);
    EXPECT_EQ(s.histograms.iCount, 0);
    EXPECT_EQ(s.histograms.pItems, nullptr);
    EXPECT_EQ(s.schemas.iCount, 0);
    EXPECT_EQ(s.schemas.pItems, nullptr);
    EXPECT_EQ(s.model.iTemplateCount, 0);
    EXPECT_EQ(s.model.pTemplates, nullptr);
    EXPECT_EQ(s.model.bReady, 0);
    EXPECT_EQ(s.bShared, 0);
  }

  // Writes the channel's profile the way the registration copy does.
  static std::vector<uint8_t> store() {
    ChannelContext& c = mainChannels[0];
    // The 0xEE fill shows any byte no store writes as a difference from the input profile.
    std::vector<uint8_t> out(c.profileSize(), 0xEE);
    writeLe16(&out[0], 5);
    out[2] = out[3] = 0;
    writeLe32(&out[4], c.pSpeakerProfileState->iPitchCentre);
    writeLe32(&out[8], c.pSpeakerProfileState->iPitchSpread);
    c.pVerbSegmentation->storeProfile(out.data());
    c.pSchemaMatching->storeProfile(out.data());
    // Its result is not checked here; the byte comparison in the callers is the check.
    c.pSourceSeparation->storeProfile(out.data());
    return out;
  }
};

TEST_F(SpeakerProfileTest, LoadsAndStoresTheSameBytes) {
  // An empty profile, a small one with every list in use, and 300 histograms, the most the check
  // takes (301 is refused).
  const int32_t counts[][3] = {{0, 0, 0}, {3, 2, 4}, {300, 1, 0}};
  for (const auto& n : counts) {
    const std::vector<uint8_t> profile = makeProfile(n[0], n[1], n[2]);
    // checkProfile returns false for a profile it accepts.
    ASSERT_FALSE(checkProfile(reinterpret_cast<const SpeakerProfile*>(profile.data()), profile.size()));
    ASSERT_EQ(init(profile), ENGINE_OK) << n[0] << " " << n[1] << " " << n[2];
    const SpeakerProfileState& s = *mainChannels[0].pSpeakerProfileState;
    EXPECT_EQ(s.iPitchCentre, 47);
    EXPECT_EQ(s.histograms.iCount, n[0]);
    EXPECT_EQ(s.schemas.iCount, n[1]);
    EXPECT_EQ(s.model.iTemplateCount, n[2]);
    // The model comes back ready even with no templates, as makeProfile set bReady.
    EXPECT_EQ(s.model.bReady, 1);
    EXPECT_EQ(mainChannels[0].profileSize(), profile.size());
    const std::vector<uint8_t> written = store();
    EXPECT_EQ(written, profile) << n[0] << " " << n[1] << " " << n[2];
    EXPECT_FALSE(checkProfile(reinterpret_cast<const SpeakerProfile*>(written.data()), written.size()));
  }
  // With 300 histograms the first schema starts at 658,624.
  EXPECT_EQ(schemaArrayOffset(300), 658624u);
}

TEST_F(SpeakerProfileTest, StoredCapacitiesFollowTheCounts) {
  std::vector<uint8_t> profile = makeProfile(2, 3, 1);
  // Each list header's word at +8 is overwritten with a value unlike the count; the store must
  // write the count there again: 900 becomes 2, 7 becomes 3, 55 becomes 1.
  writeLe32(&profile[kHistogramListOffset + 8], 900);
  writeLe32(&profile[kSchemaListOffset + 8], 7);
  writeLe32(&profile[kModelOffset + 8], 55);
  ASSERT_EQ(init(profile), ENGINE_OK);
  const std::vector<uint8_t> written = store();
  EXPECT_EQ(readLe32(&written[kHistogramListOffset + 8]), 2);
  EXPECT_EQ(readLe32(&written[kSchemaListOffset + 8]), 3);
  EXPECT_EQ(readLe32(&written[kModelOffset + 8]), 1);
}

TEST_F(SpeakerProfileTest, CheckRefusesCraftedProfiles) {
  struct Case {
    const char* what;
    uint32_t offset;
    int32_t value;
    int32_t sizeChange;
  };
  // Every case edits one field of makeProfile(2, 1, 1); cases named good must pass and all others
  // must be refused.
  const Case cases[] = {
      {"good", 0, 5, 0},
      {"version 4", 0, 4, 0},
      {"format word", kModelOffset + 12, 1383452, 0},
      {"truncated by one byte", 0, 5, -1},
      {"negative histograms", kHistogramListOffset + 4, -1, 0},
      {"negative schemas", kSchemaListOffset + 4, -1, 0},
      {"negative templates", kModelOffset + 4, -2, 0},
      {"more histograms than stored", kHistogramListOffset + 4, 3, 0},
      {"301 histograms", kHistogramListOffset + 4, 301, 28 * 299},
      {"3001 schemas", kSchemaListOffset + 4, 3001, 204 * 3000},
      {"huge templates", kModelOffset + 4, 0x7FFFFFFF, 0},
      {"huge schemas", kSchemaListOffset + 4, 0x40000000, 0},
      {"good", kProfilePitchCentreOffset, 12, 0},
      {"good", kProfilePitchCentreOffset, 100, 0},
      {"pitch centre 11", kProfilePitchCentreOffset, 11, 0},
      {"pitch centre 101", kProfilePitchCentreOffset, 101, 0},
      {"pitch centre at the i32 minimum", kProfilePitchCentreOffset, INT32_MIN, 0},
      {"pitch centre at the i32 maximum", kProfilePitchCentreOffset, INT32_MAX, 0},
      {"good", kProfilePitchSpreadOffset, 5, 0},
      {"good", kProfilePitchSpreadOffset, 7, 0},
      {"pitch spread 4", kProfilePitchSpreadOffset, 4, 0},
      {"pitch spread 8", kProfilePitchSpreadOffset, 8, 0},
      {"negative pitch spread", kProfilePitchSpreadOffset, -5, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> p = makeProfile(2, 1, 1);
    // Offset 0 stands for the 16-bit version; every other field takes a 32-bit write.
    if (c.offset == 0) {
      writeLe16(&p[0], static_cast<int16_t>(c.value));
    } else {
      writeLe32(&p[c.offset], c.value);
    }
    // The size change is applied after the edit: -1 cuts the last byte, and 28 * 299 or 204 * 3000
    // grows the buffer from 2 histograms to room for 301, or from 1 schema to room for 3001, so
    // only the count limit refuses those.
    p.resize(static_cast<size_t>(static_cast<int64_t>(p.size()) + c.sizeChange));
    const bool good = std::strcmp(c.what, "good") == 0;
    EXPECT_EQ(checkProfile(reinterpret_cast<const SpeakerProfile*>(p.data()), p.size()), !good)
        << c.what;
  }
  // A null profile is refused even with a size that would be large enough.
  EXPECT_TRUE(checkProfile(nullptr, 1u << 30));
  std::vector<uint8_t> small(100, 0);
  EXPECT_TRUE(checkProfile(reinterpret_cast<const SpeakerProfile*>(small.data()), small.size()));
}

// Whichever check refuses, channelInit must return ENGINE_ERROR and leave the channel in
// expectNoProfile's state.
TEST_F(SpeakerProfileTest, RefusedProfilesLeaveNoProfile) {
  struct Case {
    const char* what;
    uint32_t offset;
    int32_t value;
  };
  const Case cases[] = {
      {"negative histogram count", kHistogramListOffset + 4, -5},
      {"negative schema count", kSchemaListOffset + 4, -1},
      {"negative template count", kModelOffset + 4, -1},
      {"overflowing schema count", kSchemaListOffset + 4, 0x7FFFFFFF},
      {"overflowing template count", kModelOffset + 4, 0x10000000},
      {"format word after the lists loaded", kModelOffset + 12, 7},
      {"schema count beyond its bins", schemaArrayOffset(2) + 192, 97},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> p = makeProfile(2, 1, 1);
    writeLe32(&p[c.offset], c.value);
    // The schema count is written again with writeLe16; the 32-bit write before it also set the
    // two bytes after the field to zero.
    if (c.offset == schemaArrayOffset(2) + 192) writeLe16(&p[c.offset], static_cast<int16_t>(c.value));
    EXPECT_EQ(init(p), ENGINE_ERROR) << c.what;
    expectNoProfile();
  }
}

// The shared copy is filled through all three modules' loadGlobalProfile before
// sharedProfileLoaded is set.
TEST_F(SpeakerProfileTest, SharedProfileMustHoldEveryEntry) {
  const std::vector<uint8_t> global = makeProfile(1, 1, 1);
  ChannelParams p = settings::segmentation(8000);
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  ChannelContext& c = mainChannels[0];
  ASSERT_EQ(c.pVerbSegmentation->loadGlobalProfile(global.data()), ENGINE_OK);
  ASSERT_EQ(c.pSchemaMatching->loadGlobalProfile(global.data()), ENGINE_OK);
  ASSERT_EQ(c.pSourceSeparation->loadGlobalProfile(global.data()), ENGINE_OK);
  sharedProfileLoaded = 1;

  p.bUseSharedProfile = 1;
  std::vector<uint8_t> same = global;
  p.pProfile = reinterpret_cast<const SpeakerProfile*>(same.data());
  // With bUseSharedProfile and a profile matching the shared copy, the channel points at the
  // shared schema and template arrays instead of its own.
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  EXPECT_EQ(c.pSpeakerProfileState->schemas.pItems, sharedProfileState.schemas.pItems);
  EXPECT_EQ(c.pSpeakerProfileState->model.pTemplates, sharedProfileState.model.pTemplates);

  const std::vector<uint8_t> bigger = makeProfile(1, 2, 1);
  p.pProfile = reinterpret_cast<const SpeakerProfile*>(bigger.data());
  // Two schemas where the shared copy holds one is refused, and the channel is left with no
  // profile.
  EXPECT_EQ(channelInit(0, &p), ENGINE_ERROR) << "more schemas than the shared copy holds";
  expectNoProfile();
  EXPECT_NE(sharedProfileState.schemas.pItems, nullptr) << "the shared arrays are not freed";
  sharedProfileLoaded = 0;
}

TEST_F(SpeakerProfileTest, SharedProfileWithoutTemplatesIsTaken) {
  // With no templates the shared load keeps a null template array, yet a channel still takes the
  // shared profile.
  const std::vector<uint8_t> global = makeProfile(1, 2, 0);
  ASSERT_EQ(loadSharedProfile(reinterpret_cast<const SpeakerProfile*>(global.data())), ENGINE_OK);
  EXPECT_EQ(sharedProfileState.model.pTemplates, nullptr);
  ChannelParams p = settings::segmentation(8000);
  p.bUseSharedProfile = 1;
  p.pProfile = reinterpret_cast<const SpeakerProfile*>(global.data());
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  const SpeakerProfileState& s = *mainChannels[0].pSpeakerProfileState;
  EXPECT_EQ(s.bShared, 1);
  EXPECT_EQ(s.model.iTemplateCount, 0);
  EXPECT_EQ(s.model.pTemplates, nullptr);
  EXPECT_EQ(s.schemas.pItems, sharedProfileState.schemas.pItems);
  EXPECT_EQ(s.schemas.iCount, 2);
  channelTerminate(0);
  sharedProfileLoaded = 0;
}

// Resident set size in bytes, or -1 where it cannot be read.
long residentBytes() {
#if defined(__linux__)
  long pages = -1;
  long resident = -1;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    // The second field of /proc/self/statm is the resident page count; a failed read gives -1.
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
  }
  // Pages are counted as 4096 bytes each.
  return resident < 0 ? -1 : resident * 4096;
#else
  return -1;
#endif
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryWaits = true;
#else
constexpr bool kFreedMemoryWaits = false;
#endif

// Each load of this profile takes about 0.5 MB of arrays; 200 loads that freed nothing would
// take 90 MB. Under the sanitizers freed memory waits in a quarantine, so there the leak check
// at exit judges instead of the process size.
TEST_F(SpeakerProfileTest, SharedReloadsFreeWhatTheLastLoadTook) {
  const std::vector<uint8_t> global = makeProfile(300, 1000, 300);
  const auto* profile = reinterpret_cast<const SpeakerProfile*>(global.data());
  // Twenty loads first, so the allocator has reached its steady size before the measurement.
  for (int32_t i = 0; i < 20; ++i) ASSERT_EQ(loadSharedProfile(profile), ENGINE_OK);
  const long before = residentBytes();
  for (int32_t i = 0; i < 180; ++i) ASSERT_EQ(loadSharedProfile(profile), ENGINE_OK);
  const long after = residentBytes();
  EXPECT_EQ(sharedProfileState.model.iTemplateCount, 300);
  EXPECT_EQ(sharedProfileState.schemas.iCount, 1000);
  EXPECT_EQ(sharedProfileState.histograms.iCount, 300);
  // Skipped under the address sanitizer and where the resident size cannot be read.
  if (!kFreedMemoryWaits && before > 0) {
    std::printf("resident size before 180 reloads %ld kB, after %ld kB\n", before / 1024, after / 1024);
    // 8 << 20 is 8 MiB, a small part of what 180 loads that freed nothing would add.
    EXPECT_LT(after - before, 8L << 20);
  }
  // The test frees the shared copy itself and clears the flag, so the next test starts with none.
  releaseSharedProfile();
  sharedProfileLoaded = 0;
}

TEST_F(SpeakerProfileTest, AReloadLeavesAChannelItsSharedArrays) {
  const std::vector<uint8_t> first = makeProfile(1, 2, 1);
  const std::vector<uint8_t> second = makeProfile(1, 3, 2);
  ASSERT_EQ(loadSharedProfile(reinterpret_cast<const SpeakerProfile*>(first.data())), ENGINE_OK);
  ChannelParams p = settings::segmentation(8000);
  p.bUseSharedProfile = 1;
  p.pProfile = reinterpret_cast<const SpeakerProfile*>(first.data());
  // The channel takes pointers into the first shared load; they are kept to compare after the
  // reload.
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  const SpeakerProfileState& s = *mainChannels[0].pSpeakerProfileState;
  Schema* schemas = s.schemas.pItems;
  FftHistogram* histograms = s.histograms.pItems;
  CycleTemplate* templates = s.model.pTemplates;

  ASSERT_EQ(loadSharedProfile(reinterpret_cast<const SpeakerProfile*>(second.data())), ENGINE_OK);
  EXPECT_EQ(sharedProfileState.schemas.iCount, 3);
  // The reload builds new arrays instead of writing over the ones the channel uses.
  EXPECT_NE(sharedProfileState.schemas.pItems, schemas);
  // The channel still reads the first load's values (makeProfile: normaliser 1000 + i).
  EXPECT_EQ(s.schemas.pItems, schemas);
  EXPECT_EQ(schemas[1].normaliser, 1001);
  EXPECT_EQ(templates[0].position, 1000);
  channelTerminate(0);
  // Nothing frees the arrays a channel ran on through a reload; the test does, so that the leak
  // check at exit sees only real leaks.
  delete[] schemas;
  delete[] histograms;
  delete[] templates;
  releaseSharedProfile();
  sharedProfileLoaded = 0;
}

// compare returns true for a match; a is a default Schema with count 32, and b is changed one way
// at a time from a copy of it.
TEST(SchemaCompare, LimitsByModeAndLevel) {
  // A default ChannelContext serves only as the matcher's pContext.
  ChannelContext c;
  SchemaMatching m;
  m.pContext = &c;
  Schema a;
  a.count = 32;
  Schema b = a;
  float score = -1.0f;
  b.count = 64;
  EXPECT_FALSE(m.compare(0, a, b, 1, score)) << "different counts never match";
  b = a;
  for (int32_t k = 0; k < 5; ++k) b.mags[k] = 90;
  EXPECT_TRUE(m.compare(0, a, b, 0, score)) << "bins 0..4 are not compared in mode 0";
  EXPECT_FALSE(m.compare(1, a, b, 0, score)) << "mode 1 compares from bin 0";
  b = a;
  for (int32_t k = 5; k < 32; ++k) b.mags[k] = 1;
  EXPECT_TRUE(m.compare(0, a, b, 0, score)) << "a mean difference of exactly the limit matches";
  EXPECT_FLOAT_EQ(score, 1.0f);
  b.mags[10] = 4;
  EXPECT_FALSE(m.compare(0, a, b, 0, score)) << "a bin beyond 3 fails level 0";
  // The same call again gives the same refusal, so the failed compare changes nothing the next one
  // reads.
  EXPECT_FALSE(m.compare(0, a, b, 0, score));
}

TEST(SchemaScale, SilentAndLoudSpans) {
  int32_t m[96];
  for (int32_t& v : m) v = 1;
  Schema s;
  SchemaMatching::scaleMagnitudes(m, 32, s);
  EXPECT_EQ(s.normaliser, 0);
  EXPECT_EQ(s.count, 32);
  for (int16_t v : s.mags) EXPECT_EQ(v, 0);
  m[7] = 9900;
  m[8] = 50;
  // With 9900 at bin 7 the normaliser is 100: 9900 / 100 gives 99, and 50 / 100 = 0.5 comes out as
  // 1.
  SchemaMatching::scaleMagnitudes(m, 64, s);
  EXPECT_EQ(s.normaliser, 100);
  EXPECT_EQ(s.mags[7], 99);
  EXPECT_EQ(s.mags[8], 1);
  EXPECT_EQ(s.mags[4], 0);
}

}  // namespace
