// End-to-end runs of the converter under Wine that succeed: the outputs the flags ask for,
// the encoder's calls, the deletions and the handling of outputs left by an earlier run.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"
#include "tools/recording_converter/tests/support/converter_fixture.h"

namespace fs = std::filesystem;

namespace {

// Reads the little-endian 32-bit value that starts at byte offset at; at + 3 must lie inside b.
// The tests read WAV header fields with it: offset 4 is the RIFF size, 24 the sample rate and 40
// the data size.
uint32_t u32At(const std::string& b, size_t at) {
  // Each char is first cast to uint8_t, so a byte above 0x7f adds no sign bits to the higher
  // bytes.
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])); };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// Gives start, start + step, start + 2 * step and so on. For example, ramp(500, -30000, 120) ends
// at -30000 + 499 * 120 = 29880, which stays inside int16_t.
std::vector<int16_t> ramp(int count, int start, int step) {
  std::vector<int16_t> samples;
  for (int i = 0; i < count; ++i) samples.push_back(static_cast<int16_t>(start + i * step));
  return samples;
}

using ConverterRunTest = ConverterFixture;

TEST_F(ConverterRunTest, EveryOutputOfOneCall) {
  const std::string call = "Anne Marie_1";
  const std::vector<int16_t> mic = ramp(500, -30000, 120);  // 1,000 bytes
  const std::vector<int16_t> spk = ramp(400, 25000, -125);  // 800 bytes and a stray one
  writeCall(call, mic, spk);
  // Rewrites the .spk file with one extra byte, which does not make a whole sample. The expected
  // sizes below show that the stray byte is dropped and the output stops at the shorter channel's
  // 400 samples.
  writeFile(recordings() / (call + ".spk"), samplesAsText(spk) + "x");

  const ChildRun run = runConverter(argumentsFor(call).list());
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(recordingFiles(), (std::set<std::string>{call + ".wav", call + "-mono.wav", call + ".mp3",
                                                     call + "-mono.mp3"}));

  // The expected data interleaves mic then spk in each frame. The mono sample halves each channel
  // by arithmetic shift before adding them: mic -30000 and spk 25000 give -15000 + 12500 = -2500.
  std::string stereoData, monoData;
  for (int i = 0; i < 400; ++i) {
    stereoData += samplesAsText({mic[i], spk[i]});
    monoData += samplesAsText({static_cast<int16_t>((spk[i] >> 1) + (mic[i] >> 1))});
  }
  const std::string stereo = readFile(recordings() / (call + ".wav"));
  // A 44-byte header plus 400 frames × 2 channels × 2 bytes = 1600.
  ASSERT_EQ(stereo.size(), 44u + 1600);
  EXPECT_EQ(u32At(stereo, 24), 8000u);
  EXPECT_EQ(u32At(stereo, 40), 1600u);
  EXPECT_EQ(stereo.substr(44), stereoData);
  const std::string mono = readFile(recordings() / (call + "-mono.wav"));
  // A 44-byte header plus 400 frames × 2 bytes = 800.
  ASSERT_EQ(mono.size(), 44u + 800);
  EXPECT_EQ(u32At(mono, 40), 800u);
  EXPECT_EQ(mono.substr(44), monoData);

  // Both MP3 files come from the stereo WAV, with their own options.
  EXPECT_EQ(readFile(recordings() / (call + ".mp3")),
            "stand-in mp3\noptions=-h\ninput=Anne Marie_1.wav\nbytes=1644\n");
  EXPECT_EQ(readFile(recordings() / (call + "-mono.mp3")),
            "stand-in mp3\noptions=-h -m m\ninput=Anne Marie_1.wav\nbytes=1644\n");
  // Each encoder run records two lines, its folder and then its arguments. Two runs therefore give
  // four lines, and they show that the encoder works in the recordings folder on bare file names.
  const std::string folderLine = "folder=" + recordings().string();
  EXPECT_EQ(encoderRecord(), (std::vector<std::string>{
                                 folderLine, "args=[-h][Anne Marie_1.wav][Anne Marie_1.tmp]",
                                 folderLine, "args=[-h][-m][m][Anne Marie_1.wav][Anne Marie_1.tmp]"}));

  // These are the log lines with the timestamp that logEntries removes. Only the two encoder calls
  // are logged on success.
  const std::string encoder = standinEncoderProgram();
  EXPECT_EQ(logEntries(),
            (std::vector<std::string>{
                "INFO in buidWaveMpMain, calling: " + encoder + " -h \"Anne Marie_1.wav\" \"Anne Marie_1.tmp\"",
                "INFO in buidWaveMpMain, calling: " + encoder +
                    " -h -m m \"Anne Marie_1.wav\" \"Anne Marie_1.tmp\""}));
}

