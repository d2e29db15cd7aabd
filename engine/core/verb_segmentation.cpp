#include "verb_segmentation.h"

#include "channel_context.h"

bool VerbSegmentation::init() {
  reset();
  return false;
}

void VerbSegmentation::release() {}

void VerbSegmentation::reset() {
  segmentCount = 0;
  frameFromCycle = -1;
  frameToCycle = -1;
  frameCount = -1;
  bInBurst = 0;
  iMaxAmplitudeOfGoodVerbsInBurst = 0;
  iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence = 0;
  watchIndex = -1;
  bOutputReady = 0;
}

void VerbSegmentation::clearProfile() {}

void VerbSegmentation::releaseProfile() {}

// Profile histograms are not read yet: a profile cannot be loaded.
bool VerbSegmentation::loadProfile(const uint8_t*) { return true; }

// Segment judging is not present yet: the cycles stay unmarked and are output as silence.
void VerbSegmentation::segmentCycles(bool) {}

void VerbSegmentation::popOldestSegment() {
  for (int32_t i = 1; i < segmentCount; ++i) psSegments[i - 1] = psSegments[i];
  segmentCount -= 1;
  watchIndex -= 1;
}
