// Conversion of a block of mono PCM between two sample rates and sample widths (8-bit unsigned
// with 128 as the zero line, or 16-bit signed little-endian). A rising rate is filled in by
// linear interpolation, a falling rate keeps for each output position the last input sample
// that maps to it. A block converted alone makes (n - 1) x ratio + 1 samples of n; a steady
// stream converted block by block carries its position and last sample in a RateConverterStream,
// so that it comes out as long as the whole stream would.
#pragma once

#include <cstdint>

// Converts input (inputBytes long) into output (capacity bytes). On success *result points
// either at input itself (equal rates and widths: nothing is copied) or at output, and
// *resultBytes counts the bytes there. On failure *result is output, *resultBytes 0, and the
// failure is logged under "WaveLib::freqDataConvert".
// What a stream carries from one block to the next. A zeroed record, or a change of rates or
// widths, starts the stream again; its first block comes out as convertPcmBlock makes it.
struct RateConverterStream {
  int32_t inputRate = 0;
  int32_t outputRate = 0;
  bool input16Bit = false;
  bool output16Bit = false;
  int64_t samplesIn = 0;   // input samples converted since the stream started
  int32_t lastValue = 0;   // the last of them, as read
};

bool convertPcmBlock(const uint8_t* input, int32_t inputBytes, uint8_t* output, int32_t capacity,
                     int32_t inputRate, bool input16Bit, int32_t outputRate, bool output16Bit,
                     const uint8_t** result, int32_t* resultBytes);

// As convertPcmBlock, continuing `stream`.
bool convertPcmStream(RateConverterStream& stream, const uint8_t* input, int32_t inputBytes,
                      uint8_t* output, int32_t capacity, int32_t inputRate, bool input16Bit,
                      int32_t outputRate, bool output16Bit, const uint8_t** result,
                      int32_t* resultBytes);
