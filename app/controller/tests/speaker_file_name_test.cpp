// Stored speaker names that may go into paths and command lines, and those that may not.
#include <gtest/gtest.h>

#include <string>

#include "app/controller/speaker_file_name.h"

namespace {

TEST(SpeakerFileName, PlainNamesAreSafe) {
  for (const char* name : {"Alice", "Bob Smith", "x", "con1", "COM0", "LPT", "Zo\xe9", "a.b"}) {
    // "J.R." ends in a dot and is refused below; the rest are plain.
    EXPECT_TRUE(isSafeSpeakerFileName(name, 20)) << name;
  }
}

TEST(SpeakerFileName, UnsafeNamesAreRefused) {
  const char* const unsafe[] = {
      "",          "..",        "a..b",     "..\\bin",  "a\\b",   "a/b",    "C:x",
      "a\"b",      "a*",        "a?",       "a<b",      "a>b",    "a|b",    "tab\there",
      "bell\a",    "CON",       "con",      "Nul.txt",  "COM1",   "lpt9.wav", "AUX ",
      "trailing ", "trailing.",
  };
  for (const char* name : unsafe) EXPECT_FALSE(isSafeSpeakerFileName(name, 20)) << name;
}

TEST(SpeakerFileName, TheRecordingPathMustFitTheBuffers) {
  // bin folder + "..\\audio\\" (9) + name + ".wav" (4) <= 255
  const size_t binLength = 100;
  const std::string longest(255 - binLength - 9 - 4, 'n');
  EXPECT_TRUE(isSafeSpeakerFileName(longest.c_str(), binLength));
  EXPECT_FALSE(isSafeSpeakerFileName((longest + "n").c_str(), binLength));
}

}  // namespace
