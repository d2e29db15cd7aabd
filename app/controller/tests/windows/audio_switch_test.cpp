// The audio side restarted as a whole: the driver loop's stop waits, the four switches and their
// refusals, and the speaker selection's checks.
#include <chrono>

#include "controller_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The stop delay is reset before the base TearDown, which waits for any running loop to end, so a
// long delay cannot slow later tests.
class AudioSwitchTest : public ControllerTest {
 protected:
  void TearDown() override {
    doubles::setDriverLoopStopDelay(0);
    ControllerTest::TearDown();
  }
};

TEST_F(AudioSwitchTest, ARestartStopsTheRunningLoopAndStartsOneWithTheFilteringFlag) {
  guiInterface.talvenorOn();  // no loop yet: nothing to wait for
  HANDLE first = waveLib.driverLoopThreadHandle;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(guiInterface.audioOn, 1);

  // Filtering is set only before the second restart. One filtering flag is therefore recorded for
  // each loop start: 0 for the first, 1 for this one.
  guiInterface.filteringEnabled = 1;
  guiInterface.talvenorOn();
  // The old loop ended, and its quit flag reads 0 again once the new loop is running.
  EXPECT_EQ(guiInterface.driverLoopEnded, 1);  // the old loop ended on its quit flag
  EXPECT_EQ(waveLib.quitDriverLoop, 0);
  EXPECT_EQ(doubles::audioSideCalls().filteringFlags, (std::vector<uint8_t>{0, 1}));
}

TEST_F(AudioSwitchTest, ALoopSlowerThanTheFirstWaitIsWaitedForAgain) {
  guiInterface.talvenorOn();
  // The 3400 ms delay outlasts the first wait but not the total allowed. The test expects at least
  // 3300 ms, leaving 100 ms for timer granularity, then a second start and no fatal entry.
  doubles::setDriverLoopStopDelay(3400);
  const auto start = Clock::now();
  guiInterface.talvenorOn();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_GE(waited.count(), 3300);
  EXPECT_EQ(guiInterface.driverLoopEnded, 1);
  EXPECT_EQ(doubles::audioSideCalls().driverLoopStarts, 2);
  EXPECT_FALSE(home.has("ERROR in GuiInterface::talvenorOn, Can not wait for driver Loop - must restart application"));
}

// Here the emergency dialog cannot be shown (this test has no dialog resources), so the
// fatal-error path comes back, as it does in the program when its dialog fails.
TEST_F(AudioSwitchTest, ALoopStillBusyAfter21SecondsTakesTheFatalErrorPathAndNoSecondLoopStarts) {
  guiInterface.talvenorOn();
  HANDLE running = waveLib.driverLoopThreadHandle;
  // The 23000 ms delay outlasts the 21 seconds the test names. No second loop starts, and the old
  // handle stays in place.
  doubles::setDriverLoopStopDelay(23000);
  guiInterface.talvenorOn();
  EXPECT_TRUE(home.has("ERROR in GuiInterface::talvenorOn, Can not wait for driver Loop - must restart application"));
  EXPECT_EQ(doubles::audioSideCalls().driverLoopStarts, 1);
  EXPECT_EQ(waveLib.driverLoopThreadHandle, running);  // still running, its handle kept
}

