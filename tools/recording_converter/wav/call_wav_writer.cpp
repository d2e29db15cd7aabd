/*
 * Turns a call's two raw 16-bit sample files into a PCM WAV. callLength picks the bytes taken per
 * channel and isUsableSampleRate checks the rate. writeWavHeader is then written at the start of
 * the output, and writeWavSamples appends exactly the data that header announces. Every multi-byte
 * field goes out little-endian through the local put helpers, whatever the host's byte order.
 */
#include "tools/recording_converter/wav/call_wav_writer.h"

namespace {

bool putTag(std::FILE* out, const char* tag) { return std::fwrite(tag, 1, 4, out) == 4; }

bool putU16(std::FILE* out, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xff), static_cast<uint8_t>(value >> 8)};
  return std::fwrite(bytes, 1, 2, out) == 2;
}

bool putU32(std::FILE* out, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value & 0xff),
                            static_cast<uint8_t>((value >> 8) & 0xff),
                            static_cast<uint8_t>((value >> 16) & 0xff),
                            static_cast<uint8_t>(value >> 24)};
  return std::fwrite(bytes, 1, 4, out) == 4;
}

// One little-endian sample; 0 when the stream does not deliver two bytes.
int16_t readSample(std::FILE* in) {
  uint8_t bytes[2];
  if (std::fread(bytes, 1, 2, in) != 2) return 0;
  // Assembled as unsigned and then cast, so the bytes 0x00 0x80 read as -32768.
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

bool putSample(std::FILE* out, int16_t sample) { return putU16(out, static_cast<uint16_t>(sample)); }

}  // namespace

bool callLength(int64_t micSize, int64_t spkSize, int32_t* length) {
  if (micSize < 0 || spkSize < 0) return false;
  int64_t bytes = micSize < spkSize ? micSize : spkSize;
  // For example, sizes 1000 and 801 give 801, which becomes 800, since each sample takes two
  // bytes.
  bytes -= bytes % 2;
  if (bytes > kMaxCallLength) return false;
  *length = static_cast<int32_t>(bytes);
  return true;
}

bool isUsableSampleRate(int32_t sampleRate) {
  // UINT32_MAX / 4 is 1073741823, the largest rate whose stereo byte rate of 4 × rate still fits
  // the 32-bit field.
  return sampleRate > 0 && static_cast<uint32_t>(sampleRate) <= UINT32_MAX / 4;
}

bool writeWavHeader(std::FILE* out, int32_t sampleRate, int32_t length, bool stereo) {
  const uint32_t channels = stereo ? 2 : 1;
  const uint32_t rate = static_cast<uint32_t>(sampleRate);
  // length counts bytes per channel: 800 in stereo gives 1600 data bytes and a chunk size of 1636.
  const uint32_t dataSize = static_cast<uint32_t>(length) * channels;
  bool ok = putTag(out, "RIFF");
  // Each put is evaluated before the &&, so every field is still attempted after an earlier
  // failure; ok only records that one of them failed.
  ok = putU32(out, 36 + dataSize) && ok;
  ok = putTag(out, "WAVE") && ok;
  ok = putTag(out, "fmt ") && ok;
  ok = putU32(out, 16) && ok;
  ok = putU16(out, 1) && ok;
  ok = putU16(out, static_cast<uint16_t>(channels)) && ok;
  ok = putU32(out, rate) && ok;
  ok = putU32(out, channels * rate * 2) && ok;
  ok = putU16(out, static_cast<uint16_t>(channels * 2)) && ok;
  ok = putU16(out, 16) && ok;
  ok = putTag(out, "data") && ok;
  ok = putU32(out, dataSize) && ok;
  return ok;
}

bool writeWavSamples(std::FILE* mic, std::FILE* spk, std::FILE* out, int32_t length, bool stereo) {
  for (int32_t step = 0; step < length / 2; ++step) {
    const int16_t micSample = readSample(mic);
    const int16_t spkSample = readSample(spk);
    bool written;
    // In mono, 100 and -1 mix to 50 + (-1) = 49; the shift rounds negative samples down, so -1 and
    // -1 give -2.
    if (stereo) {
      written = putSample(out, micSample) && putSample(out, spkSample);
    } else {
      // Halving each side first keeps the 16-bit sum from overflowing.
      written = putSample(out, static_cast<int16_t>((spkSample >> 1) + (micSample >> 1)));
    }
    if (!written) return false;
  }
  // readSample turns a read error into 0 just like end of file, so only these flags reveal it once
  // the loop is done.
  return !std::ferror(mic) && !std::ferror(spk) && !std::ferror(out);
}
