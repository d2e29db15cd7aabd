// The defaults of a new configuration, byte for byte, and the default recordings folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/controller/configuration_defaults.h"
#include "app/controller/tests/configuration_fixture.h"

namespace {

// Ends in "bin\\", so the four characters give way to "recordings": "C:\\Program
// Files\\Talvenor\\recordings", with no log line.
const char kBin[] = "C:\\Program Files\\Talvenor\\bin\\";

// The defaults laid over base, written from the field table by offset.
Bytes expectedDefaults(Bytes bytes, const std::string& capture, const std::string& playback) {
  // Each value goes in as four little-endian bytes: 0 to 8 hold the layout version 1.3.34, 12 to
  // 20 the program version 1.7.47, and 24 the first magic number.
  putI32(bytes, 0, 1);
  putI32(bytes, 4, 3);
  putI32(bytes, 8, 34);
  putI32(bytes, 12, 1);
  putI32(bytes, 16, 7);
  putI32(bytes, 20, 47);
  putI32(bytes, 24, 12345);
  bytes[28] = 1;
  // Only slot 0 of the five 255-byte name slots gets a name, so slots 1 to 4 from byte 284 keep
  // base's bytes.
  putText(bytes, 29, "Anybody");
  // Start-up speaker -1, last speaker 0 and a count of 1; bytes 1313 to 1315 are not written.
  putI32(bytes, 1304, -1);
  putI32(bytes, 1308, 0);
  bytes[1312] = 1;
  putI32(bytes, 1316, 1);
  putText(bytes, 1320, capture);
  putText(bytes, 1575, playback);
  putText(bytes, 1830, "C:\\Program Files\\Talvenor\\recordings");
  const char flags[] = {1, 1, 1, 0, 1, 1, 0, 0, 0, 0};  // 2085 to 2094
  bytes.replace(2085, sizeof flags, flags, sizeof flags);
  // An empty text writes only its terminator, so the rest of each field keeps base's content.
  putText(bytes, 2095, "");
  putText(bytes, 2350, "");
  putText(bytes, 2605, "");
  putI32(bytes, 2860, 0);
  // The second magic number; the reader refuses a file whose value here differs.
  putI32(bytes, 5864, 12345);
  const char switches[] = {1, 0, 1, 1};  // 5868 to 5871
  bytes.replace(5868, sizeof switches, switches, sizeof switches);
  putI32(bytes, 5876, 1);
  putI32(bytes, 5880, 1);
  return bytes;
}

class ConfigurationDefaultsTest : public ConfigurationFixture {};

TEST_F(ConfigurationDefaultsTest, FreshRecordByteForByte) {
  ConfigurationImage image{};
  initConfiguration(image, {kBin, "Anybody", "Microphone (USB)", "Speakers (USB)"});
  // On a zeroed base, every byte without a default must stay zero.
  EXPECT_EQ(bytesOf(image),
            expectedDefaults(Bytes(kConfigurationImageBytes, '\0'), "Microphone (USB)", "Speakers (USB)"));
  EXPECT_TRUE(logLines().empty());
}

// After a failed read the record holds whatever the file left; the defaults overwrite only the
// fields that have one, and text fields only up to their terminator.
TEST_F(ConfigurationDefaultsTest, BytesWithoutDefaultKeepTheirContent) {
  ConfigurationImage image = filledImage(0x5A);
  const Bytes before = bytesOf(image);
  // Null device names become empty texts.
  initConfiguration(image, {kBin, "Anybody", nullptr, nullptr});
  const Bytes after = bytesOf(image);
  EXPECT_EQ(after, expectedDefaults(before, "", ""));
  EXPECT_EQ(after.substr(29 + 255, 4 * 255), before.substr(29 + 255, 4 * 255)) << "speakers 1 to 4";
  EXPECT_EQ(after.substr(1313, 3), "\x5A\x5A\x5A");
  EXPECT_EQ(after.substr(2864, 3000), before.substr(2864, 3000)) << "reserved";
  EXPECT_EQ(after.substr(5872, 4), "\x5A\x5A\x5A\x5A") << "legacy strengths and padding";
}

TEST_F(ConfigurationDefaultsTest, RecordingsFolderBesideTheBinFolder) {
  const std::string notValid = "ERROR in GuiInterface::initConfiguration, The environment variable TALVENOR_BIN ";
  const std::string tooLong = "ERROR in GuiInterface::initConfiguration, The recordings folder beside ";
  const std::string fits(244, 'f');  // 244 kept characters and "recordings" fill the field exactly
  struct Case {
    std::string bin;
    std::string folder;
    std::vector<std::string> log;
  };
  // A folder not ending in "bin\\" is logged but still used: with at least four characters the
  // last four are dropped ("D:\\Apps\\" gives "D:\\Arecordings"), while "C:\\" and "" keep all of
  // them.
  const std::vector<Case> cases = {
      {kBin, "C:\\Program Files\\Talvenor\\recordings", {}},
      {"D:\\Apps\\", "D:\\Arecordings", {notValid + "D:\\Apps\\ is not valid"}},
      {"bin\\", "recordings", {}},
      {"C:\\Talvenor\\bin", "C:\\Talvenorrecordings", {notValid + "C:\\Talvenor\\bin is not valid"}},
      {"C:\\", "C:\\recordings", {notValid + "C:\\ is not valid"}},
      {"", "recordings", {notValid + " is not valid"}},
      {fits + "bin\\", fits + "recordings", {}},
      {fits + "xbin\\", "", {tooLong + fits + "xbin\\ is too long"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bin);
    // Each case starts without an error log, so logLines holds only that case's lines.
    std::filesystem::remove(dir.path() / "log" / "errLog");
    // The 0x5A fill shows that a too-long result empties the field instead of leaving old bytes.
    ConfigurationImage image = filledImage(0x5A);
    setDefaultRecordingsFolder(image, c.bin.c_str());
    EXPECT_EQ(configurationText(image.recordingsFolder), c.folder);
    EXPECT_EQ(logLines(), c.log);
  }
}

TEST(ConfigurationVersionTest, NumbersAreComputedIn32Bits) {
  // The parts combine as a × 1,000,000 + b × 1,000 + c: 1.3.34 gives 1,000,000 + 3,000 + 34.
  EXPECT_EQ(versionNumber(kLayoutVersion), 1003034);
  EXPECT_EQ(versionNumber(kProgramVersion), 1007047);
  EXPECT_EQ(versionNumber({0, 0, -5}), -5);
  // 2148 * 1,000,000 passes 2^31 and wraps, as the stored program's signed arithmetic did.
  EXPECT_EQ(versionNumber({2148, 0, 0}), static_cast<int32_t>(2148000000u));
  // With every part at the int32 maximum, only the low 32 bits of 2147483647 × 1,001,001 remain.
  EXPECT_EQ(versionNumber({2147483647, 2147483647, 2147483647}),
            static_cast<int32_t>(static_cast<uint32_t>(2147483647LL * 1001001)));
}

TEST(ConfigurationTextTest, AccessorStopsAtTheFieldEnd) {
  ConfigurationImage image = filledImage('x');
  // No byte is a terminator, yet the accessor returns 254 characters, the most a 255-byte field
  // holds.
  EXPECT_EQ(configurationText(image.audioInDevice), std::string(254, 'x'));
  setConfigurationText(image.audioInDevice, std::string(300, 'y'));
  // 300 characters are cut to 254, with the terminator at index 254.
  EXPECT_EQ(configurationText(image.audioInDevice), std::string(254, 'y'));
  EXPECT_EQ(image.audioInDevice[254], '\0');
  setConfigurationText(image.audioInDevice, "Mic");
  EXPECT_EQ(configurationText(image.audioInDevice), "Mic");
  EXPECT_EQ(image.audioInDevice[4], 'y') << "bytes after the terminator are not touched";
}

}  // namespace
