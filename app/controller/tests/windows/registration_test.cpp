// Speaker registration in the controller: the joined recording as the speaker's WAV file, the
// profile file, registration mode with its switches and the audio side, completion and abort,
// and the registration thread that gives up the interface lock when it is told to stop.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/controller/audio_side.h"
#include "app/ui/speaker_dialogs.h"
#include "controller_fixture.h"

namespace {

// Builds size bytes where byte i comes from doubles::partByte(part, i), so each part on disk can
// be matched byte for byte against the joined recording.
Bytes partBytes(int part, uint32_t size) {
  Bytes bytes(size, '\0');
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(doubles::partByte(part, i));
  return bytes;
}

// Four bytes, lowest first: 300 gives 0x2C, 0x01, 0x00, 0x00, the size prefix the profile file
// test expects.
Bytes le32(uint32_t value) {
  return Bytes{static_cast<char>(value), static_cast<char>(value >> 8),
               static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
}

Bytes le16(uint16_t value) { return Bytes{static_cast<char>(value), static_cast<char>(value >> 8)}; }

// The 44-byte header of a 48,000 Hz mono 16-bit WAV file with dataBytes of samples.
Bytes waveHeader(uint32_t dataBytes) {
  // The RIFF size is the file length less its first 8 bytes, so 36 + dataBytes. Then come a
  // 16-byte format chunk, PCM (1), one channel, 48,000 Hz, 96,000 bytes per second (48,000 × 2),
  // block align 2 and 16 bits. For 2998 data bytes the RIFF size is 3034.
  return "RIFF" + le32(36 + dataBytes) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) +
         le32(48000) + le32(96000) + le16(2) + le16(16) + "data" + le32(dataBytes);
}

// Each test starts with the registration name set to the test speaker and three prompts, "prompt
// 0" to "prompt 2"; getFirstQuestion hands out the first of them.
class RegistrationTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    wizardPage = nullptr;
    registrationProgressBar = nullptr;
    std::snprintf(guiInterface.registrationName, sizeof guiInterface.registrationName, "Maria");
    for (int i = 0; i < 3; ++i) {
      std::snprintf(guiInterface.registrationPrompts[i], 255, "prompt %d", i);
    }
  }
  void TearDown() override {
    // The registration loop is stopped before the profile buffer is freed, so a registration
    // thread still running cannot store a profile after the free; free on a null pointer does
    // nothing.
    stopRegistrationLoop();
    std::free(guiInterface.speakerProfileData);
    ControllerTest::TearDown();
  }

  std::filesystem::path audio(const std::string& name) const { return home.root() / "audio" / name; }
  // Writes one numbered part file of the test speaker's recording into the audio folder;
  // processing reads these files and then removes them.
  void writePart(int part, uint32_t size) const {
    std::ofstream(audio("Maria-" + std::to_string(part)), std::ios::binary) << partBytes(part, size);
  }
  // Fills the first count name slots with S0, S1 and so on, so a completed registration lands at
  // index count.
  void setSpeakers(int32_t count) {
    guiInterface.configuration.speakerCount = count;
    for (int32_t i = 0; i < count; ++i) {
      std::snprintf(guiInterface.configuration.speakerNames[i], kTextBytes, "S%d", i);
    }
  }
};

TEST_F(RegistrationTest, ThreePartsBecomeTheWaveFileWithoutOddBytesAndTheProfileIsBuilt) {
  // Parts of 1000, 1001 and 998 bytes are written. Only whole 16-bit samples are joined, so the
  // 1001-byte part gives 1000 and the data chunk holds 2998 bytes behind the 44-byte header.
  writePart(0, 1000);
  writePart(1, 1001);  // the odd last byte is dropped
  writePart(2, 998);
  std::ofstream(audio("Maria.wav"), std::ios::binary) << Bytes(50000, 'x');  // replaced

  EXPECT_TRUE(guiInterface.processRegistrationFiles());

  const Bytes samples = partBytes(0, 1000) + partBytes(1, 1000) + partBytes(2, 998);
  EXPECT_EQ(readFile(audio("Maria.wav")), waveHeader(2998) + samples);
  EXPECT_EQ(doubles::audioSideCalls().lastRecording, samples);
  ASSERT_NE(guiInterface.speakerProfileData, nullptr);
  EXPECT_EQ(guiInterface.speakerProfileSize, 100u);
  // The part files and the intermediate .raw file are all gone once the wave file exists.
  for (const char* gone : {"Maria-0", "Maria-1", "Maria-2", "Maria.raw"}) {
    EXPECT_FALSE(std::filesystem::exists(audio(gone))) << gone;
  }
}

