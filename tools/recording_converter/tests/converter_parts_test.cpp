// The converter's command-line numbers, its file names and its lock path, with their limits.
#include <gtest/gtest.h>

#include <string>

#include "tools/recording_converter/call_file_names.h"
#include "tools/recording_converter/converter_arguments.h"
#include "tools/recording_converter/lock_file.h"
#include "tools/recording_converter/mp3_encoder.h"

namespace {

TEST(ArgumentNumberTest, LeadingDecimalNumber) {
  // Blanks and tabs are skipped, reading stops at the first non-digit ("1.5" gives 1), a sign must
  // be followed directly by a digit ("- 1" gives 0), and both directions saturate.
  const std::pair<const char*, int32_t> cases[] = {
      {"8000", 8000},   {"16000", 16000}, {"  48000", 48000}, {"\t1", 1},
      {"+1", 1},        {"-8000", -8000}, {"12abc", 12},      {"1.5", 1},
      {"", 0},          {"abc", 0},       {"-", 0},           {"- 1", 0},
      {"99999999999", INT32_MAX},         {"-99999999999", INT32_MIN},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(readArgumentNumber(text), value) << '"' << text << '"';
}

TEST(ArgumentNumberTest, FlagIsOnExactlyForOne) {
  // "01" and "1x" read as 1; "4294967297" is 2^32 + 1, which saturates to INT32_MAX instead of
  // wrapping to 1, so the flag stays off.
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {" 1", true}, {"01", true}, {"1x", true}, {"0", false},
      {"2", false}, {"-1", false}, {"", false}, {"yes", false}, {"4294967297", false},
  };
  for (const auto& [text, on] : cases) EXPECT_EQ(readArgumentFlag(text), on) << '"' << text << '"';
}

TEST(CallFileNamesTest, NamesAndRateMarker) {
  CallFileNames names;
  // Blanks in the base name are kept as they stand; rate 8000 gives the marker suffix ".8".
  ASSERT_TRUE(buildCallFileNames("Anne Marie_3", 8000, &names));
  EXPECT_STREQ(names.mic, "Anne Marie_3.mic");
  EXPECT_STREQ(names.spk, "Anne Marie_3.spk");
  EXPECT_STREQ(names.marker, "Anne Marie_3.8");
  EXPECT_STREQ(names.work, "Anne Marie_3.tmp");
  EXPECT_STREQ(names.stereoWav, "Anne Marie_3.wav");
  EXPECT_STREQ(names.monoWav, "Anne Marie_3-mono.wav");
  EXPECT_STREQ(names.stereoMp3, "Anne Marie_3.mp3");
  EXPECT_STREQ(names.monoMp3, "Anne Marie_3-mono.mp3");
  // 16000, 48000 and even 0 all give the marker ".16".
  for (int32_t rate : {16000, 48000, 0}) {
    ASSERT_TRUE(buildCallFileNames("a_1", rate, &names));
    EXPECT_STREQ(names.marker, "a_1.16") << rate;
  }
}

TEST(CallFileNamesTest, LongestNameMustFit) {
  CallFileNames names;
  // "-mono.wav" is the longest suffix: 990 + 9 characters and the terminator fill 1,000 bytes.
  EXPECT_TRUE(buildCallFileNames(std::string(990, 'n').c_str(), 8000, &names));
  EXPECT_EQ(std::string(names.monoWav).size(), 999u);
  // 991 characters need 1,001 bytes for the mono WAV name and are refused.
  EXPECT_FALSE(buildCallFileNames(std::string(991, 'n').c_str(), 8000, &names));
}

TEST(LockFilePathTest, SeparatorAddedWhenMissing) {
  // An empty folder gives the bare lock name; a folder ending in a forward slash gets no
  // backslash.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\rec\\", "C:\\rec\\buildwavemp-lock"},
      {"C:\\rec", "C:\\rec\\buildwavemp-lock"},
      {"C:/rec/", "C:/rec/buildwavemp-lock"},
      {"", "buildwavemp-lock"},
  };
  for (const auto& [folder, expected] : cases) {
    char path[kLockPathBytes];
    ASSERT_TRUE(buildLockFilePath(folder, path, sizeof path)) << folder;
    EXPECT_STREQ(path, expected);
  }
}

TEST(LockFilePathTest, FolderOf239CharactersIsTheLongest) {
  char path[kLockPathBytes];
  const std::string withSeparator = std::string(238, 'f') + "\\";
  // 238 characters and a backslash plus the 16-character lock name make 255, filling 256 bytes
  // with the terminator; without the backslash, the added one gives the same length.
  EXPECT_TRUE(buildLockFilePath(withSeparator.c_str(), path, sizeof path));
  EXPECT_TRUE(buildLockFilePath(std::string(238, 'f').c_str(), path, sizeof path));
  // One character more overflows by one byte, with or without the separator.
  EXPECT_FALSE(buildLockFilePath((std::string(239, 'f') + "\\").c_str(), path, sizeof path));
  EXPECT_FALSE(buildLockFilePath(std::string(239, 'f').c_str(), path, sizeof path));
}

TEST(EncoderParametersTest, FileNamesQuotedOptionsAsTheyStand) {
  char parameters[kEncoderParameterBytes];
  ASSERT_TRUE(buildEncoderParameters("-h -m m", "Anne Marie_1.wav", "Anne Marie_1.tmp", parameters,
                                     sizeof parameters));
  // The options are copied as they stand, blanks included and unquoted.
  EXPECT_STREQ(parameters, "-h -m m \"Anne Marie_1.wav\" \"Anne Marie_1.tmp\"");
  // Options, two names of five characters and five quotes and blanks: 16 characters besides the options.
  EXPECT_TRUE(buildEncoderParameters(std::string(9983, 'o').c_str(), "c.wav", "c.tmp", parameters,
                                     sizeof parameters));
  // 9,983 + 16 = 9,999 characters fit the 10,000 bytes with the terminator; 9,984 do not.
  EXPECT_FALSE(buildEncoderParameters(std::string(9984, 'o').c_str(), "c.wav", "c.tmp", parameters,
                                      sizeof parameters));
}

}  // namespace
