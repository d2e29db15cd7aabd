// How the profile builder reads a WAV file: the rate it accepts and the frames it hands over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"
#include "tools/profile_builder/wav_frames.h"

namespace {

// A file of a 44-byte header with rate at byte 24, then dataBytes bytes counting up.
std::string writeWav(const TempDir& dir, uint32_t rate, size_t dataBytes, size_t headerBytes = 44) {
  // The buffer starts zero-filled, so every header field but the rate, including channels and
  // bits, reads as zero.
  std::vector<unsigned char> bytes(headerBytes + dataBytes, 0);
  // The bound keeps the rate bytes inside a short header: with 27 header bytes only bytes 24 to 26
  // are written.
  for (int i = 0; i < 4 && 24 + i < static_cast<int>(headerBytes); ++i) {
    bytes[24 + i] = static_cast<unsigned char>(rate >> (8 * i));
  }
  // Data byte i holds (i * 7) mod 256, so any sample can be recomputed from its position, as the
  // last-sample check below does.
  for (size_t i = 0; i < dataBytes; ++i) bytes[headerBytes + i] = static_cast<unsigned char>(i * 7);
  const std::string path = (dir.path() / "in.wav").string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

}  // namespace

TEST(WavFrames, RatesTheEngineTakes) {
  struct Case {
    uint32_t rate;
    bool taken;
  };
  const Case cases[] = {{0, false},      {8000, true},     {44100, false}, {48000, true},
                        {64000, true},   {72000, false},   {4000, false},  {0x80000000u, false}};
  for (const Case& c : cases) EXPECT_EQ(isEngineRate(c.rate), c.taken) << c.rate;
  // 48,000 * 32 / 8,000 = 192 and 8,000 * 32 / 8,000 = 32.
  EXPECT_EQ(cycleSamples(48000), 192u);
  EXPECT_EQ(cycleSamples(8000), 32u);
}

TEST(WavFrames, RateAtByte24OrNone) {
  TempDir dir;
  uint32_t rate = 0;
  std::FILE* f = std::fopen(writeWav(dir, 48000, 0).c_str(), "rb");
  EXPECT_TRUE(readWavRate(f, rate));
  EXPECT_EQ(rate, 48000u);
  std::fclose(f);
  // The four rate bytes need a file of 28 bytes; at 27 the read comes up short.
  f = std::fopen(writeWav(dir, 48000, 0, 27).c_str(), "rb");
  EXPECT_FALSE(readWavRate(f, rate)) << "too short to hold the rate";
  std::fclose(f);
}

TEST(WavFrames, AllFourRateBytesCount) {
  // 73,280 Hz: bytes 40 1E 01 00. Its third byte must weigh 65,536; at 256 the rate would read
  // as 8,000 Hz and be taken.
  TempDir dir;
  unsigned char header[44] = {};
  const unsigned char rateBytes[4] = {0x40, 0x1E, 0x01, 0x00};
  std::copy(rateBytes, rateBytes + 4, header + 24);
  const std::string path = (dir.path() / "odd_rate.wav").string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(header, 1, sizeof header, f);
  std::fclose(f);

  f = std::fopen(path.c_str(), "rb");
  uint32_t rate = 0;
  EXPECT_TRUE(readWavRate(f, rate));
  std::fclose(f);
  EXPECT_EQ(rate, 73280u);
  EXPECT_FALSE(isEngineRate(rate));
}

TEST(WavFrames, WholeFramesOnlyAndTheOddByteDropped) {
  TempDir dir;
  // 1,000,001 data bytes make 500,000 samples and an odd byte. 2,604 frames of 192 use 499,968
  // samples; the last 32 samples and the odd byte are dropped.
  std::FILE* f = std::fopen(writeWav(dir, 48000, 1000001).c_str(), "rb");
  std::vector<int16_t> frame(2048);
  int64_t calls = 0;
  int16_t lastSample = 0;
  const int64_t frames = forEachFrame(f, kWavSamplesOffset, frame.data(), 192, [&] {
    ++calls;
    // Sample 191 ends each frame, so after the reading this holds the end of the last whole frame.
    lastSample = frame[191];
    return true;
  });
  std::fclose(f);
  EXPECT_EQ(frames, 2604);
  EXPECT_EQ(calls, 2604);
  // Sample 2604 * 192 - 1 is made of data bytes 999,934 and 999,935, little-endian.
  const size_t low = 2604 * 192 * 2 - 2;
  EXPECT_EQ(static_cast<uint16_t>(lastSample),
            static_cast<uint16_t>(((low * 7) & 0xFF) | ((((low + 1) * 7) & 0xFF) << 8)));
}

TEST(WavFrames, AFailedFrameStopsTheReading) {
  TempDir dir;
  // 640 bytes are 320 samples, ten frames of 32. onFrame returns true on calls 1 and 2 and false
  // on call 3, so the reading ends with -1 after three calls.
  std::FILE* f = std::fopen(writeWav(dir, 8000, 640).c_str(), "rb");
  std::vector<int16_t> frame(32);
  int calls = 0;
  EXPECT_EQ(forEachFrame(f, kWavSamplesOffset, frame.data(), 32, [&] { return ++calls < 3; }), -1);
  EXPECT_EQ(calls, 3);
  std::fclose(f);
}
