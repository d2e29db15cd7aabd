// Writes a recorded call as a 16-bit PCM WAV file: the 44-byte RIFF/WAVE header, then the
// samples of the call's two raw files, either as stereo (microphone left, far end right) or
// as a mono mix of both. Every field is written byte by byte, little-endian.
#pragma once

#include <cstdint>
#include <cstdio>

// The largest per-channel byte count a stereo WAV can announce: 36 + 2 × length must fit
// in the header's 32-bit chunk size.
constexpr int32_t kMaxCallLength = 2147483628;

// The bytes taken from each raw file: the smaller of the two sizes, made even. False when a
// size is unknown (negative) or the result is larger than kMaxCallLength.
bool callLength(int64_t micSize, int64_t spkSize, int32_t* length);

// True when sampleRate is positive and a stereo header's byte rate (4 × rate) fits in 32 bits.
bool isUsableSampleRate(int32_t sampleRate);

// Writes the 44 header bytes for length bytes per channel (even, not negative), two channels
// when stereo, else one. out is positioned at its start. False when a write failed.
bool writeWavHeader(std::FILE* out, int32_t sampleRate, int32_t length, bool stereo);

// Writes length / 2 steps behind the header: stereo writes the microphone sample, then the
// far-end sample; mono writes (spk >> 1) + (mic >> 1). A sample that cannot be read whole
// (end of file) counts as 0, so the data always has the length the header announced.
// False when a write failed or an input reported a read error. Closes no stream.
bool writeWavSamples(std::FILE* mic, std::FILE* spk, std::FILE* out, int32_t length, bool stereo);
