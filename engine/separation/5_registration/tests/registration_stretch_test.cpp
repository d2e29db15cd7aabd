// The stretch a registration extracts around a self segment: its end follows the level after the
// segment while it rises, its start reaches back while the level before it is higher. Levels are
// the 4-cycle peak-to-peak of the cycle ring, set here cycle by cycle.
#include <gtest/gtest.h>

#include <map>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/engine.h"
#include "engine/separation/5_registration/speaker_registration.h"
#include "testsupport/channel_settings.h"

namespace {

// The ring has wrapped and its head is at cycle 120: cycle 119 is the newest live one.
constexpr int32_t kHead = 120;

class RegistrationStretchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
    ChannelParams p = settings::registration(8000);
    ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
    ChannelContext& c = mainChannels[0];
    ring = c.pCycleRing;
    registration = c.pSpeakerRegistration;
    ring->bWrapped = 1;
    ring->iHead = kHead;
    ring->iLastTime = 50000;  // well past the first 4,000 ticks
    c.pVerbSegmentation->segmentCount = 0;  // the pending segment is gone: nothing is extracted
  }
  void TearDown() override { channelTerminate(0); }

  // Cycle amplitudes (maximum above a minimum of 0): 100 everywhere, except where given.
  void setAmplitudes(const std::map<int32_t, int16_t>& given) {
    for (int32_t c = 0; c < CycleRing::kCycles; ++c) {
      ring->records[c].sMin = 0;
      ring->records[c].sMax = given.count(c) != 0 ? given.at(c) : 100;
    }
  }

  CycleRing* ring = nullptr;
  SpeakerRegistration* registration = nullptr;
};

TEST_F(RegistrationStretchTest, TheEndFollowsTheLevelWhileItStrictlyRises) {
  struct Case {
    const char* what;
    std::map<int32_t, int16_t> amplitudes;
    int32_t pendingCycle;  // the segment's last cycle
    int32_t endCycle;
    int32_t endLevel;
    uint8_t stillPending;
  };
  const Case cases[] = {
      // Levels ending at 101..106: 200, 300, 300, 300, 300, 300; the equal level is no rise.
      {"a plateau ends the rise", {{101, 200}, {102, 300}, {103, 300}}, 100, 102, 300, 0},
      {"a lower level ends it at once", {{101, 50}}, 100, 100, 100, 0},
      // Levels ending at 117..119: 200, 300, 400; cycle 120 is not live yet.
      {"rising up to the newest cycle: wait for more", {{117, 200}, {118, 300}, {119, 400}}, 116, 119,
       400, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setAmplitudes(c.amplitudes);
    registration->bPending = 1;
    registration->iPendingCycle = c.pendingCycle;
    registration->iPendingLevel = 100;
    registration->iPendingId = 7;
    registration->onNewCycle();
    EXPECT_EQ(registration->iPendingCycle, c.endCycle);
    EXPECT_EQ(registration->iPendingLevel, c.endLevel);
    EXPECT_EQ(registration->bPending, c.stillPending);
  }
}

TEST_F(RegistrationStretchTest, TheStartReachesBackWhileTheLevelBeforeIsHigher) {
  struct Case {
    const char* what;
    std::map<int32_t, int16_t> amplitudes;
    int32_t start;
  };
  const Case cases[] = {
      // Levels ending at 110, 109, 108, 107: 300, 400, 500, 500; the equal one stops the walk.
      {"a louder onset before the segment", {{105, 500}, {106, 400}, {107, 300}, {108, 200}}, 108},
      {"a quieter stretch before: the segment's own start", {{110, 300}, {111, 300}}, 110},
      {"a flat level", {}, 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setAmplitudes(c.amplitudes);
    EXPECT_EQ(registration->stretchStart(110), c.start);
  }
}

}  // namespace
