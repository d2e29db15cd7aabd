// Reading a speaker's recording as the registration runs it: the rate at byte 24 of a WAV file,
// then 16-bit little-endian mono samples from a byte offset (44 in a WAV file, 0 in the tray
// program's headerless joined recording) to the end of the file, one engine cycle at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

// The rate at byte 24; false when the file is too short to hold it.
bool readWavRate(std::FILE* file, uint32_t& rate);

// Whether the header's format fields (channel count at byte 22, bits per sample at byte 34) give
// mono 16-bit samples, the only ones the frames are read as; false when the file is too short.
bool isMono16Bit(std::FILE* file);

// The rates the engine works at: a multiple of 8,000 from 8,000 to 64,000 Hz.
bool isEngineRate(uint32_t rate);

// Samples of one 4 ms engine cycle at rate: ceil(rate * 32 / 8,000).
uint32_t cycleSamples(uint32_t rate);

// Where the samples of a speaker's WAV file begin: the header is exactly 44 bytes.
inline constexpr long kWavSamplesOffset = 44;

// Reads the samples from byte samplesOffset into frame, frameSamples at a time, and calls
// onFrame for each whole frame (false from it stops the reading). A last incomplete frame and a
// trailing odd byte are dropped. Gives the number of frames handed over, or -1 when onFrame stopped the reading.
int64_t forEachFrame(std::FILE* file, long samplesOffset, int16_t* frame, uint32_t frameSamples,
                     const std::function<bool()>& onFrame);
