// End-to-end runs of the converter under Wine that stop: encoder failures, missing or busy
// files, a second converter, a wrong command line, an unusable rate or size, no bin folder.
// After a failure the call's raw files and marker stay for a later run.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"
#include "tools/recording_converter/tests/support/converter_fixture.h"

namespace fs = std::filesystem;

namespace {

// The call's two channel files and its rate marker for 8000; every failure here leaves exactly
// these, plus whatever the run made before it stopped.
const std::set<std::string> kRawCall = {"c_1.mic", "c_1.spk", "c_1.8"};

class ConverterFailureTest : public ConverterFixture {
 protected:
  // Each test starts from call c_1 with four samples in each channel file.
  void SetUp() override { writeCall("c_1", {1, 2, 3, 4}, {5, 6, 7, 8}); }

  // Runs the converter on c_1 and expects status and the error log's lines.
  void expectRun(const ConverterArguments& args, unsigned long status,
                 const std::vector<std::string>& log, const std::vector<EnvironmentChange>& changes = {}) {
    const ChildRun run = runConverter(args.list(), changes);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, status);
    // The whole log is compared, so any extra line fails the test.
    EXPECT_EQ(logEntries(), log);
  }

  // Holds a file open with the given sharing for the object's life.
  struct HeldFile {
    // OPEN_ALWAYS creates the file when it is missing, so the converter finds it in place; sharing
    // 0 keeps every other opener out.
    HeldFile(const fs::path& path, DWORD sharing)
        : handle(CreateFileA(path.string().c_str(), GENERIC_READ | GENERIC_WRITE, sharing, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() {
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    HANDLE handle;
  };
};

TEST_F(ConverterFailureTest, EncoderThatWritesNothingThenARetry) {
  // The test encoder in mode "nothing" leaves the work file empty, the converter removes it, and
  // the rename then finds neither work file nor target.
  expectRun(argumentsFor("c_1"), 1,
            {"INFO in buidWaveMpMain, calling: " + standinEncoderProgram() + " -h \"c_1.wav\" \"c_1.tmp\"",
             "ERROR in buidWaveMpMain, Unable to rename c_1.tmp to c_1.mp3"},
            {{"ORU_STANDIN_ENCODER_MODE", "nothing"}});
  std::set<std::string> expected = kRawCall;
  // Both WAV files were made before the first MP3 step and stay; the raw files are deleted only
  // after every step succeeds.
  expected.insert({"c_1.wav", "c_1-mono.wav"});
  EXPECT_EQ(recordingFiles(), expected);

  // The scanner hands the call over again: the WAV files made before stay, the MP3s follow.
  const ChildRun retry = runConverter(argumentsFor("c_1").list());
  ASSERT_TRUE(retry.ended);
  EXPECT_EQ(retry.exitCode, 0u);
  EXPECT_EQ(recordingFiles(), (std::set<std::string>{"c_1.wav", "c_1-mono.wav", "c_1.mp3", "c_1-mono.mp3"}));
  // The log keeps the first run's two lines; the retry adds the two WARNINGs for WAV files already
  // present and then the two encoder calls.
  const std::vector<std::string> log = logEntries();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[2], "WARNING in buidWaveMpMain, Unable to rename c_1.tmp to c_1.wav - file already exists");
  EXPECT_EQ(log[3], "WARNING in buidWaveMpMain, Unable to rename c_1.tmp to c_1-mono.wav - file already exists");
}

TEST_F(ConverterFailureTest, EncoderEndingWithAnErrorLeavesNoMp3) {
  ConverterArguments args = argumentsFor("c_1");
  // With mono output off, the run reaches only one encoder call.
  args.wavMono = args.mp3Mono = "0";
  expectRun(args, 1,
            {"INFO in buidWaveMpMain, calling: " + standinEncoderProgram() + " -h \"c_1.wav\" \"c_1.tmp\"",
             "ERROR in buidWaveMpMain, MP3 encoder ended with status 3"},
            {{"ORU_STANDIN_ENCODER_MODE", "fail"}});
  std::set<std::string> expected = kRawCall;
  expected.insert("c_1.wav");
  EXPECT_EQ(recordingFiles(), expected);
}

TEST_F(ConverterFailureTest, EncoderThatCannotBeStarted) {
  ConverterArguments args = argumentsFor("c_1");
  // A path that does not exist: the INFO line comes before the start fails, and the empty work
  // file is removed, so no c_1.tmp stays.
  args.encoder = (root() / "no such encoder.exe").string();
  args.wavMono = args.mp3Mono = "0";
  expectRun(args, 1,
            {"INFO in buidWaveMpMain, calling: " + args.encoder + " -h \"c_1.wav\" \"c_1.tmp\"",
             "ERROR in buidWaveMpMain, error calling MP3 encoder"});
  std::set<std::string> expected = kRawCall;
  expected.insert("c_1.wav");
  EXPECT_EQ(recordingFiles(), expected);
}

TEST_F(ConverterFailureTest, MissingRawFile) {
  fs::remove(recordings() / "c_1.spk");
  // No WAV is made: the run stops at the missing channel file.
  expectRun(argumentsFor("c_1"), 1, {"ERROR in buidWaveMpMain, can not open c_1.spk"});
  EXPECT_EQ(recordingFiles(), (std::set<std::string>{"c_1.mic", "c_1.8"}));
}

TEST_F(ConverterFailureTest, LockHeldByAnotherConverter) {
  // The folder as the scanner passes it, and without its trailing backslash.
  for (const std::string& folder : {recordingsFolder(), recordings().string()}) {
    SCOPED_TRACE(folder);
    // Each pass starts with an empty log, so expectRun sees only its own lines.
    fs::remove(root() / "log" / "errLog");
    // Held without sharing, so the converter's own creation fails; the lock stays because removal
    // only acts on a handle the converter holds.
    HeldFile lock(recordings() / "buildwavemp-lock", 0);
    ASSERT_NE(lock.handle, INVALID_HANDLE_VALUE);
    ConverterArguments args = argumentsFor("c_1");
    args.folder = folder;
    // Status 0, not 1: the lock is refused before the locked work begins.
    expectRun(args, 0, {"ERROR in buildWaveMPCreateLockFile, exit due to double actiation"});
    std::set<std::string> expected = kRawCall;
    expected.insert("buildwavemp-lock");
    EXPECT_EQ(recordingFiles(), expected);
  }
}

// Users may create files in the recordings folder: a link another user left under the lock's
// name is replaced, not written through, and the call is converted.
TEST_F(ConverterFailureTest, ALinkPlantedAsTheLockFileIsReplacedNotWrittenThrough) {
  const fs::path outside = root() / "outside.txt";
  writeFile(outside, "another user's file");
  // A hard link shares its data with outside.txt, so writing the process id through the lock's
  // name would change that file.
  fs::create_hard_link(outside, recordings() / "buildwavemp-lock");
  const ChildRun run = runConverter(argumentsFor("c_1").list());
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_TRUE(fs::exists(recordings() / "c_1.wav"));
  EXPECT_EQ(readFile(outside), "another user's file");
  EXPECT_FALSE(fs::exists(recordings() / "buildwavemp-lock"));
}

TEST_F(ConverterFailureTest, WorkFileHeldByAnotherProgram) {
  struct Case {
    DWORD sharing;
    std::string message;
  };
  // Read sharing and no sharing give two different messages; in both cases no WAV is made, so the
  // held work file stops the run at its first use.
  const Case cases[] = {
      {FILE_SHARE_READ, "ERROR in buidWaveMpMain, There is another instance running c_1.tmp"},
      {0, "ERROR in buidWaveMpMain, Can't open for writing c_1.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    fs::remove(root() / "log" / "errLog");
    {
      // The handle closes at the end of this block, before the folder is listed and the work file
      // is removed for the next case.
      HeldFile work(recordings() / "c_1.tmp", c.sharing);
      ASSERT_NE(work.handle, INVALID_HANDLE_VALUE);
      expectRun(argumentsFor("c_1"), 1, {c.message});
    }
    std::set<std::string> expected = kRawCall;
    expected.insert("c_1.tmp");
    EXPECT_EQ(recordingFiles(), expected);
    fs::remove(recordings() / "c_1.tmp");
  }
}

TEST_F(ConverterFailureTest, WrongArgumentCountLogsEveryEntry) {
  const std::vector<std::string> full = argumentsFor("c_1").list();
  // No entries, one short and one over: runConverter puts the program path first, so argc is 1, 10
  // and 12.
  const std::vector<std::vector<std::string>> cases = {
      {},
      std::vector<std::string>(full.begin(), full.end() - 1),
      [&] { auto more = full; more.push_back("extra"); return more; }(),
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.size());
    fs::remove(root() / "log" / "errLog");
    const ChildRun run = runConverter(args);
    ASSERT_TRUE(run.ended);
    // A wrong count exits 0 and logs argv[0] and each entry, one per line.
    EXPECT_EQ(run.exitCode, 0u);
    std::vector<std::string> expected = {
        "ERROR in buidWaveMpMain, buildWave should receive 11 parameters - got the following parameters:",
        "ERROR in buidWaveMpMain, " + converterProgram()};
    for (const std::string& arg : args) expected.push_back("ERROR in buidWaveMpMain, " + arg);
    EXPECT_EQ(logEntries(), expected);
    EXPECT_EQ(recordingFiles(), kRawCall);
  }
}

TEST_F(ConverterFailureTest, WithoutBinFolderNothingHappens) {
  for (const std::optional<std::string>& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    // Unset and empty both make GetEnvironmentVariableA return 0, so readBinFolder fails before
    // anything else, logging included.
    const ChildRun run = runConverter(argumentsFor("c_1").list(), {{"TALVENOR_BIN", value}});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(recordingFiles(), kRawCall);
  }
  // No error log and no encoder record: with no bin folder the run stops at its first step.
  EXPECT_FALSE(fs::exists(root() / "log" / "errLog"));
  EXPECT_TRUE(encoderRecord().empty());
}

TEST_F(ConverterFailureTest, UnusableRateIsRefused) {
  // "abc" reads as 0; each value is refused by isUsableSampleRate after the lock is taken, hence
  // status 1, and the log shows the argument as given.
  for (const char* rate : {"0", "-8000", "abc", "2000000000"}) {
    SCOPED_TRACE(rate);
    fs::remove(root() / "log" / "errLog");
    ConverterArguments args = argumentsFor("c_1");
    args.rate = rate;
    expectRun(args, 1, {std::string("ERROR in buidWaveMpMain, invalid sample rate ") + rate});
    EXPECT_EQ(recordingFiles(), kRawCall);
  }
}

TEST_F(ConverterFailureTest, CallTooLongForAWavFileIsRefused) {
  // Sparse files: 36 + 2 × 2,147,483,630 does not fit in the header's 32-bit chunk size.
  fs::resize_file(recordings() / "c_1.mic", 2147483630);
  fs::resize_file(recordings() / "c_1.spk", 2147483631);
  expectRun(argumentsFor("c_1"), 1,
            {"ERROR in buidWaveMpMain, can not make a WAV file of c_1.mic and c_1.spk: size unknown or too large"});
  EXPECT_EQ(recordingFiles(), kRawCall);
}

}  // namespace
