// The registration entry points on channels that hold no finished registration.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"

namespace {

class RegistrationEntryTest : public ::testing::Test {
 protected:
  // Version 5 with no home folder is enough for channelInit; the null home gives an empty folder.
  void SetUp() override {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
  }
  void TearDown() override { channelTerminate(0); }

  // True when the copy failed and left the buffer as it was.
  static bool copyRefused(int16_t channel) {
    // The buffer is filled with 0x5A so that any write by a refused copy would show.
    std::vector<uint8_t> buffer(64, 0x5A);
    const bool failed = registrationCopyProfile(channel, buffer.data());
    return failed && buffer == std::vector<uint8_t>(64, 0x5A);
  }
};

}  // namespace

TEST_F(RegistrationEntryTest, NothingToFinishOrCopy) {
  uint32_t size = 77;
  // Channels outside 0 and 1 are refused before anything is touched.
  EXPECT_EQ(registrationFinish(2, &size), ENGINE_BAD_CHANNEL);
  EXPECT_EQ(registrationFinish(-1, &size), ENGINE_BAD_CHANNEL);
  EXPECT_TRUE(copyRefused(2));
  EXPECT_TRUE(registrationCopyProfile(0, nullptr));

  ChannelParams p = settings::segmentation(8000);
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  // Segmentation settings create no registration object, so there is nothing to finish. size keeps
  // 77 because it is written only on success.
  EXPECT_EQ(registrationFinish(0, &size), ENGINE_BAD_CHANNEL) << "not registering";
  EXPECT_EQ(size, 77u);
  EXPECT_TRUE(copyRefused(0));
}

TEST_F(RegistrationEntryTest, AnEarlierProfileIsNotCopiedAfterTerminationOrANewStart) {
  ChannelParams p = settings::segmentation(8000);
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  ChannelContext& c = mainChannels[0];
  c.bStatusRegistration = 1;  // as a finished registration leaves it
  // Termination drops the profile state, so the copy is refused even though the status flag was
  // set by hand.
  channelTerminate(0);
  EXPECT_TRUE(copyRefused(0)) << "terminated: no profile state";

  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  // channelInit clears the status, so the earlier registration cannot be copied from the new
  // channel.
  EXPECT_EQ(c.bStatusRegistration, 0);
  EXPECT_TRUE(copyRefused(0));
}

TEST_F(RegistrationEntryTest, FinishAfterTerminationOnlyFreesTheRegistration) {
  ChannelParams p = settings::registration(8000);
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  ASSERT_NE(mainChannels[0].pSpeakerRegistration, nullptr);
  // The registration object outlives termination. Finish cannot complete it without the other
  // sub-objects, but it still stops the registration and frees it.
  channelTerminate(0);
  uint32_t size = 0;
  EXPECT_EQ(registrationFinish(0, &size), ENGINE_BAD_CHANNEL);
  EXPECT_EQ(mainChannels[0].pSpeakerRegistration, nullptr);
  EXPECT_EQ(registrationFinish(0, &size), ENGINE_BAD_CHANNEL) << "a second finish finds nothing";
}

TEST(RegistrationFormatWord, IsTheSeparationBlockMark) {
  uint32_t word = 0;
  EXPECT_FALSE(registrationFormatWord(&word));
  // The fixed constant is written and false is returned; a null destination returns true.
  EXPECT_EQ(word, 1383451u);
  EXPECT_TRUE(registrationFormatWord(nullptr));
}
