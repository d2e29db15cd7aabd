// Voiced-segment judging: segments, their verdicts, bursts and the profile's histograms.
#pragma once

#include <cstdint>

struct ChannelContext;
struct SpeakerProfileState;

class VerbSegmentation {
 public:
  // true on failure
  bool init();
  void release();
  void clearProfile();
  void releaseProfile();
  // Reads the histogram list of a stored profile; true on failure.
  bool loadProfile(const uint8_t* profile);

  ChannelContext* pContext = nullptr;
  int32_t amplitudeThresholdPercent = 0;
  int32_t artificialLimitPercent = 0;
  uint8_t bFftHistogramCheck = 0;
  uint8_t bInBurst = 0;
  int32_t iMaxAmplitudeOfGoodVerbsInBurst = 0;
  int32_t iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence = 0;
  int32_t frameToCycle = -1;  // last cycle of the current frame; -1 before the first frame
};