// The flag fields are the raw argument strings. Odd values such as "2", "", " 1" and "x" pin down
// which spellings select an output. marker is the extension of the empty file that writeCall
// creates, and encoderRuns is the number of encoder starts expected for the row.
TEST_F(ConverterRunTest, FlagsChooseTheOutputs) {
  struct Case {
    const char *wavStereo, *mp3Stereo, *mp3Mono, *wavMono, *rate, *marker;
    std::set<std::string> outputs;  // suffixes after the call's name
    size_t encoderRuns;
  };
  const Case cases[] = {
      {"0", "0", "0", "0", "8000", ".8", {}, 0},
      {"2", "0", "0", "1", "8000", ".8", {"-mono.wav"}, 0},
      {"1", "0", "0", "0", "16000", ".16", {".wav"}, 0},
      {"0", "", " 1", "x", "16000", ".16", {"-mono.mp3"}, 1},
      {"1", "1", "0", "0", "48000", ".16", {".wav", ".mp3"}, 1},
  };
  // Each row gets its own numbered call because all rows share one folder and earlier rows'
  // outputs remain in it.
  int number = 0;
  for (const Case& c : cases) {
    const std::string call = "call_" + std::to_string(++number);
    SCOPED_TRACE(call);
    writeCall(call, ramp(20, 1, 1), ramp(20, 2, 2), c.marker);
    const size_t encoderLines = encoderRecord().size();
    ConverterArguments args = argumentsFor(call);
    args.wavStereo = c.wavStereo;
    args.mp3Stereo = c.mp3Stereo;
    args.mp3Mono = c.mp3Mono;
    args.wavMono = c.wavMono;
    args.rate = c.rate;
    const ChildRun run = runConverter(args.list());
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u);

    std::set<std::string> expected;
    for (const std::string& suffix : c.outputs) expected.insert(call + suffix);
    std::set<std::string> left;
    // Starts-with tests on "call_N." and "call_N-" keep only this row's files. Raw inputs such as
    // .mic would match too, so expecting only the outputs also checks that the converter removed
    // its inputs.
    for (const std::string& name : recordingFiles()) {
      if (name.rfind(call + ".", 0) == 0 || name.rfind(call + "-", 0) == 0) left.insert(name);
    }
    EXPECT_EQ(left, expected);
    // The encoder record only grows, so this row's runs are the difference, at two lines per run.
    EXPECT_EQ(encoderRecord().size() - encoderLines, 2 * c.encoderRuns);
    for (const std::string& wav : {call + ".wav", call + "-mono.wav"}) {
      if (expected.count(wav) != 0) {
        // Offset 24 is the sample rate, which must equal the rate argument, for example 48000 in
        // the last row.
        EXPECT_EQ(u32At(readFile(recordings() / wav), 24), std::stoul(c.rate));
      }
    }
  }
  // After every row has run, no lock file is left behind in the recordings folder.
  EXPECT_EQ(recordingFiles().count("buildwavemp-lock"), 0u);
}

TEST_F(ConverterRunTest, EmptyRawFilesGiveAHeaderOnlyWav) {
  writeCall("quiet_1", {}, {});
  ConverterArguments args = argumentsFor("quiet_1");
  args.mp3Stereo = args.mp3Mono = "0";
  const ChildRun run = runConverter(args.list());
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(recordingFiles(), (std::set<std::string>{"quiet_1.wav", "quiet_1-mono.wav"}));
  for (const char* name : {"quiet_1.wav", "quiet_1-mono.wav"}) {
    const std::string wav = readFile(recordings() / name);
    ASSERT_EQ(wav.size(), 44u) << name;
    // The RIFF size 36 is the 44-byte file less the 8-byte "RIFF"+size prefix, because there is no
    // data.
    EXPECT_EQ(u32At(wav, 4), 36u);
    EXPECT_EQ(u32At(wav, 40), 0u);
  }
}

TEST_F(ConverterRunTest, OutputOfAnEarlierRunIsKeptAndEncoded) {
  // An earlier run made the stereo WAV and then failed; the call is converted again.
  const std::string oldWav = "RIFF" + std::string(4, '\0') + "WAVE" + std::string(36, '\7');
  writeCall("Bo_2", ramp(10, 5, 5), ramp(10, 6, 6));
  writeFile(recordings() / "Bo_2.wav", oldWav);
  ConverterArguments args = argumentsFor("Bo_2");
  args.mp3Mono = args.wavMono = "0";
  const ChildRun run = runConverter(args.list());
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(recordingFiles(), (std::set<std::string>{"Bo_2.wav", "Bo_2.mp3"}));
  // The earlier WAV stays byte for byte, and the freshly made one is lost.
  EXPECT_EQ(readFile(recordings() / "Bo_2.wav"), oldWav);
  // bytes=48 is oldWav's size, so the MP3 was encoded from the kept file.
  EXPECT_EQ(readFile(recordings() / "Bo_2.mp3"), "stand-in mp3\noptions=-h\ninput=Bo_2.wav\nbytes=48\n");
  const std::vector<std::string> log = logEntries();
  ASSERT_EQ(log.size(), 2u);
  // The new stereo WAV is first written as Bo_2.tmp and then renamed, and that rename fails on the
  // existing name.
  EXPECT_EQ(log[0], "WARNING in buidWaveMpMain, Unable to rename Bo_2.tmp to Bo_2.wav - file already exists");
  // Only the prefix is checked, because the rest holds the encoder's full path.
  EXPECT_EQ(log[1].rfind("INFO in buidWaveMpMain, calling: ", 0), 0u);
}

TEST_F(ConverterRunTest, FolderArgumentWithoutTrailingBackslash) {
  writeCall("c_1", ramp(4, 1, 1), ramp(4, 1, 1));
  ConverterArguments args = argumentsFor("c_1");
  // The folder is given without the trailing backslash that recordingsFolder adds.
  args.folder = recordings().string();
  args.mp3Stereo = args.mp3Mono = "0";
  const ChildRun run = runConverter(args.list());
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(recordingFiles(), (std::set<std::string>{"c_1.wav", "c_1-mono.wav"}));
  // Joining the folder and the lock name without a separator would have put "recbuildwavemp-lock"
  // in root.
  EXPECT_FALSE(fs::exists(root() / "recbuildwavemp-lock"));
}

}  // namespace
