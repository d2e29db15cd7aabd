// The acoustic echo canceller of an echo-canceller microphone-side context.
#pragma once

struct ChannelContext;

class EchoCanceller {
 public:
  ChannelContext* pContext = nullptr;
};
