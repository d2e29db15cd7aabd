// Frame entry of a channel: writes the frame into the rings and dispatches the cycles due for output.
#pragma once

#include <cstdint>

struct ChannelContext;

class FrameProcessor {
 public:
  void reset(bool registration);
  // One frame in, the frame's output in the device format; true on failure.
  bool process(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t* outBytes);

  ChannelContext* pContext = nullptr;
};
