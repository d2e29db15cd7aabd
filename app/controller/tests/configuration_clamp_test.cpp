// Values that would index outside their lists are brought into range in memory, each with a
// WARNING; other odd values stay as stored. A valid file stays byte-identical through a read and
// a write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/controller/tests/configuration_fixture.h"

namespace {

const std::string kWarning = "WARNING in GuiInterface::readConfHelper, ";

class ConfigurationClampTest : public ConfigurationFixture {};

TEST_F(ConfigurationClampTest, ValidFileStaysByteIdentical) {
  const Bytes valid = validFile();
  ConfigurationImage image = filledImage(0xEE);
  ASSERT_TRUE(readBytes(valid, image));
  EXPECT_EQ(bytesOf(image), valid);
  ASSERT_TRUE(writeConf(image, binFolder().c_str(), ConfigurationLogging::ErrorLog));
  EXPECT_EQ(binFile(kConfigurationFileName), valid);
  EXPECT_TRUE(logLines().empty());
}

TEST_F(ConfigurationClampTest, FieldsOutOfRange) {
  // Offsets: 1304 start-up speaker, 1308 last speaker, 1316 speaker count, 2860 language,
  // 5876 and 5880 the aggressiveness fields. The valid file holds 1, 2, 3, 4, 2 and 0.
  struct Case {
    std::string name;
    std::vector<std::pair<size_t, int32_t>> stored;
    std::vector<std::pair<size_t, int32_t>> expected;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"language 5", {{2860, 5}}, {{2860, 0}}, {kWarning + "invalid language 5 - using 0"}},
      {"language -1", {{2860, -1}}, {{2860, 0}}, {kWarning + "invalid language -1 - using 0"}},
      {"five speakers", {{1316, 5}, {1308, 4}, {1304, 4}}, {{1316, 5}, {1308, 4}, {1304, 4}}, {}},
      {"six speakers", {{1316, 6}}, {{1316, 1}}, {kWarning + "invalid speaker count 6 - using 1"}},
      {"no speakers", {{1316, 0}, {1308, 0}, {1304, -1}}, {{1316, 1}, {1308, 0}, {1304, -1}},
       {kWarning + "invalid speaker count 0 - using 1"}},
      // Inside the list's slots but past the count: kept, the speaker selection refuses them.
      {"speakers past the count", {{1316, 2}, {1308, 4}, {1304, 4}}, {}, {}},
      {"last speaker past the slots", {{1308, 5}}, {{1308, 0}}, {kWarning + "invalid last speaker 5 - using 0"}},
      {"last speaker negative", {{1308, -1}}, {{1308, 0}}, {kWarning + "invalid last speaker -1 - using 0"}},
      {"start-up speaker past the slots", {{1304, 5}}, {{1304, -1}},
       {kWarning + "invalid start-up speaker 5 - using -1"}},
      {"start-up speaker -2", {{1304, -2}}, {{1304, -1}}, {kWarning + "invalid start-up speaker -2 - using -1"}},
      {"start-up speaker follows the last one", {{1304, -1}}, {{1304, -1}}, {}},
      // The audio side and the Options dialog map an aggressiveness outside 0..2 themselves.
      {"aggressiveness 3 and -1", {{5876, 3}, {5880, -1}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.path() / "log" / "errLog");
    Bytes file = validFile();
    for (const auto& [offset, value] : c.stored) putI32(file, offset, value);
    ConfigurationImage image{};
    ASSERT_TRUE(readBytes(file, image));
    Bytes expected = file;
    for (const auto& [offset, value] : c.expected) putI32(expected, offset, value);
    EXPECT_EQ(bytesOf(image), expected);
    EXPECT_EQ(logLines(), c.log);
  }
}

// A text without a terminator is cut to 254 characters in memory and in the file written next;
// every other byte stays.
TEST_F(ConfigurationClampTest, TextWithoutTerminator) {
  Bytes file = validFile();
  file.replace(1320, 255, std::string(255, 'M'));
  file.replace(29 + 4 * 255, 255, std::string(255, 'S'));
  ConfigurationImage image{};
  ASSERT_TRUE(readBytes(file, image));
  EXPECT_EQ(configurationText(image.audioInDevice), std::string(254, 'M'));
  EXPECT_EQ(configurationText(image.speakerNames[4]), std::string(254, 'S'));
  EXPECT_EQ(logLines(), std::vector<std::string>{kWarning + "2 texts without terminator - cut to 254 characters"});

  Bytes expected = file;
  expected[1320 + 254] = '\0';
  expected[29 + 4 * 255 + 254] = '\0';
  EXPECT_EQ(bytesOf(image), expected);
  ASSERT_TRUE(writeConf(image, binFolder().c_str(), ConfigurationLogging::ErrorLog));
  EXPECT_EQ(binFile(kConfigurationFileName), expected);
}

// Texts overrun in memory after the read still reach the file terminated.
TEST_F(ConfigurationClampTest, WriterTerminatesTexts) {
  ConfigurationImage image;
  loadBytes(image, validFile());
  std::memset(image.mp3MonoArguments, 'a', sizeof image.mp3MonoArguments);
  ASSERT_TRUE(writeConf(image, binFolder().c_str(), ConfigurationLogging::ErrorLog));
  Bytes expected = bytesOf(image);
  expected[2605 + 254] = '\0';
  EXPECT_EQ(binFile(kConfigurationFileName), expected);
  EXPECT_EQ(image.mp3MonoArguments[254], 'a') << "the record itself is not changed by the write";
}

}  // namespace
