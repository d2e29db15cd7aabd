// Registration mode: turns a recording of one speaker into a speaker profile.
#pragma once

struct ChannelContext;
struct VerbSegment;

class SpeakerRegistration {
 public:
  void start();
  // Called for every cycle the cycle ring is asked for while registering.
  void onNewCycle() {}
  // Keeps a copy of a judged segment that leaves the segment list.
  void keepSegment(const VerbSegment& segment);
  // Called with the list entry of every self segment the verdict judges while registering.
  void onSelfSegment(const VerbSegment& segment, bool bFinal);

  ChannelContext* pContext = nullptr;
};
