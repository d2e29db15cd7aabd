// Frame entry of a channel: writes the frame into the rings, has its cycles judged, dispatches
// every cycle due for output to one handler of the output stage and converts the output back to
// the channel's sample format.
#pragma once

#include <cstdint>

struct ChannelContext;

class FrameProcessor {
 public:
  // Start values, then the resets of the analysis sub-objects. Always false.
  bool reset(bool registration);
  // The fields' start values, those of a new object (the registration flag cleared).
  void clear();
  // One frame in, the frame's output in the device format (outBytes bytes; out must hold as many
  // bytes as a frame, at most 4,096). Returns the dispatch result: false.
  bool process(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t* outBytes);
  // Hands each cycle of the segmentation's output window to one output-stage handler.
  bool dispatchCycles();

  ChannelContext* pContext = nullptr;
  int32_t iLastOutputTime = -1;  // last tick of the last cycle of the last dispatch
  int32_t iDtmfHoldStart = -80000;  // EndIndex of the last cycle with a DTMF detection
  uint8_t bRegistration = 0;
  // Segments the dispatch has removed from the segmentation's list so far; the substitution tests
  // remove as many again from a list they turn back to an earlier state.
  uint32_t uSegmentsPopped = 0;

  bool operator==(const FrameProcessor&) const = default;

 private:
  // The handler of one cycle of a main context.
  void dispatchMainCycle(int32_t cycle);
};
