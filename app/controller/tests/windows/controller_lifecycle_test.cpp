// The controller's start-up preparation and shut-down, the lock file and the interface lock.
#include <chrono>
#include <iterator>
#include <map>
#include <thread>

#include "controller_fixture.h"
#include "testsupport/unix_links/unix_links.h"

namespace {

using Clock = std::chrono::steady_clock;

class ControllerLifecycleTest : public ControllerTest {};

TEST_F(ControllerLifecycleTest, FirstStartWritesTheDefaultsAndSelectsTheBuiltInEntry) {
  guiInterface.recordingEnabled = 1;
  guiInterface.filteringEnabled = 1;
  guiInterface.init();

  const ConfigurationImage& image = guiInterface.configuration;
  EXPECT_EQ(getI32(fileBytes(kConfigurationFileName), 1316), 1);
  EXPECT_STREQ(image.audioInDevice, "Microphone");
  EXPECT_STREQ(image.audioOutDevice, "Speakers");
  EXPECT_EQ(guiInterface.currentSpeaker, 0);
  EXPECT_EQ(doubles::audioSideCalls().driverLoopStarts, 1);
  EXPECT_EQ(doubles::audioSideCalls().recordingParameterStores, 1);
  EXPECT_EQ(guiInterface.recordingEnabled, 0);
  EXPECT_EQ(guiInterface.filteringEnabled, 0);
  EXPECT_STREQ(guiInterface.registrationPrompts[0], "Please talk for one minute (step 1 of 3).");
  EXPECT_STREQ(guiInterface.registrationPrompts[2], "Please talk for one minute (step 3 of 3).");
}

TEST_F(ControllerLifecycleTest, TheStartUpSpeakerIsTheStoredOneOrTheLastSelected) {
  struct Case {
    int32_t startupSpeaker, lastSpeaker, selected;
  };
  for (const Case& c : {Case{-1, 2, 2}, Case{1, 2, 1}}) {
    SCOPED_TRACE(c.startupSpeaker);
    freshGuiInterface();
    Bytes stored = validFile();  // three entries
    putI32(stored, 1304, c.startupSpeaker);
    putI32(stored, 1308, c.lastSpeaker);
    writeBytes(kConfigurationFileName, stored);
    guiInterface.init();
    EXPECT_EQ(guiInterface.currentSpeaker, c.selected);
    EXPECT_EQ(getI32(fileBytes(kConfigurationFileName), 1308), c.selected);
  }
}

TEST_F(ControllerLifecycleTest, ExitStopsTheDriverLoopWritesTheRecordAndReleasesTheLock) {
  ASSERT_TRUE(guiInterface.createLockFile());
  writeBytes(kConfigurationFileName, validFile());
  guiInterface.init();
  ASSERT_NE(waveLib.driverLoopThreadHandle, nullptr);
  guiInterface.configuration.lastSpeaker = 0;  // a change only the exit writes
  isExiting = 1;
  guiInterface.exit();
  EXPECT_EQ(waveLib.driverLoopThreadHandle, nullptr);
  EXPECT_EQ(guiInterface.driverLoopEnded, 1);
  EXPECT_EQ(getI32(fileBytes(kConfigurationFileName), 1308), 0);
  EXPECT_FALSE(exists("talvenor-oru-lock"));
}

TEST_F(ControllerLifecycleTest, TheLockFileIsHeldOpenWithTheProcessIdAndReplacesALeftOne) {
  writeBytes("talvenor-oru-lock", "left by a crash");
  ASSERT_TRUE(guiInterface.createLockFile());
  // Held: nobody else may open it, not even to read.
  EXPECT_EQ(CreateFileA(bin("talvenor-oru-lock").string().c_str(), GENERIC_READ, 0, nullptr,
                        OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  GuiInterface second{};
  EXPECT_FALSE(second.createLockFile());
  EXPECT_TRUE(home.has("ERROR in GuiInterface::createLockFile, exit due to double actiation"));
}

// Users may create files in the bin folder: a link another user left under the lock's name must
// not carry the process id into the file it points to.
TEST_F(ControllerLifecycleTest, ALinkPlantedAsTheLockFileIsReplacedNotWrittenThrough) {
  const std::filesystem::path outside = home.root() / "outside.txt";
  std::ofstream(outside, std::ios::binary) << "another user's file";
  std::filesystem::create_hard_link(outside, bin("talvenor-oru-lock"));
  ASSERT_TRUE(guiInterface.createLockFile());
  guiInterface.removeLockFile();
  EXPECT_EQ(readFile(outside), "another user's file");
}

TEST_F(ControllerLifecycleTest, LogsAreRotatedAndMissingOnesPassedOver) {
  const auto log = [&](const char* name) { return home.root() / "log" / name; };
  std::ofstream(log("errLog")) << "this run's";
  std::ofstream(log("errLog.old")) << "older";
  std::ofstream(log("longLog.old")) << "oldest";
  guiInterface.rotateLogs();
  EXPECT_EQ(readFile(log("errLog.old")), "this run's");
  EXPECT_FALSE(std::filesystem::exists(log("errLog")));
  EXPECT_FALSE(std::filesystem::exists(log("longLog.old")));
  EXPECT_FALSE(std::filesystem::exists(log("shortLog.old")));
}

// Users may create anything in the log folder: a folder planted under an ".old" name (empty, or
// with a file of its own) is never moved into; the shared log is renamed as a plain rename would
// (the empty folder gives way to it) or stays where it was.
TEST_F(ControllerLifecycleTest, AFolderPlantedAsAnOldLogNeverReceivesTheLog) {
  const auto log = [&](const char* name) { return home.root() / "log" / name; };
  for (const bool withContent : {false, true}) {
    SCOPED_TRACE(withContent ? "a folder with a file" : "an empty folder");
    std::ofstream(log("errLog")) << "this run's";
    std::filesystem::create_directory(log("errLog.old"));
    if (withContent) std::ofstream(log("errLog.old") / "own") << "another user's";
    guiInterface.rotateLogs();
    EXPECT_FALSE(std::filesystem::exists(log("errLog.old") / "errLog"));
    if (withContent) {
      EXPECT_EQ(readFile(log("errLog")), "this run's");
      EXPECT_EQ(readFile(log("errLog.old") / "own"), "another user's");
    } else {
      EXPECT_EQ(readFile(log("errLog.old")), "this run's");
    }
    std::filesystem::remove_all(log("errLog.old"));
    std::filesystem::remove_all(log("errLog"));
  }
}

// Any user may empty the log folder and turn it into a link, before the program starts or at
// the rotation's first open there: the rotation then enters neither the link nor its target, and
// every file of the folder it points to stays as it was.
TEST_F(ControllerLifecycleTest, ALogFolderThatIsALinkIsNotEnteredByTheRotation) {
  const std::filesystem::path log = home.root() / "log";
  const std::filesystem::path outside = home.root() / "outside";
  const std::map<std::string, std::string> files = {
      {"errLog", "another user's log"}, {"errLog.old", "another user's old log"},
      {"shortLog.old", "another user's short log"}, {"own", "another user's file"}};
  for (const bool whileRunning : {false, true}) {
    SCOPED_TRACE(whileRunning ? "swapped at the rotation's first open" : "linked before the start");
    std::filesystem::create_directories(outside);
    for (const auto& [name, content] : files) std::ofstream(outside / name) << content;
    if (whileRunning) {
      const FolderSwap swap(log.string(), outside.string(), SwapTrigger::OpenHeld);
      ASSERT_TRUE(swap.started());
      guiInterface.rotateLogs();
      EXPECT_TRUE(swap.swapped(5000));
    } else {
      ASSERT_TRUE(linkFolderTo(log.string(), outside.string()));
      guiInterface.rotateLogs();
    }
    ASSERT_TRUE(removeFolderLink(log.string()));
    for (const auto& [name, content] : files) EXPECT_EQ(readFile(outside / name), content) << name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 4);
    std::filesystem::remove_all(outside);
    std::filesystem::remove_all(home.root() / "log.away");
    std::filesystem::create_directories(log);
  }
}

TEST_F(ControllerLifecycleTest, TheInterfaceLockIsRefusedOnceTheProgramIsEnding) {
  ASSERT_TRUE(lockGui());
  ASSERT_TRUE(lockGui());  // re-entrant on its thread
  unlockGui();
  isExiting = 1;
  EXPECT_FALSE(lockGui());  // the lock is ours and free to take, but the program is ending
  bool refused = false;
  std::chrono::milliseconds waited{};
  std::thread other([&] {
    const auto start = Clock::now();
    refused = !lockGui();
    waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  });
  other.join();
  unlockGui();
  EXPECT_TRUE(refused);
  EXPECT_LE(waited.count(), 300);
}

}  // namespace
