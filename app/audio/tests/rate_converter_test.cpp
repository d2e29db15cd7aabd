// The PCM block converter: worked conversions on each path, the capacity bound, pass-through
// and the refusals of unusable rates and buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/audio/rate_converter.h"
#include "testsupport/error_log_home.h"

namespace {

// Packs test samples the way the converter reads them. 16-bit samples are little-endian two's
// complement, so -100 gives 0x9C, 0xFF. 8-bit samples are a single unsigned byte and should lie in
// 0..255.
std::vector<uint8_t> bytesOf(const std::vector<int>& samples, bool sixteenBit) {
  std::vector<uint8_t> bytes;
  for (int v : samples) {
    if (sixteenBit) {
      bytes.push_back(static_cast<uint8_t>(v & 0xFF));
      bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    } else {
      bytes.push_back(static_cast<uint8_t>(v));
    }
  }
  return bytes;
}

// Reverses bytesOf to check output. 16-bit pairs come back as signed values, and the i + 1 <
// length bound skips a trailing odd byte. 8-bit bytes come back as 0..255.
std::vector<int> samplesOf(const uint8_t* bytes, int32_t length, bool sixteenBit) {
  std::vector<int> samples;
  if (sixteenBit) {
    for (int32_t i = 0; i + 1 < length; i += 2) {
      samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
    }
  } else {
    samples.assign(bytes, bytes + length);
  }
  return samples;
}

// One hand-worked case: the rates in Hz, whether each side is 16-bit, and samples in the form that
// bytesOf and samplesOf use.
struct Conversion {
  const char* name;
  int inRate;
  bool in16;
  int outRate;
  bool out16;
  std::vector<int> input;
  std::vector<int> expected;
};

// Going up by a factor r, n samples become (n - 1) x r + 1; for example, 4 samples at 2x give 7. A
// third and two thirds of 100 come out as 33 and 66, and as -33 and -66 when falling, so they go
// toward zero. 16 to 8 bits is the high byte plus 128 (-1 gives 127). 8 to 16 bits is (v - 128) x
// 256 (255 gives 32512). A lone sample only changes width.
const Conversion kWorked[] = {
    {"up 2x 16-bit", 8000, true, 16000, true, {0, 100, 200, 300}, {0, 50, 100, 150, 200, 250, 300}},
    {"up 3x 16-bit", 8000, true, 24000, true, {0, 100}, {0, 33, 66, 100}},
    {"up 3x 16-bit falling", 8000, true, 24000, true, {0, -100}, {0, -33, -66, -100}},
    {"up 3x 8-bit", 8000, false, 24000, false, {5, 9, 20}, {5, 6, 7, 9, 12, 15, 20}},
    {"down 2x 16-bit", 16000, true, 8000, true, {10, 20, 30, 40, 50}, {20, 40, 50}},
    {"down 6x 16-bit", 48000, true, 8000, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {5, 11}},
    {"16 to 8 bit", 8000, true, 8000, false, {-32768, 0, 32767, -1}, {0, 128, 255, 127}},
    {"8 to 16 bit", 8000, false, 8000, true, {0, 128, 255}, {-32768, 0, 32512}},
    {"16 to 8 bit, up 2x", 8000, true, 16000, false, {0, 256}, {128, 128, 129}},
    {"8 to 16 bit, up 2x", 8000, false, 16000, true, {100, 103}, {-7168, -6912, -6400}},
    // Different widths within 1 % of equal rates: only the width changes.
    {"width only at 0.995", 16000, true, 15920, false, {0, 256, 512}, {128, 129, 130}},
    {"up 2x, one sample", 8000, true, 16000, true, {77}, {77}},
    {"down 2x, one sample", 16000, true, 8000, true, {77}, {77}},
    {"width only, one sample", 8000, false, 8000, true, {128}, {0}},
};

// Passes the vectors' own sizes as the capacities. result starts null, so a call that never sets
// it gives null back.
const uint8_t* resultOf(const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                        int inRate, bool in16, int outRate, bool out16, int32_t* length,
                        bool* ok) {
  const uint8_t* result = nullptr;
  *ok = convertPcmBlock(input.data(), static_cast<int32_t>(input.size()), output.data(),
                        static_cast<int32_t>(output.size()), inRate, in16, outRate, out16,
                        &result, length);
  return result;
}

// Each test gets a fresh error log, which it reads through entries, has and clear to check what
// the converter logged.
class RateConverterTest : public ::testing::Test {
 protected:
  ErrorLogHome log;
};

}  // namespace

