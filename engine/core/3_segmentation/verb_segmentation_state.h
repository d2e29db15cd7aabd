// The segmentation's running state from the segment count to the last self segment: one record,
// so that the substitution tests save and restore it with a single assignment.
#pragma once

#include <cstdint>

struct VerbSegmentationState {
  int32_t segmentCount = 0;
  int32_t frameFromCycle = -1;
  int32_t frameToCycle = -1;
  int32_t outputFromCycle = 0;
  int32_t outputToCycle = 0;
  uint8_t bInBurst = 0;
  int32_t iMaxAmplitudeOfGoodVerbsInBurst = 0;
  int32_t iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence = 0;
  int32_t iMaxAmplitudeOfLastBurst = 0;  // of the last confirmed burst that ended
  int32_t burstHistogram[100] = {};
  int32_t burstCount = 0;
  int32_t frameCount = -1;
  int32_t cursorCycle = 0;
  int32_t spanStart = 0;
  int32_t spanLength = 0;
  uint8_t bSegmentOpen = 0;
  uint8_t bSegmentRegistered = 0;
  int32_t watchIndex = -1;
  uint8_t bWatchArmed = 0;
  int32_t lastSelfToIdx = -1;

  bool operator==(const VerbSegmentationState&) const = default;
};
