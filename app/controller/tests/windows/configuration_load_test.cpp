// Start-up reading of the configuration: which of the three files is used and what is left on
// disk, the program version raised, and the layout upgrades with the profile builder's runs.
#include <cstdlib>
#include <sstream>

#include "controller_fixture.h"

namespace {

namespace fs = std::filesystem;

// This writes the layout version as three int32 values at offsets 0, 4 and 8, and the program
// version at 12, 16 and 20. It returns the changed copy.
Bytes withVersions(Bytes bytes, VersionParts layout, VersionParts program) {
  putI32(bytes, 0, layout.a);
  putI32(bytes, 4, layout.b);
  putI32(bytes, 8, layout.c);
  putI32(bytes, 12, program.a);
  putI32(bytes, 16, program.b);
  putI32(bytes, 20, program.c);
  return bytes;
}

// These ten bytes are refused as a configuration wherever they are stored.
const Bytes kUnusable(10, 'x');

class ConfigurationLoadTest : public ControllerTest {};

TEST_F(ConfigurationLoadTest, TheFirstUsableFileIsReadAndACompanionBecomesTheMainFile) {
  struct Case {
    const char* what;
    bool main, mainValid, newFile, oldFile;
    bool mainAfter, newAfter, oldAfter;
    const char* oldHolds;  // "unusable", "valid" or "" when no old file is expected
  };
  // Each case follows from the first usable file. With a usable main file, all three are left in
  // place. With an unusable main and a usable new file, the new file becomes the main file and the
  // unusable one is kept as the old file. With only an old file, that file becomes the main file.
  const Case cases[] = {
      {"main valid", true, true, true, true, true, true, true, "valid"},
      {"main unusable, new valid", true, false, true, false, true, false, true, "unusable"},
      {"only old valid", false, false, false, true, true, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All three files are removed before each case so that no case inherits files from the one
    // before.
    for (const char* name : {kConfigurationFileName, kNewConfigurationFileName, kOldConfigurationFileName}) {
      fs::remove(bin(name));
    }
    freshGuiInterface();
    const Bytes valid = validFile();
    if (c.main) writeBytes(kConfigurationFileName, c.mainValid ? valid : kUnusable);
    if (c.newFile) writeBytes(kNewConfigurationFileName, valid);
    if (c.oldFile) writeBytes(kOldConfigurationFileName, valid);

    ASSERT_TRUE(guiInterface.readConfWithUpgrade());
    EXPECT_EQ(bytesOf(guiInterface.configuration), valid);
    EXPECT_EQ(exists(kConfigurationFileName), c.mainAfter);
    EXPECT_EQ(exists(kNewConfigurationFileName), c.newAfter);
    EXPECT_EQ(exists(kOldConfigurationFileName), c.oldAfter);
    if (c.mainAfter) {
      EXPECT_EQ(fileBytes(kConfigurationFileName), valid);
    }
    // The old file's contents are checked only for the unusable case.
    if (std::string(c.oldHolds) == "unusable") {
      EXPECT_EQ(fileBytes(kOldConfigurationFileName), kUnusable);
    }
  }
}

TEST_F(ConfigurationLoadTest, NoUsableFileGivesFalseAndWritesNothing) {
  writeBytes(kConfigurationFileName, kUnusable);
  // The 6000-byte new file is refused too. The main file is left as it was, and no old file is
  // made.
  writeBytes(kNewConfigurationFileName, Bytes(6000, 'y'));
  EXPECT_FALSE(guiInterface.readConfWithUpgrade());
  EXPECT_EQ(fileBytes(kConfigurationFileName), kUnusable);
  EXPECT_FALSE(exists(kOldConfigurationFileName));
}

TEST_F(ConfigurationLoadTest, AnOlderProgramVersionIsRaisedInTheRecordOnly) {
  // An older program version, 1.7.40, is raised in memory. The stored bytes stay unchanged,
  // because the file is not rewritten for this.
  const Bytes stored = withVersions(validFile(), kLayoutVersion, {1, 7, 40});
  writeBytes(kConfigurationFileName, stored);
  ASSERT_TRUE(guiInterface.readConfWithUpgrade());
  EXPECT_EQ(versionNumber(guiInterface.configuration.programVersion), versionNumber(kProgramVersion));
  EXPECT_EQ(fileBytes(kConfigurationFileName), stored);
}

class UpgradeTest : public ControllerTest {
 protected:
  // This copies the executable named by PROFILE_BUILDER_STANDIN into bin under the builder's file
  // name. The environment variable tells it which log to append to, and TearDown clears the
  // variable so later tests do not inherit it.
  void SetUp() override {
    ControllerTest::SetUp();
    fs::copy_file(PROFILE_BUILDER_STANDIN, bin("Talvenor_Oru_RegisterFromWav.exe"));
    builderLog = (home.root() / "builder.log").string();
    SetEnvironmentVariableA("TALVENOR_TEST_BUILDER_LOG", builderLog.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableA("TALVENOR_TEST_BUILDER_LOG", nullptr);
    ControllerTest::TearDown();
  }

  struct BuilderRun {
    std::string recording, profile;
    unsigned long tick;
  };
  // Each log line reads "recording|profile|tick" and is split at its first two bars. For example,
  // "a.wav|a|1000" gives {"a.wav", "a", 1000}.
  std::vector<BuilderRun> builderRuns() const {
    std::vector<BuilderRun> runs;
    std::istringstream in(readFile(builderLog));
    for (std::string line; std::getline(in, line);) {
      const size_t first = line.find('|');
      const size_t second = line.find('|', first + 1);
      runs.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                      std::strtoul(line.c_str() + second + 1, nullptr, 10)});
    }
    return runs;
  }
  std::string audioPath(const std::string& name) const {
    // The audio folder sits beside bin and is reached through "..\\audio\\".
    return std::string(homeDirectory) + "..\\audio\\" + name;
  }

  std::string builderLog;
};

TEST_F(UpgradeTest, FromLayout7TheBuilderRebuildsEachRegisteredSpeakerInOrder) {
  writeBytes(kConfigurationFileName, withVersions(validFile(), {1, 3, 7}, kProgramVersion));
  ASSERT_TRUE(guiInterface.readConfWithUpgrade());

  const std::vector<BuilderRun> runs = builderRuns();
  // Three entries give two runs, Alice and then Bob. Entry 0 gets no builder run.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].recording, audioPath("Alice.wav"));
  EXPECT_EQ(runs[0].profile, audioPath("Alice"));
  EXPECT_EQ(runs[1].recording, audioPath("Bob.wav"));
  EXPECT_EQ(runs[1].profile, audioPath("Bob"));
  EXPECT_GE(runs[1].tick - runs[0].tick, 500u);  // the pause after each builder run

  const Bytes written = fileBytes(kConfigurationFileName);
  ASSERT_EQ(written.size(), static_cast<size_t>(kConfigurationImageBytes));
  EXPECT_EQ(getI32(written, 8), 34);
  EXPECT_EQ(getI32(written, 1316), 3);
}

TEST_F(UpgradeTest, EachLayoutRunsItsOwnAndTheLaterSteps) {
  struct Case {
    int32_t layout;
    bool rebuilt;
    uint8_t noiseReduction;  // stored 0; the 1.3.5 step switches it on
    int32_t noiseStrength;   // stored 0; the 1.3.11 step sets both from the legacy flags
    int32_t echoStrength;
  };
  // Stored: legacy noise flag 0, legacy echo flag 1. The 1.3.5 step sets the noise flag, the
  // 1.3.6 step clears the echo flag, so only a chain from 1.3.11 on sees the echo flag set.
  const Case cases[] = {
      {5, true, 1, 2, 1},
      {11, true, 0, 1, 2},
      {12, true, 0, 0, 0},
      {4, false, 0, 0, 0},  // below 1.3.5: no step, only the new layout number
  };
  // A removed log and a fresh controller make each case's run count its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    fs::remove(builderLog);
    freshGuiInterface();
    Bytes stored = withVersions(validFile(), {1, 3, c.layout}, kProgramVersion);
    // Every case starts from the same stored bytes, one set to 1 and the rest to 0. Any difference
    // in the results therefore comes only from which steps run.
    stored[5870] = 0;
    stored[5872] = 0;
    stored[5873] = 1;
    putI32(stored, 5876, 0);
    putI32(stored, 5880, 0);
    writeBytes(kConfigurationFileName, stored);

    ASSERT_TRUE(guiInterface.readConfWithUpgrade());
    const ConfigurationImage& image = guiInterface.configuration;
    EXPECT_EQ(versionNumber(image.formatVersion), versionNumber(kLayoutVersion));
    EXPECT_EQ(getI32(fileBytes(kConfigurationFileName), 8), 34);
    // The builder runs for layouts 5, 11 and 12, but not for layout 4.
    EXPECT_EQ(builderRuns().size(), c.rebuilt ? 2u : 0u);
    EXPECT_EQ(image.noiseReduction, c.noiseReduction);
    EXPECT_EQ(image.noiseReductionAggressiveness, c.noiseStrength);
    EXPECT_EQ(image.echoCancellationAggressiveness, c.echoStrength);
  }
}