TEST_F(AudioSwitchTest, SwitchesAreRefusedInTheirOrderWithOneWarning) {
  struct Case {
    const char* what;
    void (GuiInterface::*operation)();
    uint8_t filtering, recording, audioOn, registration;
    const char* warning;  // null: switched, with one restart
  };
  // The cases fix the order of the checks. Starting filtering twice during a registration warns
  // about filtering, so that check comes first. Starting recording with the audio off and a
  // registration running warns about the audio. Stopping recording with both flags off warns that
  // it is not recording before anything about the audio.
  const Case cases[] = {
      {"start filtering", &GuiInterface::startAudioFiltering, 0, 0, 1, 0, nullptr},
      {"start filtering twice", &GuiInterface::startAudioFiltering, 1, 0, 1, 1,
       "WARNING in GuiInterface::startAudioFiltering, requested to start audio filtering while already filtering"},
      {"start filtering in a registration", &GuiInterface::startAudioFiltering, 0, 0, 1, 1,
       "WARNING in GuiInterface::startAudioFiltering, requested to start audio filtering while during regisration"},
      {"stop filtering when off", &GuiInterface::stopAudioFiltering, 0, 0, 1, 0,
       "WARNING in GuiInterface::stopAudioFiltering, requested to stop audio filtering while already not filtering"},
      {"stop filtering", &GuiInterface::stopAudioFiltering, 1, 0, 1, 0, nullptr},
      {"start recording with the audio off", &GuiInterface::startRecord, 0, 0, 0, 1,
       "WARNING in GuiInterface::startRecord, requested to start record while talvenor is Off"},
      {"start recording in a registration", &GuiInterface::startRecord, 0, 0, 1, 1,
       "WARNING in GuiInterface::startRecord, requested to start record while during regisration"},
      {"start recording", &GuiInterface::startRecord, 0, 0, 1, 0, nullptr},
      {"stop recording when off", &GuiInterface::stopRecord, 0, 0, 0, 0,
       "WARNING in GuiInterface::stopRecord, requested to stop record while already not recording"},
      {"stop recording with the audio off", &GuiInterface::stopRecord, 0, 1, 0, 0,
       "WARNING in GuiInterface::stopRecord, requested to stop record while talvenor is Off"},
      {"stop recording", &GuiInterface::stopRecord, 0, 1, 1, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the log and the call counts lets each case be judged on its own entries and starts.
    home.clear();
    doubles::resetAudioSide();
    guiInterface.filteringEnabled = c.filtering;
    guiInterface.recordingEnabled = c.recording;
    guiInterface.audioOn = c.audioOn;
    guiInterface.registrationInProgress = c.registration;
    (guiInterface.*c.operation)();
    if (c.warning != nullptr) {
      // The log holds exactly one entry, and the flags are as set: a refusal changes nothing.
      EXPECT_EQ(home.entries(), std::vector<std::string>{c.warning});
      EXPECT_EQ(doubles::audioSideCalls().driverLoopStarts, 0);
      EXPECT_EQ(guiInterface.filteringEnabled, c.filtering);
      EXPECT_EQ(guiInterface.recordingEnabled, c.recording);
    } else {
      EXPECT_TRUE(home.entries().empty());
      EXPECT_EQ(doubles::audioSideCalls().driverLoopStarts, 1);
      // A switch that goes through changes the sum of the two flags. For example, starting
      // filtering from 0 and 0 gives a sum of 1.
      EXPECT_NE(guiInterface.filteringEnabled + guiInterface.recordingEnabled,
                c.filtering + c.recording);
    }
  }
}

TEST_F(AudioSwitchTest, ASpeakerOutsideTheListOrDuringARegistrationIsNotSelected) {
  // With three entries, the valid indices are 0 to 2, so 3 and -1 are out of range.
  loadBytes(guiInterface.configuration, validFile());  // three entries
  guiInterface.currentSpeaker = 1;
  struct Case {
    int32_t index;
    uint8_t registration;
    const char* logged;
  };
  const Case cases[] = {
      {3, 0, "ERROR in GuiInterface::selectSpeaker, invalid speaker 3"},
      {-1, 0, "ERROR in GuiInterface::selectSpeaker, invalid speaker -1"},
      {2, 1, "WARNING in GuiInterface::selectSpeaker, requested to select speaker while during regisration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    home.clear();
    guiInterface.registrationInProgress = c.registration;
    guiInterface.selectSpeaker(c.index);
    EXPECT_EQ(home.entries(), std::vector<std::string>{c.logged});
    EXPECT_EQ(guiInterface.currentSpeaker, 1);
    // A refused selection writes no configuration file and restarts nothing.
    EXPECT_FALSE(exists(kConfigurationFileName));
    EXPECT_EQ(doubles::audioSideCalls().driverLoopStarts, 0);
  }
}

}  // namespace
