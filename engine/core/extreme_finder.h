// Turning-point extraction over spans of ticks at the hysteresis levels.
#pragma once

struct ChannelContext;

class ExtremeFinder {
 public:
  // true on failure
  bool init();
  void release();

  ChannelContext* pContext = nullptr;
};
