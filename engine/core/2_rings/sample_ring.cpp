#include "sample_ring.h"

#include <algorithm>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cycle_ring.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/number_formats.h"

void SampleRing::init() {
  iSampleIndex = 0;
  iTickIndex = 0;
  iWraps = 0;
  iReadBase = 0;
  bDcLocked = 0;
  iDcOffset = 0;
  iDcLockTime = -1;
}

bool SampleRing::reset() {
  iSampleIndex = 0;
  iTickIndex = 0;
  iWraps = 0;
  iReadBase = 0;
  return false;
}

void SampleRing::setRate() {
  const int32_t rate = pContext->iFrequency;
  iRateFactor = rate / 8000;
  if (iRateFactor < 1) iRateFactor = 1;
  iLastSampleIndex = iRateFactor * kTicks - 1;
  // The last device sample of each group of the rate factor completes the tick: a plain
  // decimation. Keeps the two write indices in step when the rate changes while samples flow.
  iSampleIndex = iTickIndex * iRateFactor;
}

int32_t SampleRing::ringIndexOutside(int32_t tickTime) {
  int32_t d = tickTime - iReadBase;
  if (d >= kTicks) {
    iReadBase += kTicks;
    d -= kTicks;
  }
  // Callers ask only for the last 24,000 ticks; anything else still lands inside the ring.
  d %= kTicks;
  return d < 0 ? d + kTicks : d;
}

namespace {

// The first of p[0..n-1] (firstWithin) or of p[0], p[-1] .. p[1-n] (lastWithin) that lies within
// the range; n when none does. The vector lanes make the scalar test's two comparisons on the
// range's bounds held to the 16-bit range, which a 16-bit tick passes exactly when it passes
// the test on the true bounds.
#if defined(__SSE2__)
struct LaneRange {
  explicit LaneRange(const SampleRing::Within& r)
      : lo(_mm_set1_epi16(static_cast<int16_t>(std::clamp(r.lo, -32768, 32767)))),
        hi(_mm_set1_epi16(static_cast<int16_t>(std::clamp(r.hi, -32768, 32767)))) {}
  // Bit 2i (and 2i + 1) of the mask is set when lane i lies within the range.
  int mask(const int16_t* p) const {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i outside = _mm_or_si128(_mm_cmplt_epi16(x, lo), _mm_cmpgt_epi16(x, hi));
    return _mm_movemask_epi8(outside) ^ 0xFFFF;
  }
  __m128i lo, hi;
};
#endif

bool noTickWithin(const SampleRing::Within& r) { return r.lo > 32767 || r.hi < -32768 || r.lo > r.hi; }

int32_t firstWithin(const int16_t* p, int32_t n, const SampleRing::Within& r) {
  if (noTickWithin(r)) return n;
  int32_t k = 0;
#if defined(__SSE2__)
  const LaneRange lanes(r);
  for (; k + 8 <= n; k += 8) {
    const int bits = lanes.mask(p + k);
    if (bits != 0) return k + __builtin_ctz(static_cast<unsigned>(bits)) / 2;
  }
#endif
  for (; k < n; ++k) {
    if (r(p[k])) return k;
  }
  return n;
}

int32_t lastWithin(const int16_t* p, int32_t n, const SampleRing::Within& r) {
  if (noTickWithin(r)) return n;
  int32_t k = 0;
#if defined(__SSE2__)
  const LaneRange lanes(r);
  for (; k + 8 <= n; k += 8) {
    // Lanes 0..7 hold p[-k-7] .. p[-k]: the highest lane within is the first one met going down.
    const int bits = lanes.mask(p - k - 7);
    if (bits != 0) return k + 7 - (31 - __builtin_clz(static_cast<unsigned>(bits))) / 2;
  }
#endif
  for (; k < n; ++k) {
    if (r(p[-k])) return k;
  }
  return n;
}

}  // namespace

int32_t SampleRing::findUpWithin(int32_t from, int32_t to, Within range) {
  int32_t t = from;
  int32_t index = t <= to ? ringIndex(t) : 0;
  while (t <= to) {
    const int32_t run = std::min(to - t + 1, kTicks - index);
    const int32_t at = firstWithin(asTicks + index, run, range);
    if (at < run) return t + at;
    t += run;
    index = 0;
  }
  return t;
}