TEST_F(RegistrationTest, AMissingPartFailsBeforeAnyWaveFileOrProfile) {
  writePart(0, 100);
  writePart(2, 100);
  EXPECT_FALSE(guiInterface.processRegistrationFiles());
  const std::string missing = std::string(homeDirectory) + "..\\audio\\Maria-1";
  EXPECT_TRUE(home.has("ERROR in GuiInterface::processRegistrationFiles, Can not open input file " +
                       missing));
  EXPECT_FALSE(std::filesystem::exists(audio("Maria-0")));  // joined before the failure
  // Part 2 stays because processing stops at the first part it cannot open; no profile is built.
  EXPECT_TRUE(std::filesystem::exists(audio("Maria-2")));
  EXPECT_FALSE(std::filesystem::exists(audio("Maria.raw")));
  EXPECT_FALSE(std::filesystem::exists(audio("Maria.wav")));
  EXPECT_EQ(doubles::audioSideCalls().profileBuilds, 0);
}

TEST_F(RegistrationTest, AProfileTooSmallForTheEngineLeavesTheWaveFile) {
  doubles::RegistrationScript script;
  // With minimumSpeech at 1,000,000 the profile build fails for three 10-byte parts. The wave file
  // of 44 + 30 bytes is still there, so it is written before the build.
  script.minimumSpeech = 1000000;
  doubles::setRegistrationScript(script);
  for (int part = 0; part < 3; ++part) writePart(part, 10);
  EXPECT_FALSE(guiInterface.processRegistrationFiles());
  EXPECT_EQ(guiInterface.speakerProfileData, nullptr);
  EXPECT_EQ(readFile(audio("Maria.wav")).size(), 44u + 30u);
}

TEST_F(RegistrationTest, TheProfileFileIsItsLittleEndianSizeThenItsBytes) {
  std::ofstream(audio("Maria"), std::ios::binary) << Bytes(5000, 'x');  // replaced
  Bytes profile(300, '\0');
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<char>(i);
  guiInterface.speakerProfileData = static_cast<uint8_t*>(std::malloc(profile.size()));
  std::memcpy(guiInterface.speakerProfileData, profile.data(), profile.size());
  guiInterface.speakerProfileSize = 300;
  EXPECT_TRUE(guiInterface.writeSpeaker("Maria"));
  // 300 is written as its four little-endian bytes, then the 300 profile bytes: 304 bytes in all,
  // with the old 5000-byte file gone.
  EXPECT_EQ(readFile(audio("Maria")), le32(300) + profile);
}

// Registration begun with recording on and filtering off; the driver loop runs before.
TEST_F(RegistrationTest, RegistrationModeSwitchesRecordingOffAndFilteringOnUntilItEnds) {
  // speakers is the list size before registration, newCount and selected the expected count and
  // current speaker after it. The completed case adds the new entry at index 4; the abandoned one
  // returns to speaker 1.
  struct Case {
    const char* what;
    bool complete;
    int32_t speakers;
    int32_t newCount;
    int32_t selected;
  };
  const Case cases[] = {
      {"completed with four entries", true, 4, 5, 4},
      {"abandoned", false, 2, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setSpeakers(c.speakers);
    guiInterface.currentSpeaker = 1;
    guiInterface.audioOn = 1;
    guiInterface.recordingEnabled = 1;
    guiInterface.filteringEnabled = 0;
    // talvenorOn runs before the reset, so the audio side's counters show only the calls made by
    // registration.
    guiInterface.talvenorOn();
    doubles::resetAudioSide();

    guiInterface.startRegistration();
    EXPECT_TRUE(guiInterface.registrationInProgress);
    // While registration runs, the driver loop thread is stopped, recording is off and filtering
    // is on.
    EXPECT_EQ(waveLib.driverLoopThreadHandle, nullptr);
    EXPECT_EQ(guiInterface.recordingEnabled, 0);
    EXPECT_EQ(guiInterface.filteringEnabled, 1);

    if (c.complete) {
      guiInterface.speakerProfileSize = 8;
      guiInterface.speakerProfileData = static_cast<uint8_t*>(std::calloc(1, 8));
      guiInterface.completeRegistration();
      EXPECT_EQ(guiInterface.speakerProfileData, nullptr);
      EXPECT_EQ(std::string(guiInterface.configuration.speakerNames[4]), "Maria");
      // The profile file is the 4 size bytes plus the 8 profile bytes.
      EXPECT_EQ(readFile(audio("Maria")).size(), 12u);
      EXPECT_TRUE(exists(kConfigurationFileName));
    } else {
      guiInterface.abortQuestions();
      guiInterface.abortRegistration();
    }
    EXPECT_FALSE(guiInterface.registrationInProgress);
    EXPECT_EQ(guiInterface.configuration.speakerCount, c.newCount);
    EXPECT_EQ(guiInterface.currentSpeaker, c.selected);
    EXPECT_EQ(guiInterface.recordingEnabled, 1);
    EXPECT_EQ(guiInterface.filteringEnabled, 0);
    // Filtering is turned off on the audio side exactly once when registration ends, in both
    // cases.
    EXPECT_EQ(doubles::audioSideCalls().filteringFlags, std::vector<uint8_t>{0});
    EXPECT_NE(waveLib.driverLoopThreadHandle, nullptr);
  }
}

TEST_F(RegistrationTest, AProfileFileThatCannotBeWrittenAddsNoSpeakerButEndsRegistration) {
  setSpeakers(3);
  std::filesystem::create_directory(audio("Maria"));  // the profile file's path is taken
  guiInterface.startRegistration();
  guiInterface.speakerProfileSize = 8;
  guiInterface.speakerProfileData = static_cast<uint8_t*>(std::calloc(1, 8));
  // The profile cannot be written over a directory, yet completeRegistration still leaves
  // registration mode and frees the buffer.
  guiInterface.completeRegistration();
  EXPECT_EQ(guiInterface.configuration.speakerCount, 3);
  EXPECT_FALSE(guiInterface.registrationInProgress);
  EXPECT_EQ(guiInterface.currentSpeaker, 2);  // the last existing entry
  EXPECT_EQ(guiInterface.speakerProfileData, nullptr);
}

TEST_F(RegistrationTest, ARunRecordsThreePartsAndASecondRunReplacesTheFirstProfile) {
  setSpeakers(2);
  guiInterface.startRegistration();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    doubles::RegistrationScript script;
    // Each run's profile is 100 × run bytes, so the second run's 200 bytes can be told apart from
    // the first run's 100.
    script.profileBytes = 100 * run;
    doubles::setRegistrationScript(script);
    const char* prompt = nullptr;
    guiInterface.getFirstQuestion("Maria", &prompt);
    EXPECT_STREQ(prompt, "prompt 0");
    // Waits up to 500 × 10 ms = 5 s for the registration thread to store its profile.
    for (int i = 0; i < 500 && guiInterface.speakerProfileData == nullptr; ++i) Sleep(10);
    EXPECT_EQ(guiInterface.registrationStep, 3);
    EXPECT_EQ(guiInterface.speakerProfileSize, 100u * run);
    // Only the first run is abandoned; the second run's profile replaces it.
    if (run == 1) guiInterface.abortQuestions();
  }
  guiInterface.completeRegistration();
  // The profile file holds 4 + 200 bytes, so the second run's profile was written. The wave file
  // holds three parts of 960 bytes behind its header.
  EXPECT_EQ(readFile(audio("Maria")).size(), 4u + 200u);
  EXPECT_EQ(readFile(audio("Maria.wav")).size(), 44u + 3u * 960u);
}