TEST_F(UpgradeTest, UnsafeNamesAreSkippedAndAMissingBuilderEmptiesTheList) {
  Bytes stored = withVersions(validFile(), {1, 3, 20}, kProgramVersion);
  // Names start at offset 29, 255 bytes per entry, so these writes land in entries 1 and 3. Entry
  // 1 gets a name that climbs out of the audio folder.
  putText(stored, 29 + 255 * 1, "..\\..\\bin\\x");
  putText(stored, 29 + 255 * 3, "Carol");
  // The count is raised to 4 so that entry 3, Carol, is in the list.
  putI32(stored, 1316, 4);
  writeBytes(kConfigurationFileName, stored);
  ASSERT_TRUE(guiInterface.readConfWithUpgrade());
  const std::vector<BuilderRun> runs = builderRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].profile, audioPath("Bob"));
  EXPECT_EQ(runs[1].profile, audioPath("Carol"));
  EXPECT_TRUE(home.has(
      "ERROR in GuiInterface::upgradeRegistrationFiles, speaker 1 has a name unfit for a file name - profile not rebuilt"));
  // The skipped entry stays in the list, and only its rebuild is left out.
  EXPECT_EQ(guiInterface.configuration.speakerCount, 4);

  // Without the builder the launch fails. No run is logged, and the stored count drops to 1.
  fs::remove(bin("Talvenor_Oru_RegisterFromWav.exe"));
  fs::remove(builderLog);
  writeBytes(kConfigurationFileName, withVersions(validFile(), {1, 3, 20}, kProgramVersion));
  freshGuiInterface();
  ASSERT_TRUE(guiInterface.readConfWithUpgrade());
  EXPECT_TRUE(builderRuns().empty());
  EXPECT_TRUE(home.has(
      "ERROR in GuiInterface::upgradeRegistrationFiles, error calling shell execute - must initialize the speakers"));
  EXPECT_EQ(getI32(fileBytes(kConfigurationFileName), 1316), 1);
}

}  // namespace
