#include "app/audio/rate_converter.h"

#include "engine/core/glob.h"

namespace {

const char kLogName[] = "WaveLib::freqDataConvert";

enum class Path { Interpolate, Decimate, WidthOnly };

// Reads and writes samples of one width, and turns an input value into an output value.
struct Samples {
  const uint8_t* input;
  uint8_t* output;
  bool input16Bit;
  bool output16Bit;

  int32_t read(int32_t index) const {
    if (!input16Bit) return input[index];
    return static_cast<int16_t>(static_cast<uint16_t>(input[2 * index] | (input[2 * index + 1] << 8)));
  }

  // 16 to 8 bit maps -32768..32767 onto 0..255; 8 to 16 bit maps 0..255 onto -32768..32512.
  int32_t widen(int32_t value) const {
    if (input16Bit == output16Bit) return value;
    if (input16Bit) return (value + 32768) >> 8;
    return value * 256 - 32768;
  }

  void write(int32_t position, int32_t value) const {
    const int32_t v = widen(value);
    if (output16Bit) {
      output[2 * position] = static_cast<uint8_t>(v & 0xFF);
      output[2 * position + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    } else {
      output[position] = static_cast<uint8_t>(v & 0xFF);
    }
  }
};

// The output position of stream input index i: the exact product of i and the single-precision
// ratio, truncated toward zero.
int64_t positionOf(int64_t i, float ratio) {
  return static_cast<int64_t>(static_cast<double>(i) * static_cast<double>(ratio));
}

// Where a block starting at stream index `first` writes: the output position after the one of
// the stream's previous sample.
int64_t baseOf(int64_t first, float ratio) { return first == 0 ? 0 : positionOf(first - 1, ratio) + 1; }

// Fills the positions between two input samples by equal integer steps on their values. Returns
// the block's index of the last output sample written.
int32_t interpolate(const Samples& s, int32_t count, float ratio, int64_t first, int32_t before) {
  const int64_t base = baseOf(first, ratio);
  int32_t previous = before;
  int64_t last = first == 0 ? 0 : base - 1;
  int32_t i = 0;
  if (first == 0) {
    previous = s.read(0);
    s.write(0, previous);
    i = 1;
  }
  for (; i < count; ++i) {
    const int64_t j = positionOf(first + i, ratio);
    const int32_t value = s.read(i);
    if (j > last + 1) {
      const int32_t step = (value - previous) / static_cast<int32_t>(j - last);
      for (int64_t k = last + 1; k < j; ++k) {
        s.write(static_cast<int32_t>(k - base), previous + static_cast<int32_t>(k - last) * step);
      }
    }
    s.write(static_cast<int32_t>(j - base), value);
    last = j;
    previous = value;
  }
  return static_cast<int32_t>(last - base);
}

// A position already written by the stream's previous block is not written again.
int32_t decimate(const Samples& s, int32_t count, float ratio, int64_t first) {
  const int64_t base = baseOf(first, ratio);
  for (int32_t i = 0; i < count; ++i) {
    const int64_t j = positionOf(first + i, ratio) - base;
    if (j >= 0) s.write(static_cast<int32_t>(j), s.read(i));
  }
  return static_cast<int32_t>(positionOf(first + count - 1, ratio) - base);
}

int32_t convertWidthOnly(const Samples& s, int32_t count) {
  for (int32_t i = 0; i < count; ++i) s.write(i, s.read(i));
  return count - 1;
}

Path choosePath(bool sameWidth, float ratio) {
  if (!sameWidth && ratio >= 0.99 && ratio <= 1.01) return Path::WidthOnly;
  return ratio > 1.0f ? Path::Interpolate : Path::Decimate;
}

}  // namespace

bool convertPcmBlock(const uint8_t* input, int32_t inputBytes, uint8_t* output, int32_t capacity,
                     int32_t inputRate, bool input16Bit, int32_t outputRate, bool output16Bit,
                     const uint8_t** result, int32_t* resultBytes) {
  RateConverterStream alone;
  return convertPcmStream(alone, input, inputBytes, output, capacity, inputRate, input16Bit,
                          outputRate, output16Bit, result, resultBytes);
}

bool convertPcmStream(RateConverterStream& stream, const uint8_t* input, int32_t inputBytes,
                      uint8_t* output, int32_t capacity, int32_t inputRate, bool input16Bit,
                      int32_t outputRate, bool output16Bit, const uint8_t** result,
                      int32_t* resultBytes) {
  if (stream.inputRate != inputRate || stream.outputRate != outputRate ||
      stream.input16Bit != input16Bit || stream.output16Bit != output16Bit) {
    stream = RateConverterStream{inputRate, outputRate, input16Bit, output16Bit};
  }
  if (inputRate == outputRate && input16Bit == output16Bit) {
    *result = input;
    *resultBytes = inputBytes;
    return true;
  }
  *result = output;
  *resultBytes = 0;
  // A rate of 0 or below, on either side, would place samples before the output buffer.
  if (inputRate <= 0 || outputRate <= 0) {
    logLine(LogLevel::Error, kLogName, "invalid freq\n");
    return false;
  }

  const float ratio = static_cast<float>(static_cast<double>(outputRate) / inputRate);
  const int32_t inputWidth = input16Bit ? 2 : 1;
  const int32_t outputWidth = output16Bit ? 2 : 1;
  const int32_t count = inputBytes / inputWidth;
  if (count <= 0) return true;

  const Path path = choosePath(input16Bit == output16Bit, ratio);
  const double bound = static_cast<double>(count) * outputWidth * ratio + 2.0;
  // The width-only path writes every input sample, which the rate bound alone does not cover
  // for ratios just below 1.
  const bool fits = capacity > bound &&
                    (path != Path::WidthOnly ||
                     capacity >= static_cast<int64_t>(count) * outputWidth);
  if (!fits) {
    logLine(LogLevel::Error, kLogName, "the output buffer is too small");
    return false;
  }

  const Samples samples{input, output, input16Bit, output16Bit};
  const int32_t lastIn = samples.read(count - 1);  // before any write, should output be input
  int32_t last = 0;
  switch (path) {
    case Path::Interpolate:
      last = interpolate(samples, count, ratio, stream.samplesIn, stream.lastValue);
      break;
    case Path::Decimate: last = decimate(samples, count, ratio, stream.samplesIn); break;
    case Path::WidthOnly: last = convertWidthOnly(samples, count); break;
  }
  stream.samplesIn += count;
  stream.lastValue = lastIn;
  *resultBytes = (last + 1) * outputWidth;
  return true;
}
