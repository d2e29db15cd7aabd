// The call WAV writer, byte for byte: header fields, stereo interleaving, the mono mix,
// short inputs, the length rule and streams that fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"
#include "tools/recording_converter/wav/call_wav_writer.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the low 16 bits of v, so a negative sample yields its two's-complement bytes, -1 giving
// 0xff 0xff.
Bytes le16(int v) { return {static_cast<uint8_t>(v & 0xff), static_cast<uint8_t>((v >> 8) & 0xff)}; }

Bytes samplesAsBytes(const std::vector<int16_t>& samples) {
  Bytes bytes;
  for (int16_t s : samples) {
    const Bytes b = le16(s);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  return bytes;
}

uint32_t u32At(const Bytes& b, size_t at) {
  // The top byte is widened to uint32_t before the 24-bit shift so that values of 0x80 and above
  // do not overflow a signed int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t u16At(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

class CallWavWriterTest : public ::testing::Test {
 protected:
  // Creates or truncates the file in the temporary folder, so repeated convert calls reuse
  // call.mic and call.spk.
  fs::path write(const std::string& name, const Bytes& content) {
    const fs::path file = dir.path() / name;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return file;
  }

  // Runs header and samples as the converter does; returns the whole output file.
  Bytes convert(const Bytes& mic, const Bytes& spk, int32_t rate, int32_t length, bool stereo) {
    std::FILE* micFile = std::fopen(write("call.mic", mic).string().c_str(), "rb");
    std::FILE* spkFile = std::fopen(write("call.spk", spk).string().c_str(), "rb");
    const fs::path outPath = dir.path() / "call.wav";
    std::FILE* out = std::fopen(outPath.string().c_str(), "wb");
    EXPECT_TRUE(micFile && spkFile && out);
    EXPECT_TRUE(writeWavHeader(out, rate, length, stereo));
    EXPECT_TRUE(writeWavSamples(micFile, spkFile, out, length, stereo));
    // The output is closed before it is read back, so its buffered bytes have reached the file.
    std::fclose(out);
    std::fclose(micFile);
    std::fclose(spkFile);
    const std::string text = readFile(outPath);
    return Bytes(text.begin(), text.end());
  }

  // Skips the 44 header bytes, leaving only the sample data.
  static Bytes dataOf(const Bytes& wav) { return Bytes(wav.begin() + 44, wav.end()); }

  TempDir dir;
};

TEST_F(CallWavWriterTest, EmptyCallIsTheCanonicalHeaderAlone) {
  const Bytes expected = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E',
                          'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                          0x40, 0x1f, 0, 0,    // 8,000 Hz
                          0x00, 0x7d, 0, 0,    // 32,000 bytes a second
                          4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(convert({}, {}, 8000, 0, true), expected);
}

TEST_F(CallWavWriterTest, HeaderFieldsFollowRateChannelsAndLength) {
  struct Case {
    int32_t rate;
    bool stereo;
    int32_t length;
    uint32_t chunkSize, channels, byteRate, blockAlign, dataSize;
  };
  // chunkSize is 36 + dataSize and dataSize is length × channels: 48000 Hz stereo with length 800
  // gives 1600 and 1636, and a byte rate of 48000 × 4 = 192000.
  const Case cases[] = {
      {8000, true, 0, 36, 2, 32000, 4, 0},
      {8000, false, 0, 36, 1, 16000, 2, 0},
      {16000, true, 4, 44, 2, 64000, 4, 8},
      {16000, false, 4, 40, 1, 32000, 2, 4},
      {48000, true, 800, 1636, 2, 192000, 4, 1600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << (c.stereo ? " stereo " : " mono ") << c.length);
    // Zero-filled inputs exactly length bytes long, so only the header fields differ between
    // cases.
    const Bytes zeros(static_cast<size_t>(c.length), 0);
    const Bytes wav = convert(zeros, zeros, c.rate, c.length, c.stereo);
    ASSERT_EQ(wav.size(), 44u + c.dataSize);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(u32At(wav, 4), c.chunkSize);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32At(wav, 16), 16u);
    EXPECT_EQ(u16At(wav, 20), 1u);
    EXPECT_EQ(u16At(wav, 22), c.channels);
    EXPECT_EQ(u32At(wav, 24), static_cast<uint32_t>(c.rate));
    EXPECT_EQ(u32At(wav, 28), c.byteRate);
    EXPECT_EQ(u16At(wav, 32), c.blockAlign);
    EXPECT_EQ(u16At(wav, 34), 16u);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(u32At(wav, 40), c.dataSize);
  }
}

TEST_F(CallWavWriterTest, StereoInterleavesMicrophoneLeftFarEndRight) {
  const Bytes wav = convert(samplesAsBytes({100, 200}), samplesAsBytes({-1, -2}), 8000, 4, true);
  EXPECT_EQ(dataOf(wav), samplesAsBytes({100, -1, 200, -2}));
}

TEST_F(CallWavWriterTest, MonoAddsArithmeticallyHalvedSamples) {
  // {microphone, far end, mix}
  const std::vector<int16_t> cases[] = {
      {100, -1, 49}, {200, -2, 99}, {3, 5, 3}, {-3, 1, -2}, {-1, -1, -2},
      {32767, 32767, 32766}, {-32768, -32768, -32768}, {32767, -32768, -1},
  };
  std::vector<int16_t> mic, spk, mix;
  // Splits the table into three columns so all cases run as one 16000 Hz mono file.
  for (const auto& c : cases) {
    mic.push_back(c[0]);
    spk.push_back(c[1]);
    mix.push_back(c[2]);
  }
  // Length is in bytes, two per sample. Traces: -3 >> 1 is -2 and 1 >> 1 is 0, giving -2; 32767
  // and -32768 give 16383 + (-16384) = -1.
  const int32_t length = static_cast<int32_t>(mic.size() * 2);
  const Bytes wav = convert(samplesAsBytes(mic), samplesAsBytes(spk), 16000, length, false);
  EXPECT_EQ(dataOf(wav), samplesAsBytes(mix));
}

TEST_F(CallWavWriterTest, MissingOrPartialSamplesAreWrittenAsZero) {
  // The microphone ends after one sample and a stray byte; the far end after two samples.
  Bytes mic = samplesAsBytes({10});
  mic.push_back(0x7f);
  const Bytes spk = samplesAsBytes({20, 21});
  // Length 6 means three steps: the stray byte makes the microphone's second read short, so steps
  // two and three use 0 for it, and the far end runs out at step three.
  EXPECT_EQ(dataOf(convert(mic, spk, 8000, 6, true)), samplesAsBytes({10, 20, 0, 21, 0, 0}));
  // Mono over the same steps: 10/2 + 20/2 = 15, then 0 + 21/2 = 10, then 0 + 0.
  EXPECT_EQ(dataOf(convert(mic, spk, 8000, 6, false)), samplesAsBytes({15, 10, 0}));
}

TEST_F(CallWavWriterTest, UnequalRawFilesGiveTheShorterEvenLength) {
  int32_t length = -1;
  ASSERT_TRUE(callLength(1000, 801, &length));
  EXPECT_EQ(length, 800);
  // The byte values do not matter; only the sizes are checked, 1600 stereo and 800 mono data bytes
  // after the header.
  const Bytes mic(1000, 0x11), spk(801, 0x22);
  EXPECT_EQ(convert(mic, spk, 8000, length, true).size(), 44u + 1600);
  EXPECT_EQ(convert(mic, spk, 8000, length, false).size(), 44u + 800);
}

TEST(CallLengthTest, SmallerSizeMadeEvenWithinTheHeaderLimit) {
  struct Case {
    int64_t mic, spk;
    bool accepted;
    int32_t length;
  };
  // kMaxCallLength + 1 is odd and drops to kMaxCallLength; kMaxCallLength + 2 is even and stays
  // above the limit, so it is rejected.
  const Case cases[] = {
      {0, 0, true, 0},
      {801, 1000, true, 800},
      {7, 5, true, 4},
      {1, 1, true, 0},
      {int64_t{kMaxCallLength} + 1, int64_t{kMaxCallLength} + 5, true, kMaxCallLength},
      {int64_t{kMaxCallLength} + 2, int64_t{kMaxCallLength} + 2, false, 0},
      {5000000000, 6000000000, false, 0},
      {-1, 10, false, 0},
      {10, -1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mic << " " << c.spk);
    // -7 is a marker value; a rejected call returns before storing, so length is compared only for
    // accepted cases.
    int32_t length = -7;
    EXPECT_EQ(callLength(c.mic, c.spk, &length), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(length, c.length);
    }
  }
  // The largest accepted length still gives a chunk size that fits in 32 bits.
  EXPECT_LE(36 + 2 * int64_t{kMaxCallLength}, int64_t{UINT32_MAX});
}

TEST(SampleRateTest, RatesWhoseHeaderFieldsFit) {
  // 1073741823 is UINT32_MAX / 4, the last rate accepted; INT32_MAX and non-positive rates fail.
  const std::pair<int32_t, bool> cases[] = {
      {8000, true}, {16000, true}, {48000, true}, {1, true}, {1073741823, true},
      {1073741824, false}, {0, false}, {-8000, false}, {INT32_MAX, false},
  };
  for (const auto& [rate, usable] : cases) EXPECT_EQ(isUsableSampleRate(rate), usable) << rate;
}

TEST_F(CallWavWriterTest, FailedWritesAreReported) {
  // One raw file is opened three times: the read-only handle serves as an output that cannot be
  // written, the other two as inputs.
  const fs::path raw = write("raw", samplesAsBytes({1, 2, 3}));
  std::FILE* readOnly = std::fopen(raw.string().c_str(), "rb");
  std::FILE* mic = std::fopen(raw.string().c_str(), "rb");
  std::FILE* spk = std::fopen(raw.string().c_str(), "rb");
  ASSERT_TRUE(readOnly && mic && spk);
  EXPECT_FALSE(writeWavHeader(readOnly, 8000, 4, true));
  // With length 4 the very first putSample already fails, so the loop returns false on its first
  // step.
  EXPECT_FALSE(writeWavSamples(mic, spk, readOnly, 4, true));
  std::fclose(readOnly);
  std::fclose(mic);
  std::fclose(spk);
}

TEST_F(CallWavWriterTest, UnreadableInputIsAnErrorNotAnEarlyEnd) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows C runtime does not flag a read from a write-only stream";
#endif
  const fs::path raw = write("raw", samplesAsBytes({1, 2, 3}));
  // Reading a stream opened for writing sets its error flag where the C runtime flags such reads;
  // readSample then yields 0, so only the final ferror check turns this into false.
  std::FILE* writeOnly = std::fopen((dir.path() / "write-only").string().c_str(), "wb");
  std::FILE* spk = std::fopen(raw.string().c_str(), "rb");
  std::FILE* out = std::fopen((dir.path() / "out.wav").string().c_str(), "wb");
  ASSERT_TRUE(writeOnly && spk && out);
  EXPECT_FALSE(writeWavSamples(writeOnly, spk, out, 4, true));
  std::fclose(writeOnly);
  std::fclose(spk);
  std::fclose(out);
}

}  // namespace
