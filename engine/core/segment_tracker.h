// Confirmation of the registered speaker's segments: the engine's high-confidence status.
#pragma once

#include <cstdint>

struct ChannelContext;

class SegmentTracker {
 public:
  void init() { iState = 0; }
  void reset() { iState = 0; }
  bool isConfirmed() const { return iState == 2; }
  // Q7 hold level of the cycle gain at an absolute tick time: full after the last accepted
  // segment, falling by the channel's hold decay per hold step, never below its minimum gain.
  int32_t getHoldLevel(int32_t now) const;

  ChannelContext* pContext = nullptr;
  int32_t iState = 0;  // 0 idle, 1 checking, 2 confirmed
  int32_t iGoodCount = 0;
  int32_t iLastGoodIndex = 0;  // tick time of the end of the last accepted segment
  int32_t iMissCount = 0;
};
