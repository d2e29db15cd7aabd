// Registration mode: turns a recording of one speaker into a speaker profile.
#pragma once

struct ChannelContext;

class SpeakerRegistration {
 public:
  void start();
  // Called for every cycle the cycle ring is asked for while registering.
  void onNewCycle() {}

  ChannelContext* pContext = nullptr;
};
