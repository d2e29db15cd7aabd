// The ring of 726 cycle records cut from the sample ring.
#pragma once

#include <cstdint>

struct ChannelContext;

class CycleRing {
 public:
  // true on failure
  bool init();
  void release();

  ChannelContext* pContext = nullptr;
  int32_t iMaxPeakToPeak = 0;  // largest cycle peak-to-peak seen so far
};
