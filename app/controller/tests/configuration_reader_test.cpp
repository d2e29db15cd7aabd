// Reading one configuration file: the size rules, the magic numbers, the old format's conversion
// field by field, and the read failures.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/controller/old_configuration_file.h"
#include "app/controller/tests/configuration_fixture.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

const std::string kWarning = "WARNING in GuiInterface::readConfHelper, ";

class ConfigurationReaderTest : public ConfigurationFixture {};

// An old-format file: a pattern everywhere, valid magic numbers, terminated texts and a language
// in range at the places the reader takes them from.
Bytes oldFile() {
  Bytes old(kOldConfigurationFileBytes, '\0');
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>((i * 13 + 5) & 0xFF);
  const int32_t head[] = {1, 3, 20, 1, 6, 9, 12345};
  for (int i = 0; i < 7; ++i) putI32(old, 4 * i, head[i]);
  putText(old, 32, "Anybody");
  putText(old, 57868, "Old microphone");
  putText(old, 58123, "Old speakers");
  putText(old, 58378, "C:\\Old\\recordings");
  putText(old, 3118685, "C:\\encoder.exe");
  putText(old, 3118940, "-h");
  putText(old, 3119195, "");
  putI32(old, 3119452, 1);
  putI32(old, 3122456, 12345);
  return old;
}

// The conversion applied by hand, from the old format's offset table.
Bytes convertedByTable(Bytes record, const Bytes& old) {
  struct Copy {
    size_t recordOffset;
    size_t oldOffset;
    size_t size;
  };
  const Copy copies[] = {
      {0, 0, 28},        {28, 28, 1},         {29, 32, 255},        {1312, 57860, 1},
      {1320, 57868, 255}, {1575, 58123, 255}, {1830, 58378, 255},  {2085, 58633, 9},
      {2094, 3118684, 1}, {2095, 3118685, 255}, {2350, 3118940, 255}, {2605, 3119195, 255},
      {2860, 3119452, 4}, {2864, 3119456, 1000}, {3864, 3120456, 1000}, {4864, 3121456, 1000},
      {5864, 3122456, 4}, {5868, 3122460, 6},
  };
  for (const Copy& c : copies) record.replace(c.recordOffset, c.size, old.substr(c.oldOffset, c.size));
  putI32(record, 1304, -1);
  putI32(record, 1308, 0);
  putI32(record, 1316, 1);
  return record;
}

