// The short searches of the turning-point finder: the first tick going up, or the last going
// down, whose 16-bit value lies inside (or outside) a band of values. With SSE2 eight ticks are
// tested at once, so a search of a few ticks costs one well-predicted branch instead of a loop
// whose exit point varies. Either form gives exactly the plain loop's tick.
#pragma once

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "extreme_finder.h"
#include "sample_ring.h"
#include "value_band.h"

namespace tick_search {

// Where the ticks of a span come from. Each source gives single ticks (at); a source with
// kWindows also tells whether it may read the eight ticks t..t+7 at once (fits) and gives them
// (ticks).

// An array holding ticks first..last (sample t is samples[t - offset]); windows stay within them.
struct ArraySource {
  static constexpr bool kWindows = true;
  ArraySource(const int16_t* s, int32_t o, int32_t first, int32_t last)
      : samples(s), offset(o), windowFirst(first), windowStarts(std::max(last - first - 6, 0)) {}
  int32_t at(int32_t t) const { return samples[t - offset]; }
  bool fits(int32_t t) const {
    return static_cast<uint32_t>(t - windowFirst) < static_cast<uint32_t>(windowStarts);
  }
  const int16_t* ticks(int32_t t) const { return samples + (t - offset); }
  const int16_t* samples;
  int32_t offset;
  int32_t windowFirst;   // the first tick a window may start at
  int32_t windowStarts;  // how many may: first .. last - 7
};

// The sample ring, read directly while a tick lies within the ring from the read base taken at
// the start (a multiple of the ring's length, so the index is the one the ring would give).
// Windows never reach across the ring's end.
struct RingSource {
  static constexpr bool kWindows = true;
  explicit RingSource(SampleRing* r) : ring(r), ring0(r->asTicks), base(r->iReadBase) {}
  int32_t at(int32_t t) const {
    const int32_t d = t - base;
    if (static_cast<uint32_t>(d) < static_cast<uint32_t>(SampleRing::kTicks)) return ring0[d];
    return ring->getSample(t);
  }
  bool fits(int32_t t) const {
    return static_cast<uint32_t>(t - base) <= static_cast<uint32_t>(SampleRing::kTicks - 8);
  }
  const int16_t* ticks(int32_t t) const { return ring0 + (t - base); }
  SampleRing* ring;
  const int16_t* ring0;
  int32_t base;
};

#if defined(__SSE2__)
// The band over the eight ticks from p: bit 2i (and 2i + 1) of the mask is set when tick i passes.
inline uint32_t laneMask(const TickBand& band, const int16_t* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i missed = _mm_or_si128(_mm_cmplt_epi16(x, band.loLanes), _mm_cmpgt_epi16(x, band.hiLanes));
  return static_cast<uint32_t>(_mm_movemask_epi8(missed)) ^ (band.outside ? 0u : 0xFFFFu);
}

// The lowest passing lane of a mask, 8 when none passes (a stop bit above lane 7).
inline int32_t lowestLane(uint32_t bits) { return __builtin_ctz(bits | 0x10000u) / 2; }
// How far the highest passing lane lies below lane 7, 8 when none passes (a stop bit below
// lane 0).
inline int32_t highestLaneBelow7(uint32_t bits) { return 8 - (31 - __builtin_clz((bits << 2) | 1u)) / 2; }
#endif

// The plain loops: from tick t up (down) to `to`, the first tick that passes; kNotSet when none.
template <typename Source>
int32_t plainUp(const Source& s, int32_t t, int32_t to, const TickBand& band) {
  for (; t <= to; ++t) {
    if (band(s.at(t))) return t;
  }
  return kNotSet;
}

template <typename Source>
int32_t plainDown(const Source& s, int32_t t, int32_t to, const TickBand& band) {
  for (; t >= to; --t) {
    if (band(s.at(t))) return t;
  }
  return kNotSet;
}

// The first tick from `from` up to `to` that passes the band; kNotSet when none does (or
// from > to). Ticks the source gives no window for are read one at a time.
template <typename Source>
[[gnu::always_inline]] inline int32_t searchUp(const Source& s, int32_t from, int32_t to,
                                               const TickBand& band) {
#if defined(__SSE2__)
  if constexpr (Source::kWindows) {
    for (int32_t t = from; t <= to; t += 8) {
      const int32_t more = to - t;  // ticks of the range after t
      if (s.fits(t)) {
        // Lanes beyond the range may pass too: the lowest passing lane counts only up to `more`.
        const int32_t lane = lowestLane(laneMask(band, s.ticks(t)));
        if (lane < 8) return lane <= more ? t + lane : kNotSet;
        continue;
      }
      // Near the end of what the source may read: the range's last window, lanes from t on.
      if (more < 7 && s.fits(to - 7)) {
        const int32_t lane = lowestLane(laneMask(band, s.ticks(to - 7)) >> (2 * (7 - more)));
        return lane <= more ? t + lane : kNotSet;
      }
      return plainUp(s, t, to, band);
    }
    return kNotSet;
  }
#endif
  return plainUp(s, from, to, band);
}

// The first tick from `from` down to `to` that passes the band; kNotSet when none does (or
// from < to).
template <typename Source>
[[gnu::always_inline]] inline int32_t searchDown(const Source& s, int32_t from, int32_t to,
                                                 const TickBand& band) {
#if defined(__SSE2__)
  if constexpr (Source::kWindows) {
    for (int32_t t = from; t >= to; t -= 8) {
      const int32_t more = t - to;  // ticks of the range below t
      if (s.fits(t - 7)) {
        // Lane 7 holds t: the highest passing lane counts only up to `more` below it.
        const int32_t below = highestLaneBelow7(laneMask(band, s.ticks(t - 7)));
        if (below < 8) return below <= more ? t - below : kNotSet;
        continue;
      }
      // Near the start of what the source may read: the range's first window, lanes up to t.
      if (more < 7 && s.fits(to)) {
        const int32_t below = highestLaneBelow7((laneMask(band, s.ticks(to)) << (2 * (7 - more))) & 0xFFFFu);
        return below <= more ? t - below : kNotSet;
      }
      return plainDown(s, t, to, band);
    }
    return kNotSet;
  }
#endif
  return plainDown(s, from, to, band);
}

}  // namespace tick_search
