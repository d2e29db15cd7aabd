// The tests |x - v| >= T and |x - v| <= E of the turning-point searches on 16-bit x and v, each
// as one unsigned comparison: x - low, taken modulo 2^32, falls within 0..width exactly when x
// lies in the closed band around v (the band is at most 2^32 - 2 wide, and x - v is at most
// 65,535 away from its centre). A low that no 16-bit value reaches, with width 0, stands for an
// empty band.
#pragma once

#include <cstdint>

namespace value_band {
constexpr uint32_t kOutside16 = 40000;
}

// |x - v| >= T
struct FarFrom {
  FarFrom(int32_t v, int32_t T)
      : low(T >= 1 ? static_cast<uint32_t>(v) - static_cast<uint32_t>(T - 1) : value_band::kOutside16),
        width(T >= 1 ? 2u * static_cast<uint32_t>(T - 1) : 0u) {}
  bool operator()(int32_t x) const { return static_cast<uint32_t>(x) - low > width; }
  uint32_t low;
  uint32_t width;
};

// |x - v| <= E
struct CloseTo {
  CloseTo(int32_t v, int32_t E)
      : low(E >= 0 ? static_cast<uint32_t>(v) - static_cast<uint32_t>(E) : value_band::kOutside16),
        width(E >= 0 ? 2u * static_cast<uint32_t>(E) : 0u) {}
  bool operator()(int32_t x) const { return static_cast<uint32_t>(x) - low <= width; }
  uint32_t low;
  uint32_t width;
};
