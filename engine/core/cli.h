// The engine's developer console. The engine itself uses only setChannelFormat.
#pragma once

#include <cstdint>

struct ChannelContext;

extern char audioDirectory[256];

class Cli {
 public:
  virtual ~Cli() = default;
  // Sets the context's rate (clamped to 8,000..64,000 Hz) and sample width, then its rate-derived sizes.
  static void setChannelFormat(ChannelContext* context, int32_t rate, bool sixteenBit);
  static void setMainChannelFormat(int32_t rate, bool sixteenBit);
  static void setFarChannelFormat(int32_t rate, bool sixteenBit);
};

extern Cli cli;