// The user leaves the recording page (the interface lock held, waiting for the registration
// thread) just as the third part ends and the thread wants the lock for the processing.
TEST_F(RegistrationTest, LeavingAsTheProcessingStartsSkipsItInsteadOfDeadlocking) {
  setSpeakers(2);
  guiInterface.startRegistration();
  // The test holds the interface lock, as the recording page does, before the thread reaches
  // processing.
  ASSERT_TRUE(lockGui());
  const char* prompt = nullptr;
  guiInterface.getFirstQuestion("Maria", &prompt);
  for (int i = 0; i < 500 && guiInterface.registrationStep < 3; ++i) Sleep(10);
  ASSERT_EQ(guiInterface.registrationStep, 3);
  // This is a fixed wait, not a signal; it gives the thread time to block on the lock.
  Sleep(200);  // the thread now waits for the lock

  std::atomic<bool> returned{false};
  // abortQuestions gets 100 × 100 ms = 10 s. A deadlocked main thread cannot fail the test itself,
  // so the watchdog ends the process with _Exit, which runs no destructors or exit handlers.
  std::thread watchdog([&] {
    for (int i = 0; i < 100 && !returned; ++i) Sleep(100);
    if (!returned) {
      std::fprintf(stderr, "abortQuestions is deadlocked with the registration thread\n");
      std::_Exit(1);
    }
  });
  guiInterface.abortQuestions();
  returned = true;
  watchdog.join();
  unlockGui();

  // The skipped processing builds no profile, shows text 105 and leaves the last part file on
  // disk.
  EXPECT_EQ(doubles::audioSideCalls().profileBuilds, 0);
  EXPECT_EQ(guiInterface.speakerProfileData, nullptr);
  EXPECT_STREQ(wizardQuestionText, myStrings.text(0, 105));  // counted as failed
  EXPECT_TRUE(std::filesystem::exists(audio("Maria-2")));
}

TEST_F(RegistrationTest, ExitDuringARecordingStopsItAndEndsRegistrationMode) {
  setSpeakers(2);
  doubles::RegistrationScript script;
  script.secondMs = 50;
  doubles::setRegistrationScript(script);
  guiInterface.startRegistration();
  const char* prompt = nullptr;
  guiInterface.getFirstQuestion("Maria", &prompt);
  Sleep(100);
  guiInterface.exit();
  // exit clears the registration thread's handle and stops the audio side's registration once.
  // Unlike an abort, it leaves the driver loop stopped.
  EXPECT_EQ(waveLib.registrationThreadHandle, nullptr);
  EXPECT_EQ(doubles::audioSideCalls().registrationStops, 1);
  EXPECT_FALSE(guiInterface.registrationInProgress);
  EXPECT_EQ(waveLib.driverLoopThreadHandle, nullptr);
}

}  // namespace