TEST_F(RateConverterTest, WorkedConversions) {
  for (const Conversion& c : kWorked) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> input = bytesOf(c.input, c.in16);
    // The 0xEE fill marks untouched bytes and is checked just past the result. 1,000 bytes is far
    // above any expected length here.
    std::vector<uint8_t> output(1000, 0xEE);
    int32_t length = -1;
    bool ok = false;
    const uint8_t* result = resultOf(input, output, c.inRate, c.in16, c.outRate, c.out16, &length, &ok);
    ASSERT_TRUE(ok);
    // A converting call writes into the caller's buffer, so the result must point at that buffer's
    // start.
    EXPECT_EQ(result, output.data());
    EXPECT_EQ(samplesOf(result, length, c.out16), c.expected);
    // Nothing is written past the converted samples.
    EXPECT_EQ(output[length], 0xEE);
  }
  // No worked case may log anything.
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(RateConverterTest, EqualFormatsPassTheInputThroughWithoutCopying) {
  const std::vector<uint8_t> input = bytesOf({1, 2, 3, 4, 5}, true);
  std::vector<uint8_t> output(2, 0xEE);  // far too small, and never looked at
  int32_t length = 0;
  bool ok = false;
  // With equal rate and width, the input pointer itself comes back and the length is the input's
  // 10 bytes. The output's capacity plays no part.
  EXPECT_EQ(resultOf(input, output, 16000, true, 16000, true, &length, &ok), input.data());
  EXPECT_TRUE(ok);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(output, (std::vector<uint8_t>{0xEE, 0xEE}));
}

