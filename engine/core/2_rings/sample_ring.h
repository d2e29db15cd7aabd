// The channel's input ring: the last three seconds of input, kept at the device rate and as
// 8 kHz ticks (the engine's time base). 8-bit input becomes 16-bit on the way in, and a large
// DC offset is removed once the cycle ring has measured one.
#pragma once

#include <algorithm>
#include <cstdint>

struct ChannelContext;

class SampleRing {
 public:
  static constexpr int32_t kTicks = 24000;          // 3 s of 8 kHz ticks
  static constexpr int32_t kMaxSamples = 8 * kTicks;  // 3 s at 64,000 Hz

  SampleRing() = default;

  void init();
  // Starts the ring over for a new channel start; the DC state survives. Always false.
  bool reset();
  void release() {}
  // Takes the rate factor (device samples per tick) from the context's rate.
  void setRate();
  // Appends byteCount bytes of input: 16-bit signed little-endian samples, or 8-bit unsigned ones.
  void write(const uint8_t* bytes, int32_t byteCount, bool sixteenBit);

  // The tick time of the next tick to be written.
  int32_t writePosition() const { return iWraps * kTicks + iTickIndex; }
  // The tick at that absolute time has been written.
  bool isAvailable(int32_t tickTime) const { return tickTime < writePosition(); }
  // The tick sample at an absolute tick time within the last 24,000 ticks.
  int32_t getSample(int32_t tickTime) { return asTicks[ringIndex(tickTime)]; }
  // The ring index of an absolute tick time; moves the read base forward when the time has passed it.
  // Inline for the common case, a time within the ring from the read base.
  int32_t ringIndex(int32_t tickTime) {
    const int32_t d = tickTime - iReadBase;
    if (static_cast<uint32_t>(d) < static_cast<uint32_t>(kTicks)) return d;
    return ringIndexOutside(tickTime);
  }

  // From tick time `from` up to `to`, the first time whose tick satisfies pred; to + 1 when none
  // does (from when from > to). The ring is walked in runs without a modulo per tick.
  template <typename Pred>
  int32_t findUp(int32_t from, int32_t to, Pred pred) {
    int32_t t = from;
    int32_t index = t <= to ? ringIndex(t) : 0;
    while (t <= to) {
      const int32_t run = std::min(to - t + 1, kTicks - index);
      const int16_t* p = asTicks + index;
      for (int32_t i = 0; i < run; ++i) {
        if (pred(p[i])) return t + i;
      }
      t += run;
      index = 0;
    }
    return t;
  }
  // From `from` down to `to`, the first time whose tick satisfies pred; to - 1 when none does
  // (from when from < to).
  template <typename Pred>
  int32_t findDown(int32_t from, int32_t to, Pred pred) {
    int32_t t = from;
    int32_t index = t >= to ? ringIndex(t) : 0;
    while (t >= to) {
      const int32_t run = std::min(t - to + 1, index + 1);
      const int16_t* p = asTicks + index;
      for (int32_t i = 0; i < run; ++i) {
        if (pred(p[-i])) return t - i;
      }
      t -= run;
      index = kTicks - 1;
    }
    return t;
  }

  // findUp and findDown for ticks within lo..hi (either bound may lie beyond the 16-bit range),
  // eight ticks at a time where SSE2 is there.
  struct Within {
    int32_t lo;
    int32_t hi;
    bool operator()(int32_t x) const { return x >= lo && x <= hi; }
  };
  int32_t findUpWithin(int32_t from, int32_t to, Within range);
  int32_t findDownWithin(int32_t from, int32_t to, Within range);

  ChannelContext* pContext = nullptr;
  int16_t asTicks[kTicks] = {};
  int16_t asSamples[kMaxSamples] = {};
  int32_t iRateFactor = 1;
  int32_t iLastSampleIndex = kTicks - 1;
  int32_t iSampleIndex = 0;
  int32_t iTickIndex = 0;
  int32_t iWraps = 0;
  int32_t iReadBase = 0;  // absolute tick time of ring index 0 for reading, a multiple of 24,000
  uint8_t bDcLocked = 0;
  int32_t iDcOffset = 0;
  int32_t iDcLockTime = -1;

 private:
  int32_t ringIndexOutside(int32_t tickTime);
  void trackDcOffset();
};
