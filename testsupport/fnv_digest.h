// 64-bit FNV-1a over bytes and 32-bit values (little-endian), for the digests that guard a
// change made for speed: any output bit that moves changes the value.
#pragma once

#include <cstddef>
#include <cstdint>

class FnvDigest {
 public:
  void add(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      value_ ^= bytes[i];
      value_ *= 0x100000001b3ull;
    }
  }
  void add(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    add(b, 4);
  }
  uint64_t value() const { return value_; }

 private:
  uint64_t value_ = 0xcbf29ce484222325ull;
};
