// The converter's command line as the converter splits it again, and the names the scanner
// derives from the recordings folder and a marker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/audio/recording_handoff.h"

#ifdef _WIN32
#include "app/audio/tests/command_line_words.h"
#endif

namespace {

// The Windows rules for splitting a parameter string: 2n backslashes before a quote give n and
// the quote opens or closes; 2n+1 give n and a literal quote; other backslashes stand.
std::vector<std::string> splitLikeWindows(const std::string& line) {
  std::vector<std::string> arguments;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    std::string argument;
    bool quoted = false;
    for (; i < line.size() && (quoted || line[i] != ' '); ++i) {
      // Counts the backslashes before the next character; what that character is decides whether
      // they are halved or kept as they are.
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        argument.append(backslashes / 2, '\\');
        // Example: three backslashes and a quote give one backslash and a literal quote; two and a
        // quote give one backslash and open or close the quoted part.
        if (backslashes % 2 == 1) {
          argument += '"';
        } else {
          // The quote is consumed here, so a bare pair of quotes adds nothing; the argument is
          // still pushed, which is how an empty value such as an empty mono text comes back as "".
          quoted = !quoted;
        }
      } else {
        argument.append(backslashes, '\\');
        // Backslashes at the very end of the line are kept whole.
        if (i == line.size()) break;
        // The break leaves i on the space, so the skip at the top of the outer loop consumes it.
        if (!quoted && line[i] == ' ') break;
        argument += line[i];
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

#ifdef _WIN32
// The system's own split of the same line, behind a program name, for the oracle above.
std::vector<std::string> splitBySystem(const std::string& line) {
  return argumentsOf("converter.exe " + line);
}
#endif

// The field is zero-filled, then at most kTextBytes bytes are copied, so a text of kTextBytes or
// more fills it with no terminator and a longer one is cut.
void setText(char (&field)[kTextBytes], const std::string& text) {
  std::memset(field, 0, kTextBytes);
  std::memcpy(field, text.data(), std::min(text.size(), static_cast<size_t>(kTextBytes)));
}

ConfigurationImage configurationWith(const std::string& encoder, const std::string& stereo,
                                     const std::string& mono) {
  ConfigurationImage configuration{};
  setText(configuration.mp3EncoderPath, encoder);
  setText(configuration.mp3StereoArguments, stereo);
  setText(configuration.mp3MonoArguments, mono);
  configuration.wavStereo = 7;  // any non-zero value is 1
  // In the built line the flags follow the rate as wavStereo, mp3Stereo, mp3Mono, with wavMono
  // last, so these values read "1 0 1" and then "0".
  configuration.mp3Stereo = 0;
  configuration.mp3Mono = 1;
  configuration.wavMono = 0;
  return configuration;
}

TEST(RecordingHandoff, OrdinaryValuesGiveTheLongStandingLineByteForByte) {
  const ConfigurationImage configuration = configurationWith("C:\\Tools\\enc.exe", "-b 128", "-b 64 -m m");
  // The folder's trailing backslash stands before its closing quote, so it is doubled: the pair
  // before the quote splits back to one backslash and the quote closes.
  EXPECT_EQ(buildWaveMpArguments("C:\\Calls\\", {"Alice_3", 8000}, configuration),
            "\"C:\\Calls\\\\\" \"Alice_3\" 8000 1 0 1 \"C:\\Tools\\enc.exe\" \"-b 128\" \"-b 64 -m m\" 0");
}

TEST(RecordingHandoff, TheConverterGetsBackEveryValueWhateverItHolds) {
  struct Case {
    std::string folder, base, encoder, stereo, mono;
  };
  // The cases put quotes inside values, spaces, trailing and doubled backslashes, a value that is
  // all quotes and digits, and an empty text, all of which must come back unchanged as single
  // arguments.
  const Case cases[] = {
      {"C:\\Calls\\", "Alice_3", "C:\\enc.exe", "-b 128", ""},
      {"C:\\My \"Calls\"\\", "Bo\"b_1", "C:\\a b\\enc.exe\\", "--tt \"x\" 2", "-m m \\\"q\\"},
      {"D:\\\\", "x.8_2", "\\\\server\\share\\enc.exe", "\" 1 1 1 \"", "tail\\\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stereo);
    const std::string line =
        buildWaveMpArguments(c.folder, {c.base, 16000}, configurationWith(c.encoder, c.stereo, c.mono));
    const std::vector<std::string> expected = {c.folder, c.base, "16000", "1", "0", "1",
                                               c.encoder, c.stereo, c.mono, "0"};
    EXPECT_EQ(splitLikeWindows(line), expected) << line;
#ifdef _WIN32
    EXPECT_EQ(splitBySystem(line), expected) << line;
#endif
  }
}

TEST(RecordingHandoff, ConfigurationTextsAreReadOnlyUpToTheirFieldsEnd) {
  ConfigurationImage configuration = configurationWith("", "", "");
  std::memset(configuration.mp3EncoderPath, 'e', kTextBytes);  // no terminator in the field
  const std::vector<std::string> arguments =
      splitLikeWindows(buildWaveMpArguments("C:\\", {"a_1", 8000}, configuration));
  // The result must still be ten arguments, so the full encoder field does not run on into the
  // next field.
  ASSERT_EQ(arguments.size(), 10u);
  EXPECT_EQ(arguments[6], std::string(kTextBytes, 'e'));
}

TEST(RecordingHandoff, OnlyAMarkerEndingInDot8OrDot16NamesACall) {
  struct Case {
    const char* marker;
    bool call;
    const char* base;
    int32_t rate;
  };
  // The base is everything before the last dot and must not be empty, and the suffix must be
  // exactly 8 or 16; a suffix such as 80 or 160, or a further extension, names no call.
  const Case cases[] = {
      {"Alice_3.8", true, "Alice_3", 8000},
      {"Alice_3.16", true, "Alice_3", 16000},
      {"Dr.8ball_2.16", true, "Dr.8ball_2", 16000},
      {"v1.16.8_5.8", true, "v1.16.8_5", 8000},
      {"Alice_3.mic", false, "", 0},
      {"Alice_3.80", false, "", 0},
      {"Alice_3.8.wav", false, "", 0},
      {"Alice_3.160", false, "", 0},
      {".8", false, "", 0},
      {"no dot", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    const std::optional<CallName> call = callFromMarker(c.marker);
    ASSERT_EQ(call.has_value(), c.call);
    if (c.call) {
      EXPECT_EQ(call->baseName, c.base);
      EXPECT_EQ(call->rate, c.rate);
    }
  }
}

TEST(RecordingHandoff, TheFolderGetsOneSeparatorAndOverLongPathsAreRefused) {
  ConfigurationImage configuration{};
  setText(configuration.recordingsFolder, "C:\\Calls");
  // A backslash is added only when the folder lacks one.
  EXPECT_EQ(scannerFolder(configuration), "C:\\Calls\\");
  setText(configuration.recordingsFolder, "C:\\Calls\\");
  EXPECT_EQ(scannerFolder(configuration), "C:\\Calls\\");
  setText(configuration.recordingsFolder, "");
  EXPECT_EQ(scannerFolder(configuration), std::nullopt);
  setText(configuration.recordingsFolder, std::string(kScannerFolderChars, 'f'));
  // A folder of kScannerFolderChars characters is accepted and grows by its separator; one
  // character more is refused.
  EXPECT_EQ(scannerFolder(configuration)->size(), kScannerFolderChars + 1);
  setText(configuration.recordingsFolder, std::string(kScannerFolderChars + 1, 'f'));
  EXPECT_EQ(scannerFolder(configuration), std::nullopt);

  EXPECT_EQ(callFilePattern("C:\\Calls\\", "Alice_3"), "C:\\Calls\\Alice_3.*");
  const std::string folder = "C:\\" + std::string(240, 'f') + "\\";  // 244 characters
  // 244 folder characters, 9 of the name and ".*" make 255, which is kCallPatternChars; a tenth
  // character makes 256 and is refused.
  EXPECT_EQ(callFilePattern(folder, std::string(9, 'n'))->size(), kCallPatternChars);
  EXPECT_EQ(callFilePattern(folder, std::string(10, 'n')), std::nullopt);
}

}  // namespace
