// Confirmation of the registered speaker's segments: the engine's high-confidence status.
#pragma once

struct ChannelContext;

class SegmentTracker {
 public:
  void init();
  bool isConfirmed() const { return bConfirmed; }

  ChannelContext* pContext = nullptr;
  bool bConfirmed = false;
};
