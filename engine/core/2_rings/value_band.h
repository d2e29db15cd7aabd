// The value tests of the turning-point searches on 16-bit ticks x around a 16-bit value v
// (|x - v| >= T, |x - v| <= E, x <= v - T, x >= v + T), each as a closed band of values: bounds
// held to the 16-bit range give the same answer for every 16-bit x as the true bounds, and the
// same two comparisons run in vector lanes (tick_search.h).
#pragma once

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A closed band of values lo..hi within the 16-bit range; a tick passes when it lies inside the
// band, or outside it when `outside` is set. A band no 16-bit value reaches is 32767..-32768,
// which every value misses. Widths beyond 65,535 reach every 16-bit value from any 16-bit v, so
// they are held there and nothing overflows. One value is tested with one unsigned comparison:
// x - lo, taken modulo 2^32, is at most width (hi - lo) exactly when x lies in lo..hi; the empty
// band has a low end no 16-bit value reaches and width 0 for it.
struct TickBand {
  // |x - v| >= T: outside v - (T - 1) .. v + (T - 1); with T < 1 every value passes.
  static TickBand farFrom(int32_t v, int32_t T) {
    if (T < 1) return empty(true);
    return around(v, std::min(T - 1, 65535), true);
  }
  // |x - v| <= E: inside v - E .. v + E; with E < 0 no value passes.
  static TickBand closeTo(int32_t v, int32_t E) {
    if (E < 0) return empty(false);
    return around(v, std::min(E, 65535), false);
  }
  // x <= v - T.
  static TickBand below(int32_t v, int32_t T) {
    const int32_t high = v - std::clamp(T, -65536, 65536);
    return high < -32768 ? empty(false) : make(-32768, std::min(high, 32767), false);
  }
  // x >= v + T.
  static TickBand above(int32_t v, int32_t T) {
    const int32_t low = v + std::clamp(T, -65536, 65536);
    return low > 32767 ? empty(false) : make(std::max(low, -32768), 32767, false);
  }

  bool operator()(int32_t x) const {
    return (static_cast<uint32_t>(x) - static_cast<uint32_t>(low) <= width) != outside;
  }

  int16_t lo;
  int16_t hi;
  bool outside;
  int32_t low;     // lo, or 40,000 for the empty band
  uint32_t width;  // hi - lo, or 0 for the empty band
#if defined(__SSE2__)
  __m128i loLanes;  // lo and hi in each of eight lanes
  __m128i hiLanes;
#endif

 private:
  static TickBand make(int32_t l, int32_t h, bool out) {
    return band(static_cast<int16_t>(l), static_cast<int16_t>(h), out, l, static_cast<uint32_t>(h - l));
  }
  static TickBand empty(bool out) { return band(32767, -32768, out, 40000, 0); }
  static TickBand band(int16_t lo, int16_t hi, bool outside, int32_t low, uint32_t width) {
    TickBand b;
    b.lo = lo;
    b.hi = hi;
    b.outside = outside;
    b.low = low;
    b.width = width;
#if defined(__SSE2__)
    b.loLanes = _mm_set1_epi16(lo);
    b.hiLanes = _mm_set1_epi16(hi);
#endif
    return b;
  }
  // v - r .. v + r with r >= 0 always holds v, so it is never empty.
  static TickBand around(int32_t v, int32_t r, bool out) {
    return make(std::max(v - r, -32768), std::min(v + r, 32767), out);
  }
};
