/*
 * Reads the header fields the builder checks and streams the samples in frames. Each header read
 * seeks to its own fixed offset, so they may come in any order. forEachFrame seeks to the samples
 * itself before it reads.
 */
#include "wav_frames.h"

#include <cmath>

namespace {

constexpr long kRateOffset = 24;
constexpr long kChannelsOffset = 22;
constexpr long kBitsOffset = 34;
constexpr uint32_t kTickRate = 8000;
constexpr uint32_t kHighestRate = 64000;
constexpr uint32_t kCycleTicks = 32;

// A 16-bit little-endian field of the header.
bool readU16At(std::FILE* file, long offset, uint16_t& value) {
  unsigned char bytes[2];
  if (std::fseek(file, offset, SEEK_SET) != 0) return false;
  if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return false;
  // Little-endian: the first byte is the low one.
  value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

}  // namespace

bool readWavRate(std::FILE* file, uint32_t& rate) {
  unsigned char bytes[4];
  if (std::fseek(file, kRateOffset, SEEK_SET) != 0) return false;
  if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return false;
  // Each byte is shifted to its own weight, so 40 1E 01 00 reads as 73,280.
  rate = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return true;
}

bool isMono16Bit(std::FILE* file) {
  uint16_t channels = 0;
  uint16_t bits = 0;
  return readU16At(file, kChannelsOffset, channels) && readU16At(file, kBitsOffset, bits) &&
         channels == 1 && bits == 16;
}

bool isEngineRate(uint32_t rate) {
  // Rate 0 would pass the modulo test, so it is refused explicitly.
  return rate != 0 && rate % kTickRate == 0 && rate <= kHighestRate;
}

uint32_t cycleSamples(uint32_t rate) {
  // For every engine rate the product is whole, 32 samples per 8,000 Hz; 64,000 gives 256.
  return static_cast<uint32_t>(std::ceil(static_cast<double>(rate) * kCycleTicks / kTickRate));
}

int64_t forEachFrame(std::FILE* file, long samplesOffset, int16_t* frame, uint32_t frameSamples,
                     const std::function<bool()>& onFrame) {
  // A failed seek returns 0, the same result as an empty file.
  if (std::fseek(file, samplesOffset, SEEK_SET) != 0) return 0;
  int64_t frames = 0;
  uint32_t held = 0;
  unsigned char bytes[2];
  while (std::fread(bytes, 1, sizeof bytes, file) == sizeof bytes) {
    // The two bytes are joined as unsigned and then cast, so FF FF becomes -1.
    frame[held++] = static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
    if (held < frameSamples) continue;
    // The next frame overwrites the buffer from index 0, so onFrame must use the frame before it
    // returns.
    held = 0;
    ++frames;
    if (!onFrame()) return -1;
  }
  return frames;
}
