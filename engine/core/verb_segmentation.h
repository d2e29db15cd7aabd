// Voiced-segment judging: segments, their verdicts, bursts and the profile's histograms.
#pragma once

#include <cstdint>

#include "verb_segment.h"

struct ChannelContext;
struct SpeakerProfileState;

class VerbSegmentation {
 public:
  static constexpr int32_t kMaxSegments = 62;

  // true on failure
  bool init();
  void release();
  // Start values of a channel start.
  void reset();
  void clearProfile();
  void releaseProfile();
  // Reads the histogram list of a stored profile; true on failure.
  bool loadProfile(const uint8_t* profile);

  // Per-frame step: adds the frame's cycles to the cycle ring, fixes the frame's cycles and its
  // output window, then judges the cycles. produced is 1 when the frame's cycles were fixed.
  // 4 when the ring ran out of samples or no frame cycle could be fixed, else 0.
  int8_t HandleNextFrame(uint8_t& produced);
  // The per-cycle judging of the frame's cycles and the post-pass; ranDry tells that the cycle
  // ring ran out of samples before the frame's target.
  void segmentCycles(bool ranDry);
  // Removes the oldest entry of psSegments; callers pop only a non-empty list.
  void popOldestSegment();

  ChannelContext* pContext = nullptr;
  int32_t segmentCount = 0;
  int32_t frameFromCycle = -1;
  int32_t frameToCycle = -1;  // last cycle of the current frame; -1 before the first frame
  int32_t outputFromCycle = 0;
  int32_t outputToCycle = 0;
  uint8_t bInBurst = 0;
  int32_t iMaxAmplitudeOfGoodVerbsInBurst = 0;
  int32_t iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence = 0;
  int32_t iMaxAmplitudeOfLastBurst = 0;  // of the last confirmed burst that ended
  int32_t frameCount = -1;  // frames handled so far minus one
  int32_t watchIndex = -1;
  VerbSegment psSegments[kMaxSegments];
  int32_t amplitudeThresholdPercent = 17;
  int32_t artificialLimitPercent = 20;
  uint8_t bFftHistogramCheck = 0;
  uint8_t bOutputReady = 0;  // the current frame produces output
};
