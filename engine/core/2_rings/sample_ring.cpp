#include "sample_ring.h"

#include <algorithm>
#include <cstdint>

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

void SampleRing::write(const uint8_t* bytes, int32_t byteCount, bool sixteenBit) {
  trackDcOffset();
  // The write indices live in locals for the loop: every sample goes to the device-rate ring,
  // and the last of each group of rate-factor samples also to the tick ring. The two indices
  // move in step (sample = tick x factor + the samples already in the tick's group).
  int32_t sample = iSampleIndex;
  int32_t tick = iTickIndex;
  const int32_t factor = iRateFactor;
  int32_t inGroup = sample - tick * factor;
  // The sample less the DC offset, kept within the sample limit on the side the offset moves it
  // to: a positive offset can only take it below the range, a negative one above it.
  const int32_t offset = iDcOffset;
  const int32_t lowest = offset > 0 ? -kSampleLimit : INT32_MIN;
  const int32_t highest = offset < 0 ? kSampleLimit : INT32_MAX;
  const auto store = [&](int32_t x) {
    const int16_t y = static_cast<int16_t>(std::min(std::max(x - offset, lowest), highest));
    asSamples[sample++] = y;
    if (++inGroup < factor) return;
    inGroup = 0;
    asTicks[tick++] = y;
    if (tick == kTicks) {
      ++iWraps;
      tick = 0;
      sample = 0;
    }
  };
  if (sixteenBit) {
    for (int32_t i = 0; i + 1 < byteCount; i += 2) {
      store(static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
    }
  } else {
    for (int32_t i = 0; i < byteCount; ++i) store((bytes[i] - kEightBitZero) * 256);
  }
  iSampleIndex = sample;
  iTickIndex = tick;
}