TEST_F(RateConverterTest, CapacityBoundIsStrict) {
  // 32 samples from 8,000 to 48,000 Hz: the bound is 32 x 2 x 6 + 2 = 386 bytes.
  std::vector<int> ramp;
  for (int i = 0; i < 32; ++i) ramp.push_back(i * 60);
  const std::vector<uint8_t> input = bytesOf(ramp, true);

  // 386 bytes is exactly the bound, and it is refused, so the capacity must exceed the bound
  // rather than meet it. A refused call still returns the output buffer, with a length of 0.
  std::vector<uint8_t> small(386);
  int32_t length = -1;
  bool ok = true;
  EXPECT_EQ(resultOf(input, small, 8000, true, 48000, true, &length, &ok), small.data());
  EXPECT_FALSE(ok);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(log.entries(),
            std::vector<std::string>{"ERROR in WaveLib::freqDataConvert, the output buffer is too small"});

  std::vector<uint8_t> enough(387);
  resultOf(input, enough, 8000, true, 48000, true, &length, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(length, 374);  // trunc(31 x 6) + 1 = 187 samples
  const std::vector<int> out = samplesOf(enough.data(), length, true);
  // Sample 1 (60) lands at position 1 x 6. Position 3, halfway from sample 0, holds 30.
  EXPECT_EQ(out[6], 60);
  EXPECT_EQ(out[3], 30);
  EXPECT_EQ(out[186], 31 * 60);
}

TEST_F(RateConverterTest, WidthOnlyConversionNeverWritesPastTheBuffer) {
  // 1,000 samples, 16 to 8 bit at a ratio of 0.995: the rate bound (997 bytes) would let
  // a 998-byte buffer through although 1,000 bytes are written.
  const std::vector<uint8_t> input(2000, 0);
  // 998 bytes passes the rate bound but is two bytes short of the 1,000 that would be written.
  std::vector<uint8_t> output(998);
  int32_t length = -1;
  bool ok = true;
  resultOf(input, output, 16000, true, 15920, false, &length, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(log.has("ERROR in WaveLib::freqDataConvert, the output buffer is too small"));

  // A buffer of exactly the written size is accepted.
  std::vector<uint8_t> exact(1000);
  resultOf(input, exact, 16000, true, 15920, false, &length, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(length, 1000);
}

TEST_F(RateConverterTest, TrailingOddByteOfSixteenBitInputIsIgnored) {
  std::vector<uint8_t> input = bytesOf({0, 100, 200}, true);
  // The odd byte is less than one sample, so the expected result is what the three whole samples
  // give at 2x.
  input.push_back(0x7F);
  std::vector<uint8_t> output(100);
  int32_t length = 0;
  bool ok = false;
  const uint8_t* result = resultOf(input, output, 8000, true, 16000, true, &length, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(samplesOf(result, length, true), (std::vector<int>{0, 50, 100, 150, 200}));
}

TEST_F(RateConverterTest, BlocksAreConvertedAsIfEachStoodAlone) {
  // Two blocks of n samples become 2n - 1 samples each: there is a seam between them.
  const std::vector<uint8_t> first = bytesOf({0, 10, 20, 30}, true);
  const std::vector<uint8_t> second = bytesOf({40, 50, 60, 70}, true);
  std::vector<uint8_t> output(100);
  int32_t length = 0;
  bool ok = false;
  // Each call on its own restarts at the block's first sample, so nothing carries from the first
  // block into the second.
  resultOf(first, output, 8000, true, 16000, true, &length, &ok);
  EXPECT_EQ(samplesOf(output.data(), length, true), (std::vector<int>{0, 5, 10, 15, 20, 25, 30}));
  resultOf(second, output, 8000, true, 16000, true, &length, &ok);
  EXPECT_EQ(samplesOf(output.data(), length, true), (std::vector<int>{40, 45, 50, 55, 60, 65, 70}));
}

// A steady stream converted block by block comes out as long as the whole stream converted at
// once, whatever the block sizes; going up, sample for sample. (Going down, a position at a
// block's seam keeps the earlier of the samples that map to it.)
TEST_F(RateConverterTest, StreamInBlocksEqualsTheWholeStream) {
  // Each case pushes 4,000 samples through one stream in blocks. Their sizes cycle through
  // `blocks`, and the last block is cut to what is left.
  const struct {
    int inRate;
    int outRate;
    std::vector<int32_t> blocks;  // sizes in samples, repeated
  } cases[] = {
      {8000, 48000, {32}},           // 4 ms frames, six times up
      {16000, 48000, {64}},          // three times up
      {8000, 11025, {50, 7, 113}},   // an uneven ratio, uneven blocks
      {48000, 16000, {500, 31}},     // down, blocks that are not multiples of three
      {44100, 8000, {441, 97}},
  };
  for (const auto& c : cases) {
    std::vector<int> input;
    // A sawtooth over -1000..1000 in steps of 37 modulo 2001, so neighbouring samples differ and a
    // misplaced sample changes the bytes.
    for (int i = 0; i < 4000; ++i) input.push_back((i * 37) % 2001 - 1000);
    const std::vector<uint8_t> bytes = bytesOf(input, true);
    // 60,000 bytes holds the largest whole result: 4,000 samples six times up at two bytes each is
    // just under 48,000 bytes.
    std::vector<uint8_t> whole(60000);
    const uint8_t* result = nullptr;
    int32_t wholeBytes = 0;
    ASSERT_TRUE(convertPcmBlock(bytes.data(), static_cast<int32_t>(bytes.size()), whole.data(),
                                static_cast<int32_t>(whole.size()), c.inRate, true, c.outRate, true,
                                &result, &wholeBytes));
    RateConverterStream stream;
    std::vector<uint8_t> joined;
    size_t at = 0;
    for (size_t k = 0; at < bytes.size(); ++k) {
      // Block sizes are in samples; two bytes each.
      const size_t size = std::min<size_t>(2 * c.blocks[k % c.blocks.size()], bytes.size() - at);
      // 4,000 bytes holds one block's output in every case. The largest is 32 samples six times
      // up, a few hundred bytes.
      std::vector<uint8_t> out(4000);
      int32_t outBytes = 0;
      ASSERT_TRUE(convertPcmStream(stream, &bytes[at], static_cast<int32_t>(size), out.data(),
                                   static_cast<int32_t>(out.size()), c.inRate, true, c.outRate,
                                   true, &result, &outBytes));
      if (k == 0) {
        // The first block is the block converted alone.
        std::vector<uint8_t> alone(4000);
        int32_t aloneBytes = 0;
        convertPcmBlock(&bytes[at], static_cast<int32_t>(size), alone.data(), 4000, c.inRate, true,
                        c.outRate, true, &result, &aloneBytes);
        EXPECT_EQ(aloneBytes, outBytes);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + outBytes, alone.begin()));
      }
      joined.insert(joined.end(), out.begin(), out.begin() + outBytes);
      at += size;
    }
    // The lengths must agree in every case. Bytes are compared only going up, because going down
    // the sample chosen at a seam can differ from the whole conversion.
    EXPECT_EQ(joined.size(), static_cast<size_t>(wholeBytes)) << c.inRate << " to " << c.outRate;
    if (c.outRate > c.inRate) {
      EXPECT_EQ(joined, std::vector<uint8_t>(whole.begin(), whole.begin() + wholeBytes))
          << c.inRate << " to " << c.outRate;
    }
  }
}

TEST_F(RateConverterTest, StreamStartsAgainWhenItsFormatChanges) {
  RateConverterStream stream;
  std::vector<uint8_t> output(100);
  const uint8_t* result = nullptr;
  int32_t length = 0;
  const std::vector<uint8_t> block = bytesOf({0, 10, 20, 30}, true);
  // 8 bytes are the block's four samples. This first call starts the stream and converts the block
  // as if alone.
  ASSERT_TRUE(convertPcmStream(stream, block.data(), 8, output.data(), 100, 8000, true, 16000,
                               true, &result, &length));
  ASSERT_TRUE(convertPcmStream(stream, block.data(), 8, output.data(), 100, 8000, true, 16000,
                               true, &result, &length));
  // Continued: the seam is filled, 2n samples for n.
  EXPECT_EQ(samplesOf(output.data(), length, true), (std::vector<int>{15, 0, 5, 10, 15, 20, 25, 30}));
  // Only the output rate changes, from 16,000 to 24,000, and that is enough to start the stream
  // afresh.
  ASSERT_TRUE(convertPcmStream(stream, block.data(), 8, output.data(), 100, 8000, true, 24000,
                               true, &result, &length));
  EXPECT_EQ(length, (3 * 3 + 1) * 2);  // a new stream: the block alone
}

TEST_F(RateConverterTest, UnusableRatesAreRefused) {
  // An output rate read from an unsigned driver field of 2^31 or more arrives negative.
  const struct {
    int inRate;
    int outRate;
  } cases[] = {{0, 16000}, {-8000, 16000}, {16000, 0}, {16000, -2147483647 - 1}, {8000, -8000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inRate << " -> " << c.outRate);
    // The log is cleared for each case, so each case must log exactly one line.
    log.clear();
    const std::vector<uint8_t> input = bytesOf({1, 2, 3, 4}, true);
    std::vector<uint8_t> output(64, 0xEE);
    int32_t length = -1;
    bool ok = true;
    // A refused call returns the output buffer with length 0. The check below shows that none of
    // its 64 bytes were written.
    EXPECT_EQ(resultOf(input, output, c.inRate, true, c.outRate, true, &length, &ok), output.data());
    EXPECT_FALSE(ok);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(output, std::vector<uint8_t>(64, 0xEE));
    EXPECT_EQ(log.entries(), std::vector<std::string>{"ERROR in WaveLib::freqDataConvert, invalid freq"});
  }
}

TEST_F(RateConverterTest, EmptyInputGivesAnEmptyResultAndTouchesNoMemory) {
  const struct {
    int32_t bytes;
    bool in16;
  } cases[] = {{0, true}, {1, true}, {0, false}, {-4, true}};
  for (const auto& c : cases) {
    // result starts as a non-null sentinel so the check below proves the converter sets it to
    // null. The sentinel is never dereferenced.
    const uint8_t* result = reinterpret_cast<const uint8_t*>(1);
    int32_t length = -1;
    // Null buffers with zero capacity leave nothing that may be read or written. No bytes, one
    // byte of 16-bit input (less than a sample) and a negative length all count as empty and
    // succeed.
    EXPECT_TRUE(convertPcmBlock(nullptr, c.bytes, nullptr, 0, 8000, c.in16, 16000, true, &result, &length));
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(length, 0);
  }
  // Empty input is not an error, so nothing is logged.
  EXPECT_TRUE(log.entries().empty());
}
