// The channel's input ring: three seconds of 8 kHz ticks and the device samples behind them.
#pragma once

#include <cstdint>

struct ChannelContext;

class SampleRing {
 public:
  void init();
  // Clears the ring for a new channel start; true on failure.
  bool reset();
  // Recomputes the tick map after a rate change.
  void setRate();
  // Writes count device samples in the channel's format; true on failure.
  bool write(const uint8_t* bytes, int32_t count);

  ChannelContext* pContext = nullptr;
};
