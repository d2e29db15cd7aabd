// Feeds a looping 16-bit input to main channel 0 one frame at a time, for the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Little-endian bytes of 16-bit samples made by sample(i) for i = 0..count-1.
template <typename Sample>
std::vector<uint8_t> sixteenBitBytes(int32_t count, Sample sample) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * 2);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t v = sample(i);
    bytes[2 * static_cast<size_t>(i)] = static_cast<uint8_t>(v & 0xFF);
    bytes[2 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  return bytes;
}

class FrameFeed {
 public:
  FrameFeed(std::vector<uint8_t> input, int32_t rate);
  // One frame of the input through channel 0; the input starts again at its end.
  void processNext();
  const uint8_t* output() const { return out_.data(); }
  size_t frameCount() const { return in_.size() / frameBytes_; }

 private:
  std::vector<uint8_t> in_;
  std::vector<uint8_t> out_;
  size_t frameBytes_;
  size_t at_ = 0;
};
