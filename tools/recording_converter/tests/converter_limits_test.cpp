// The converter's fixed buffers under Wine: a bin folder, a recordings folder, a call name or
// an encoder call that does not fit is refused, never cut.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"
#include "tools/recording_converter/tests/support/converter_fixture.h"

namespace fs = std::filesystem;

namespace {

using ConverterLimitsTest = ConverterFixture;

// The encoder's parameters, options and ' "c_1.wav" "c_1.tmp"', fill at most 9,999 characters.
constexpr size_t kLongestOptions = 9999 - 20;

TEST_F(ConverterLimitsTest, BinFolderOf241CharactersIsTheLongest) {
  // "<root>\<name>\": the error log "<root>\<name>\../log/errLog" is the fixture's log.
  const size_t fixed = root().string().size() + 2;
  for (const size_t length : {size_t{241}, size_t{242}}) {
    SCOPED_TRACE(length);
    fs::remove(root() / "log" / "errLog");
    const std::string bin = root().string() + "\\" + std::string(length - fixed, 'b') + "\\";
    ASSERT_EQ(bin.size(), length);
    // One entry makes a wrong count, so an accepted bin folder shows as the three count lines
    // (header, program path, "one"); a refused one logs nothing.
    const ChildRun run = runConverter({"one"}, {{"TALVENOR_BIN", bin}});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(logEntries().size(), length == 241 ? 3u : 0u);
  }
}

TEST_F(ConverterLimitsTest, RecordingsFolderOf239CharactersIsTheLongest) {
  for (const size_t length : {size_t{239}, size_t{240}}) {
    SCOPED_TRACE(length);
    fs::remove(root() / "log" / "errLog");
    const size_t fixed = root().string().size() + 2;
    // The letter alternates with the length, so the two passes use different folders.
    const fs::path folder = root() / std::string(length - fixed, static_cast<char>('a' + length % 2));
    fs::create_directories(folder);
    const std::string folderArgument = folder.string() + "\\";
    ASSERT_EQ(folderArgument.size(), length);
    writeFile(folder / "c_1.mic", samplesAsText({1, 2}));
    writeFile(folder / "c_1.spk", samplesAsText({3, 4}));
    writeFile(folder / "c_1.8", "");

    ConverterArguments args = argumentsFor("c_1");
    args.folder = folderArgument;
    // Only the stereo WAV is wanted, so a run that gets the lock leaves c_1.wav alone.
    args.mp3Stereo = args.mp3Mono = args.wavMono = "0";
    const ChildRun run = runChild(converterProgram(), args.list(), folder.string(),
                                  {{"TALVENOR_BIN", binFolder()}});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    // 239 characters plus the 16 of the lock name fill 255 of the 256 bytes; at 240 the lock path
    // is refused, the run exits 0 and the raw files stay.
    if (length == 239) {
      EXPECT_EQ(left, (std::set<std::string>{"c_1.wav"}));
      EXPECT_TRUE(logEntries().empty());
    } else {
      EXPECT_EQ(left, (std::set<std::string>{"c_1.mic", "c_1.spk", "c_1.8"}));
      EXPECT_EQ(logEntries(), (std::vector<std::string>{
                                  "ERROR in buildWaveMPCreateLockFile, recordings folder too long: " +
                                  folderArgument}));
    }
  }
}

TEST_F(ConverterLimitsTest, CallNameThatDoesNotFitIsRefused) {
  // 991 characters: with "-mono.wav" the name needs 1,001 bytes, one more than fits.
  const std::string name(991, 'n');
  const ChildRun run = runConverter(argumentsFor(name).list());
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_EQ(logEntries(), (std::vector<std::string>{"ERROR in buidWaveMpMain, call name too long: " + name}));
  // The refusal comes after the lock is taken, hence status 1; the fixture wrote no call and the
  // lock is removed, so the folder stays empty.
  EXPECT_TRUE(recordingFiles().empty());
}

TEST_F(ConverterLimitsTest, EncoderCallThatDoesNotFitIsRefused) {
  struct Case {
    std::string encoder, options, message;
  };
  // "C:\", 993 characters and ".exe" make 1,000 characters, one more than kEncoderPathBytes holds
  // with its terminator.
  const std::string longPath = "C:\\" + std::string(993, 'e') + ".exe";
  // One past kLongestOptions: with the 20 characters for the file names, the parameters need
  // 10,001 bytes.
  const std::string longOptions(kLongestOptions + 1, 'o');
  const Case cases[] = {
      {longPath, "-h", "MP3 encoder path too long: " + longPath},
      {standinEncoderProgram(), longOptions, "MP3 encoder options too long: " + longOptions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 30));
    fs::remove(root() / "log" / "errLog");
    writeCall("c_1", {1, 2}, {3, 4});
    ConverterArguments args = argumentsFor("c_1");
    args.encoder = c.encoder;
    args.stereoOptions = c.options;
    args.wavMono = args.mp3Mono = "0";
    const ChildRun run = runConverter(args.list());
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 1u);
    // The log cuts a message at 1,998 characters.
    const std::vector<std::string> log = logEntries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], ("ERROR in buidWaveMpMain, " + c.message.substr(0, 1998)));
    EXPECT_EQ(recordingFiles(), (std::set<std::string>{"c_1.mic", "c_1.spk", "c_1.8", "c_1.wav"}));
    fs::remove(recordings() / "c_1.wav");
  }
  // Both refusals come before the encoder is started, so it never ran.
  EXPECT_TRUE(encoderRecord().empty());
}

TEST_F(ConverterLimitsTest, LongestEncoderOptionsReachTheEncoder) {
  writeCall("c_1", {1, 2}, {3, 4});
  ConverterArguments args = argumentsFor("c_1");
  // Exactly 9,999 characters of parameters, 10,000 bytes with the terminator.
  args.stereoOptions = std::string(kLongestOptions, 'o');
  args.wavMono = args.mp3Mono = "0";
  const ChildRun run = runConverter(args.list());
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0u);
  const std::vector<std::string> log = logEntries();
  ASSERT_FALSE(log.empty());
  // rfind at position 0 tests a prefix: the encoder call is the last line, with no error after it.
  EXPECT_EQ(log.back().rfind("INFO in buidWaveMpMain, calling: ", 0), 0u);
  const std::vector<std::string> record = encoderRecord();
  ASSERT_EQ(record.size(), 2u);
  // The test encoder records each argument in brackets: the options arrive as one argument and the
  // quoted names without their quotes.
  EXPECT_EQ(record[1], "args=[" + args.stereoOptions + "][c_1.wav][c_1.tmp]");
}

}  // namespace
