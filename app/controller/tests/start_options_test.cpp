// Where the bin folder comes from, which bin folders are usable, and the command-line words.
#include <gtest/gtest.h>

#include <string>

#include "app/controller/start_options.h"

namespace {

struct SourceCase {
  const char* environment;  // null: no variable
  const char* commandLine;
  const char* expected;     // null: no bin folder
};

TEST(BinFolderSource, EnvironmentWinsThenTheTextBehindTheFirstArgument) {
  // The cases trace the order. A set variable wins, even when it is empty. Otherwise the result is
  // everything after the first "TALVENOR_BIN=", up to the end, spaces and quotes included. The
  // marker is matched case-sensitively, and without it the result is null.
  const SourceCase cases[] = {
      {"C:\\env\\bin\\", "TALVENOR_BIN=C:\\cmd\\bin\\", "C:\\env\\bin\\"},
      {"", "TALVENOR_BIN=C:\\cmd\\bin\\", ""},  // present but empty is used unchanged
      {nullptr, "hidden TALVENOR_BIN=C:\\Program Files\\T\\bin\\", "C:\\Program Files\\T\\bin\\"},
      {nullptr, "TALVENOR_BIN=C:\\a\\bin\\ hidden", "C:\\a\\bin\\ hidden"},
      {nullptr, "TALVENOR_BIN=\"C:\\q\\\" TALVENOR_BIN=x", "\"C:\\q\\\" TALVENOR_BIN=x"},
      {nullptr, "hidden", nullptr},
      {nullptr, "talvenor_bin=C:\\x\\", nullptr},
      {nullptr, "", nullptr},
  };
  for (const SourceCase& c : cases) {
    // The null check is made twice, so an absent variable is passed as nullptr while an empty one
    // is passed as a real empty buffer. Only then can the test tell the two apart.
    std::string environment = c.environment != nullptr ? c.environment : "";
    // The command line is copied into a string so that binFolderSource receives a writable char
    // pointer.
    std::string commandLine = c.commandLine;
    const char* found =
        binFolderSource(c.environment != nullptr ? environment.data() : nullptr, commandLine.data());
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr) << c.commandLine;
    } else {
      ASSERT_NE(found, nullptr) << c.commandLine;
      EXPECT_STREQ(found, c.expected) << c.commandLine;
    }
  }
}

// A folder is usable when it is not null and no longer than kLongestBinFolder. An empty folder
// counts as usable.
TEST(BinFolderSource, UsableUpToTheLongestFolderThePathsAllow) {
  EXPECT_FALSE(binFolderUsable(nullptr));
  EXPECT_TRUE(binFolderUsable(""));
  EXPECT_TRUE(binFolderUsable(std::string(kLongestBinFolder, 'a').c_str()));
  EXPECT_FALSE(binFolderUsable(std::string(kLongestBinFolder + 1, 'a').c_str()));
  // The profile builder's path is the longest derived from the folder and fits 255 characters.
  EXPECT_EQ(kLongestBinFolder + std::string("\\Talvenor_Oru_RegisterFromWav.exe").size(), 255u);
}

// The word is found as a plain substring, as the path containing "hiddenstuff" shows. Case must
// match, and a null command line gives false.
TEST(CommandLineWords, FoundAnywhereAndCaseSensitive) {
  EXPECT_TRUE(commandLineHas("emergency hidden", "emergency"));
  EXPECT_TRUE(commandLineHas("emergency hidden", "hidden"));
  EXPECT_TRUE(commandLineHas("TALVENOR_BIN=C:\\hiddenstuff\\bin\\", "hidden"));
  EXPECT_FALSE(commandLineHas("Hidden EMERGENCY", "hidden"));
  EXPECT_FALSE(commandLineHas("Hidden EMERGENCY", "emergency"));
  EXPECT_FALSE(commandLineHas(nullptr, "hidden"));
}

}  // namespace
