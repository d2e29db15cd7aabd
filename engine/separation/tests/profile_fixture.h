// A small speaker profile with a distinct, non-zero value in every field of its separation model,
// written byte by byte from a table of offsets, independently of the engine's own writer.
// Four templates form two keys: key 131 holds templates 3, 0, 2 (in that order in odd slots,
// reversed in even ones) and key 4321 holds template 1.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace fixture {

constexpr uint32_t kModel = 44;
constexpr uint32_t kTemplates = 650224;
constexpr uint32_t kTemplateBytes = 868;
constexpr int32_t kTemplateCount = 4;

// Offsets in the profile.
constexpr uint32_t kPitchCeiling = kModel + 60;
constexpr uint32_t kPitchBounds = kModel + 64;
constexpr uint32_t kKeyCount = kModel + 172;
constexpr uint32_t kKeyTable = kModel + 176;
constexpr uint32_t kKeyChains = kModel + 80176;
constexpr uint32_t kKeyLookup = kModel + 640176;
inline uint32_t chain(int32_t key, int32_t slot) { return kKeyChains + 8 * (7 * key + slot); }
inline uint32_t templateAt(int32_t i) { return kTemplates + kTemplateBytes * i; }
// Offsets in a template.
constexpr uint32_t kHarmonicCount = 800;
constexpr uint32_t kStrongest = 862;
constexpr uint32_t kNext = 820;

inline void put32(std::vector<uint8_t>& p, uint32_t at, uint32_t v) {
  for (int32_t i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put16(std::vector<uint8_t>& p, uint32_t at, uint32_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void putFloat(std::vector<uint8_t>& p, uint32_t at, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put32(p, at, bits);
}

inline std::vector<uint8_t> profile() {
  std::vector<uint8_t> p(kTemplates + kTemplateBytes * kTemplateCount, 0);
  put16(p, 0, 5);
  put32(p, 4, 41);  // pitch centre
  put32(p, 8, 7);   // pitch spread
  p[kModel] = 1;    // ready
  put32(p, kModel + 4, kTemplateCount);
  put32(p, kModel + 8, kTemplateCount);
  put32(p, kModel + 12, 1383451);
  put32(p, kPitchCeiling, 11);
  const float bounds[10] = {4.25f, 3.75f, 4.5f, 3.5f, 5.0f, 3.0f, 5.5f, 2.5f, 6.0f, 2.0f};
  for (int32_t i = 0; i < 10; ++i) putFloat(p, kPitchBounds + 4 * i, bounds[i]);
  putFloat(p, kModel + 104, 0.5f);    // deviation
  putFloat(p, kModel + 108, 0.625f);  // pitched share high
  putFloat(p, kModel + 112, 0.375f);  // pitched share low
  put32(p, kModel + 168, 128);
  put32(p, kKeyCount, 2);
  put32(p, kKeyTable, 3);
  put32(p, kKeyTable + 4, 131);
  put32(p, kKeyTable + 8, 1);
  put32(p, kKeyTable + 12, 4321);
  for (int32_t s = 1; s < 7; ++s) {
    const bool odd = s % 2 == 1;
    put32(p, chain(0, s), odd ? 3 : 2);
    put32(p, chain(0, s) + 4, odd ? 2 : 3);
    put32(p, chain(1, s), 1);
    put32(p, chain(1, s) + 4, 1);
  }
  for (int32_t k = 0; k < 5000; ++k) put16(p, kKeyLookup + 2 * k, 0xFFFF);
  put16(p, kKeyLookup + 2 * 131, 0);
  put16(p, kKeyLookup + 2 * 4321, 1);

  // Template i: fields from 17 * (i + 1) on; next links by key and slot parity.
  const int32_t nextOdd[4] = {2, -1, -1, 0};
  const int32_t nextEven[4] = {3, -1, 0, -1};
  for (int32_t i = 0; i < kTemplateCount; ++i) {
    const uint32_t t = templateAt(i);
    const int32_t v = 17 * (i + 1);
    putFloat(p, t + 0, 2.0f + 0.25f * i);      // pitch
    putFloat(p, t + 4, 2.125f + 0.25f * i);    // alternative pitch
    put32(p, t + 8, 3000 + v);                 // peak-to-peak
    put32(p, t + 12, 90000 + v);               // position
    putFloat(p, t + 16, 2.0625f + 0.25f * i);  // long pitches
    putFloat(p, t + 20, 2.1875f + 0.25f * i);
    p[t + 24] = 1;                             // built
    p[t + 25] = 1;                             // usable
    p[t + 26] = 1;                             // pitch from signal
    putFloat(p, t + 28, 2.3125f + 0.25f * i);  // template pitch
    for (int32_t k = 0; k < 384; ++k) put16(p, t + 32 + 2 * k, static_cast<uint32_t>((v * k) % 1024 + 1));
    for (int32_t s = 0; s < 7; ++s) {
      put16(p, t + kHarmonicCount + 2 * s, static_cast<uint32_t>(10 * s + i + 1));
      const int32_t next = s == 0 ? 70 + i : (s % 2 == 1 ? nextOdd[i] : nextEven[i]);
      put32(p, t + kNext + 4 * s, static_cast<uint32_t>(next));
      put16(p, t + 848 + 2 * s, static_cast<uint32_t>(500 + v + s));  // sort values
    }
    put32(p, t + 816, i == 1 ? 4321 : 131);  // key
    put16(p, t + kStrongest, static_cast<uint32_t>(3 + i));
    put16(p, t + 864, static_cast<uint32_t>(9 + i));  // second harmonic
  }
  return p;
}

}  // namespace fixture
