// Detector of DTMF digits and the 2,100 Hz answer tone in the tick signal.
#pragma once

struct ChannelContext;

class ToneDetector {
 public:
  ChannelContext* pContext = nullptr;
};
