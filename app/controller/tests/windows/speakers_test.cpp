// Deleting a speaker: the list closes its gap and every index follows its speaker; refusals.
// Creating a folder path with its missing parents.
#include "controller_fixture.h"

namespace {

class SpeakersTest : public ControllerTest {
 protected:
  // Entries 0 Anybody, 1 A, 2 B, ... up to count.
  void setSpeakers(int32_t count) {
    // There are only five names, so count must be 5 or less.
    const char* names[] = {"Anybody", "A", "B", "C", "D"};
    guiInterface.configuration.speakerCount = count;
    for (int32_t i = 0; i < count; ++i) {
      std::snprintf(guiInterface.configuration.speakerNames[i], kTextBytes, "%s", names[i]);
    }
  }

  // Returns the names of the first speakerCount entries in list order, for comparing the whole
  // list.
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (int32_t i = 0; i < guiInterface.configuration.speakerCount; ++i) {
      list.emplace_back(guiInterface.configuration.speakerNames[i]);
    }
    return list;
  }
};

TEST_F(SpeakersTest, DeletingClosesTheGapAndEachIndexFollowsItsSpeaker) {
  struct Case {
    const char* what;
    int32_t current, last, startup, deleted;
    std::vector<std::string> names;
    int32_t newCurrent, newLast, newStartup;
    int restarts;
  };
  // Each case deletes from the five entries Anybody, A, B, C, D. An index above the deleted one
  // drops by one, so current 4 becomes 3. An index equal to it falls back: current and last to 0,
  // startup to -1. Only deleting the current speaker restarts the driver loop, once.
  const Case cases[] = {
      {"a speaker before the selected one", 4, 4, 2, 2, {"Anybody", "A", "C", "D"}, 3, 3, -1, 0},
      {"the selected speaker", 2, 2, -1, 2, {"Anybody", "A", "C", "D"}, 0, 0, -1, 1},
      {"the last entry", 1, 3, 4, 4, {"Anybody", "A", "B", "C"}, 1, 3, -1, 0},
      {"after the selected one", 1, 1, 3, 2, {"Anybody", "A", "C", "D"}, 1, 1, 2, 0},
      {"the last-used one while another is current", 1, 2, -1, 2, {"Anybody", "A", "C", "D"}, 1, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setSpeakers(5);
    guiInterface.currentSpeaker = c.current;
    guiInterface.configuration.lastSpeaker = c.last;
    guiInterface.configuration.startupSpeaker = c.startup;
    // The configuration file is removed first, so finding it afterwards shows that the deletion
    // saved it.
    std::filesystem::remove(bin(kConfigurationFileName));
    doubles::resetAudioSide();
    guiInterface.deleteSpeaker(c.deleted);
    EXPECT_EQ(names(), c.names);
    EXPECT_EQ(guiInterface.currentSpeaker, c.newCurrent);
    EXPECT_EQ(guiInterface.configuration.lastSpeaker, c.newLast);
    EXPECT_EQ(guiInterface.configuration.startupSpeaker, c.newStartup);
    EXPECT_EQ(doubles::audioSideCalls().driverLoopStarts, c.restarts);
    EXPECT_TRUE(exists(kConfigurationFileName));
  }
}

TEST_F(SpeakersTest, EntryZeroOutsideTheListAndARegistrationAreRefused) {
  struct Case {
    int32_t index;
    uint8_t registration;
    const char* line;
  };
  // Index 0, index 3 (equal to the count of 3) and -1 are illegal. Index 1 is legal but is refused
  // while a registration runs, with a warning instead of an error.
  const Case cases[] = {
      {0, 0, "ERROR in GuiInterface::deleteSpeaker, illegal speaker"},
      {3, 0, "ERROR in GuiInterface::deleteSpeaker, illegal speaker"},
      {-1, 0, "ERROR in GuiInterface::deleteSpeaker, illegal speaker"},
      {1, 1, "WARNING in GuiInterface::deleteSpeaker, requested to delete speaker while during regisration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    setSpeakers(3);
    guiInterface.registrationInProgress = c.registration;
    guiInterface.deleteSpeaker(c.index);
    // A refusal leaves the list as it was and saves no configuration.
    EXPECT_EQ(names(), (std::vector<std::string>{"Anybody", "A", "B"}));
    EXPECT_TRUE(home.has(c.line));
    EXPECT_FALSE(exists(kConfigurationFileName));
  }
}

TEST_F(SpeakersTest, CreatingAFolderPathCreatesTheMissingParents) {
  const std::string root = home.root().string();
  // Neither the rec folder nor the calls folder exists yet; both are created.
  EXPECT_TRUE(guiInterface.myCreateDirectory((root + "\\rec\\calls").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(home.root() / "rec" / "calls"));
  // A trailing backslash on a path that already exists is accepted without logging.
  EXPECT_TRUE(guiInterface.myCreateDirectory((root + "\\rec\\calls\\").c_str()));
  EXPECT_FALSE(home.has("ERROR"));

  // An empty path fails and is logged.
  EXPECT_FALSE(guiInterface.myCreateDirectory(""));
  EXPECT_TRUE(home.has("ERROR in GuiInterface::myCreateDirectory, Unable to create directory "));
  // A file in the way: the folder under it cannot be made.
  std::ofstream(home.root() / "file") << "x";
  // A plain file sits where the folder file is needed, so sub cannot be created and its full path
  // is logged.
  EXPECT_FALSE(guiInterface.myCreateDirectory((root + "\\file\\sub").c_str()));
  EXPECT_TRUE(home.has("ERROR in GuiInterface::myCreateDirectory, Unable to create directory " + root +
                       "\\file\\sub"));
}

}  // namespace
