// Conversion of a block of mono PCM between two sample rates and sample widths (8-bit unsigned
// with 128 as the zero line, or 16-bit signed little-endian). A rising rate is filled in by
// linear interpolation, a falling rate keeps for each output position the last input sample
// that maps to it. No state is kept between calls: each block is converted as if it stood alone.
#pragma once

#include <cstdint>

// Converts input (inputBytes long) into output (capacity bytes). On success *result points
// either at input itself (equal rates and widths: nothing is copied) or at output, and
// *resultBytes counts the bytes there. On failure *result is output, *resultBytes 0, and the
// failure is logged under "WaveLib::freqDataConvert".
bool convertPcmBlock(const uint8_t* input, int32_t inputBytes, uint8_t* output, int32_t capacity,
                     int32_t inputRate, bool input16Bit, int32_t outputRate, bool output16Bit,
                     const uint8_t** result, int32_t* resultBytes);
