// Registration mode: turns a recording of one speaker into a speaker profile.
#pragma once

struct ChannelContext;

class SpeakerRegistration {
 public:
  void start();

  ChannelContext* pContext = nullptr;
};
