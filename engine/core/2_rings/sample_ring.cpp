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
