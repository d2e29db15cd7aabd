// The histogram part of the speaker profile: the list header at offset 12 and the histograms at
// offset 650,224, stored and loaded field by field.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/5_spectral/fft_histogram.h"
#include "engine/core/tests/channel_feed.h"
#include "engine/engine.h"
#include "engine/separation/6_profile/speaker_profile_state.h"

namespace {

constexpr size_t kHistogramsAt = 650224;

class HistogramProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ChannelContext& c = feed::openChannel(feed::params(8000));
    segmentation = c.pVerbSegmentation;
    state = c.pSpeakerProfileState;
  }
  void TearDown() override { channelTerminate(0); }

  VerbSegmentation* segmentation = nullptr;
  SpeakerProfileState* state = nullptr;
};

void putI32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A profile buffer whose header says count and whose histogram bytes are a fixed pattern.
std::vector<uint8_t> storedProfile(int32_t count, uint32_t bytesAfterHeader = 0) {
  std::vector<uint8_t> p(kHistogramsAt + bytesAfterHeader, 0xEE);
  p[12] = 1;
  putI32(p, 16, static_cast<uint32_t>(count));
  putI32(p, 20, 7777);
  putI32(p, 24, 0xDEADBEEF);
  for (size_t i = kHistogramsAt; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 37 + 5);
  return p;
}

// FNV-1a over bytes: a digest that every build must reproduce.
uint32_t digest(const std::vector<uint8_t>& bytes, size_t from) {
  uint32_t h = 2166136261u;
  for (size_t i = from; i < bytes.size(); ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

}  // namespace

TEST_F(HistogramProfileTest, RoundTripKeepsEveryStoredByte) {
  const int32_t count = 3;
  const std::vector<uint8_t> in = storedProfile(count, 28 * count);
  ASSERT_EQ(segmentation->loadProfile(in.data()), ENGINE_OK);
  EXPECT_EQ(state->histograms.bReady, 1);
  EXPECT_EQ(state->histograms.iCount, 3);
  EXPECT_EQ(state->histograms.iCapacity, 3);
  ASSERT_NE(state->histograms.pItems, nullptr);
  const uint32_t second = in[kHistogramsAt + 4] | (in[kHistogramsAt + 5] << 8) |
                          (in[kHistogramsAt + 6] << 16) | (uint32_t{in[kHistogramsAt + 7]} << 24);
  EXPECT_EQ(static_cast<uint32_t>(state->histograms.pItems[0].aiBins[1]), second)
      << "fields are read little-endian";

  std::vector<uint8_t> out(in.size(), 0xAA);
  segmentation->storeProfile(out.data());
  // Header: ready, zero padding, count, the count again as capacity, a zero array reference.
  const std::vector<uint8_t> header = {1, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 12, out.begin() + 28), header);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + kHistogramsAt, out.end()),
            std::vector<uint8_t>(in.begin() + kHistogramsAt, in.end()));
  EXPECT_EQ(out[11], 0xAA) << "nothing before the header";
  EXPECT_EQ(out[28], 0xAA) << "nothing between the header and the histograms";
  EXPECT_EQ(digest(out, 12), 1463267888u);
}

TEST_F(HistogramProfileTest, AnEmptyListStoresNoArray) {
  const std::vector<uint8_t> in = storedProfile(0);
  ASSERT_EQ(segmentation->loadProfile(in.data()), ENGINE_OK);
  EXPECT_EQ(state->histograms.iCount, 0);
  EXPECT_EQ(state->histograms.iCapacity, 0);
  EXPECT_EQ(state->histograms.pItems, nullptr);

  std::vector<uint8_t> out(kHistogramsAt + 4, 0xAA);
  segmentation->storeProfile(out.data());
  const std::vector<uint8_t> header = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 12, out.begin() + 28), header);
  EXPECT_EQ(out[kHistogramsAt], 0xAA) << "no histogram written";
}

TEST_F(HistogramProfileTest, UnusableCountsFailTheLoad) {
  // Negative, and so large that the profile's size no longer fits in 32 bits.
  const int32_t counts[] = {-1, INT32_MIN, 153368467, INT32_MAX};
  for (int32_t count : counts) {
    SCOPED_TRACE(count);
    const std::vector<uint8_t> in = storedProfile(count);
    EXPECT_EQ(segmentation->loadProfile(in.data()), ENGINE_ERROR);
    EXPECT_EQ(state->histograms.iCount, 0) << "no count without an array";
    EXPECT_EQ(state->histograms.pItems, nullptr);
    EXPECT_EQ(segmentation->loadGlobalProfile(in.data()), ENGINE_ERROR);
  }
  // 153,368,466 is the largest count whose profile still has a 32-bit size (its load would
  // allocate 4 GB, so it is not tried here).
  const std::vector<uint8_t> small = storedProfile(2, 56);
  EXPECT_EQ(segmentation->loadProfile(small.data()), ENGINE_OK);
}

TEST_F(HistogramProfileTest, ASharedStateUsesTheGlobalCopy) {
  const std::vector<uint8_t> global = storedProfile(4, 28 * 4);
  ASSERT_EQ(segmentation->loadGlobalProfile(global.data()), ENGINE_OK);
  ASSERT_EQ(sharedProfileState.histograms.iCount, 4);

  state->bShared = 1;
  const std::vector<uint8_t> mine = storedProfile(4);
  ASSERT_EQ(segmentation->loadProfile(mine.data()), ENGINE_OK);
  EXPECT_EQ(state->histograms.pItems, sharedProfileState.histograms.pItems);
  EXPECT_EQ(state->histograms.iCapacity, 4);
  segmentation->releaseProfile();
  EXPECT_EQ(state->histograms.pItems, nullptr);
  EXPECT_NE(sharedProfileState.histograms.pItems, nullptr) << "the global copy is not freed";

  // A profile counting more histograms than the global copy holds would read past its array.
  const std::vector<uint8_t> larger = storedProfile(5);
  EXPECT_EQ(segmentation->loadProfile(larger.data()), ENGINE_ERROR);
  state->bShared = 0;
}