int32_t SampleRing::findDownWithin(int32_t from, int32_t to, Within range) {
  int32_t t = from;
  int32_t index = t >= to ? ringIndex(t) : 0;
  while (t >= to) {
    const int32_t run = std::min(t - to + 1, index + 1);
    const int32_t at = lastWithin(asTicks + index, run, range);
    if (at < run) return t - at;
    t -= run;
    index = kTicks - 1;
  }
  return t;
}

void SampleRing::trackDcOffset() {
  const CycleRing& cycles = *pContext->pCycleRing;
  const int32_t average = cycles.sDcAverage;
  if (bDcLocked) {
    iDcOffset = average;
    return;
  }
  const int32_t magnitude = average < 0 ? -average : average;
  const int32_t range = cycles.coarse[5].max - cycles.coarse[5].min;
  if (magnitude > 500 && range > 3000 && 16 * magnitude > range) {
    bDcLocked = 1;
    iDcLockTime = writePosition();
    iDcOffset = average;
  }
}

namespace {

// The sample less the DC offset, kept within the sample limit on the side the offset moves it
// to: a positive offset can only take it below the range, a negative one above it.
struct OffsetRemoval {
  explicit OffsetRemoval(int32_t offset)
      : offset(offset),
        lowest(offset > 0 ? -kSampleLimit : INT32_MIN),
        highest(offset < 0 ? kSampleLimit : INT32_MAX) {}
  int16_t operator()(int32_t x) const {
    return static_cast<int16_t>(std::min(std::max(x - offset, lowest), highest));
  }
  int32_t offset, lowest, highest;
};

// n little-endian 16-bit samples into out, less the offset. With SSE2 eight at a time: the
// subtraction saturates at the 16-bit range, which lies beyond the sample limit, so clamping the
// saturated difference gives what clamping the exact one does.
void convertSixteenBit(const uint8_t* bytes, int32_t n, int16_t* out, const OffsetRemoval& remove) {
  int32_t k = 0;
#if defined(__SSE2__)
  const __m128i offset = _mm_set1_epi16(static_cast<int16_t>(remove.offset));
  const __m128i low = _mm_set1_epi16(static_cast<int16_t>(std::max(remove.lowest, -32768)));
  const __m128i high = _mm_set1_epi16(static_cast<int16_t>(std::min(remove.highest, 32767)));
  for (; k + 8 <= n; k += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * k));
    const __m128i y = _mm_min_epi16(_mm_max_epi16(_mm_subs_epi16(x, offset), low), high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), y);
  }
#endif
  for (; k < n; ++k) {
    out[k] = remove(static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8))));
  }
}

void convertEightBit(const uint8_t* bytes, int32_t n, int16_t* out, const OffsetRemoval& remove) {
  for (int32_t k = 0; k < n; ++k) out[k] = remove((bytes[k] - kEightBitZero) * 256);
}

}  // namespace

// Every sample goes to the device-rate ring, and the last of each group of rate-factor samples
// also to the tick ring. The two write indices move in step: sample = tick x factor + the
// samples already in the tick's group. The input is taken in runs up to the ring's end: first
// the samples, then the ticks of the groups the run completes.
void SampleRing::write(const uint8_t* bytes, int32_t byteCount, bool sixteenBit) {
  trackDcOffset();
  const OffsetRemoval remove(iDcOffset);
  const int32_t count = sixteenBit ? byteCount / 2 : byteCount;
  const int32_t factor = iRateFactor;
  int32_t sample = iSampleIndex;
  int32_t tick = iTickIndex;
  int32_t inGroup = sample - tick * factor;
  for (int32_t i = 0; i < count;) {
    const int32_t run = std::min(count - i, factor * kTicks - sample);
    int16_t* out = asSamples + sample;
    if (sixteenBit) {
      convertSixteenBit(bytes + 2 * i, run, out, remove);
    } else {
      convertEightBit(bytes + i, run, out, remove);
    }
    for (int32_t last = factor - 1 - inGroup; last < run; last += factor) asTicks[tick++] = out[last];
    inGroup = (inGroup + run) % factor;
    sample += run;
    i += run;
    if (tick == kTicks) {
      ++iWraps;
      tick = 0;
      sample = 0;
    }
  }
  iSampleIndex = sample;
  iTickIndex = tick;
}