TEST_F(ConfigurationReaderTest, SizeRulesAndMagicNumbers) {
  const Bytes valid = validFile();
  Bytes secondMagicWrong = valid;
  putI32(secondMagicWrong, 5864, 12346);
  Bytes firstMagicWrong = valid;
  putI32(firstMagicWrong, 24, 54321);
  Bytes oldSecondMagicWrong = oldFile();
  putI32(oldSecondMagicWrong, 3122456, 0);

  // The record as an earlier read left it: valid, but with an older program version.
  ConfigurationImage inMemory;
  loadBytes(inMemory, valid);
  inMemory.programVersion = {1, 7, 40};
  ConfigurationImage highByteSet = inMemory;
  imageBytes(highByteSet)[27] = 0x01;
  ConfigurationImage noSecondMagic = inMemory;
  noSecondMagic.secondMagicNumber = 0;

  struct Case {
    std::string name;
    Bytes file;
    ConfigurationImage before;
    bool accepted;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"empty", "", inMemory, false, {kWarning + "Unable to read configuration - 0"}},
      {"26 bytes", valid.substr(0, 26), inMemory, false, {kWarning + "Unable to read configuration - 0"}},
      {"27 bytes, both magic numbers in memory", valid.substr(0, 27), inMemory, true, {}},
      {"27 bytes, last magic byte from memory", valid.substr(0, 27), highByteSet, false,
       {kWarning + "invalid magic number"}},
      {"27 bytes, no second magic number in memory", valid.substr(0, 27), noSecondMagic, false,
       {kWarning + "invalid magic number - 1"}},
      {"5,883 bytes", valid.substr(0, 5883), inMemory, true, {}},
      {"5,884 bytes", valid, inMemory, true, {}},
      {"second magic number wrong", secondMagicWrong, inMemory, false,
       {kWarning + "invalid magic number - 1"}},
      {"first magic number wrong", firstMagicWrong, inMemory, false, {kWarning + "invalid magic number"}},
      {"5,885 bytes", valid + "x", inMemory, false,
       {kWarning + "Unable to read configuration - 1 5885 > 5884"}},
      {"one byte short of the old format", oldFile().substr(1), inMemory, false,
       {kWarning + "Unable to read configuration - 1 3122467 > 5884"}},
      {"one byte over the old format", oldFile() + "x", inMemory, false,
       {kWarning + "Unable to read configuration - 1 3122469 > 5884"}},
      {"old format", oldFile(), inMemory, true, {}},
      {"old format, second magic number wrong", oldSecondMagicWrong, inMemory, false,
       {kWarning + "invalid magic number - 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.path() / "log" / "errLog");
    ConfigurationImage image = c.before;
    EXPECT_EQ(readBytes(c.file, image), c.accepted);
    EXPECT_EQ(logLines(), c.log);
    // A file of 27 to 5,884 bytes lies over the start of the record, the rest keeping its
    // content; a file of another length other than the old format's leaves the record alone.
    const size_t size = c.file.size();
    if (size >= 27 && size <= static_cast<size_t>(kConfigurationImageBytes)) {
      EXPECT_EQ(bytesOf(image), c.file + bytesOf(c.before).substr(size));
    } else if (size != static_cast<size_t>(kOldConfigurationFileBytes)) {
      EXPECT_EQ(bytesOf(image), bytesOf(c.before));
    }
  }
}

TEST_F(ConfigurationReaderTest, OldFormatIsConvertedFieldByField) {
  const Bytes old = oldFile();
  ConfigurationImage image;
  loadBytes(image, validFile());
  const Bytes before = bytesOf(image);
  ASSERT_TRUE(readBytes(old, image));
  EXPECT_EQ(bytesOf(image), convertedByTable(before, old));
  EXPECT_EQ(image.speakerCount, 1);
  EXPECT_EQ(image.startupSpeaker, -1);
  EXPECT_EQ(image.lastSpeaker, 0);
  EXPECT_EQ(configurationText(image.speakerNames[1]), "Alice") << "entries 1 to 4 stay";
  EXPECT_EQ(image.noiseReductionAggressiveness, 2) << "aggressiveness stays";
  EXPECT_EQ(image.echoCancellationAggressiveness, 0);
  EXPECT_EQ(versionNumber(image.formatVersion), 1003020);
  EXPECT_EQ(configurationText(image.recordingsFolder), "C:\\Old\\recordings");
  EXPECT_TRUE(logLines().empty());
}

// Texts of exactly the longest legal length (254 characters and the terminator) are read as they
// stand, without a warning, and the record keeps every byte of the file.
TEST_F(ConfigurationReaderTest, TextsOfTheLongestLegalLengthStayWhole) {
  Bytes file = validFile();
  putText(file, 1320, std::string(254, 'M'));
  putText(file, 29 + 4 * 255, std::string(254, 'S'));
  ConfigurationImage image{};
  ASSERT_TRUE(readBytes(file, image));
  EXPECT_EQ(configurationText(image.audioInDevice), std::string(254, 'M'));
  EXPECT_EQ(configurationText(image.speakerNames[4]), std::string(254, 'S'));
  EXPECT_TRUE(logLines().empty());
  EXPECT_EQ(bytesOf(image), file);
}

TEST_F(ConfigurationReaderTest, InstallerReadsWithoutLog) {
  ConfigurationImage image{};
  EXPECT_FALSE(readBytes(validFile() + "x", image, ConfigurationLogging::Silent));
  Bytes outOfRange = validFile();
  putI32(outOfRange, 2860, 9);
  EXPECT_TRUE(readBytes(outOfRange, image, ConfigurationLogging::Silent));
  EXPECT_EQ(image.currentLanguage, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "log" / "errLog"));
}

#ifndef _WIN32
// A stream whose length can be measured but which cannot be read again from its start: a pipe.
// The writer thread feeds it, since a pipe holds far less than the old format.
bool readThroughPipe(const Bytes& content, ConfigurationImage& image) {
  int ends[2];
  if (pipe(ends) != 0) return false;
  std::thread feeder([&] {
    size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = write(ends[1], content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(ends[1]);
  });
  std::FILE* file = fdopen(ends[0], "rb");
  const bool accepted = readConfHelper(file, image, ConfigurationLogging::ErrorLog);
  feeder.join();
  std::fclose(file);
  return accepted;
}

TEST_F(ConfigurationReaderTest, BlockThatCannotBeReadAgain) {
  ConfigurationImage image = filledImage(0x11);
  const Bytes before = bytesOf(image);
  EXPECT_FALSE(readThroughPipe(validFile(), image));
  EXPECT_FALSE(readThroughPipe(oldFile(), image));
  EXPECT_EQ(logLines(), (std::vector<std::string>{kWarning + "Unable to read configuration - 2",
                                                  kWarning + "Unable to read configuration - 3"}));
  EXPECT_EQ(bytesOf(image), before);
}
#endif

}  // namespace
