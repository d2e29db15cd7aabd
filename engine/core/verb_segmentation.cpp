#include "verb_segmentation.h"

bool VerbSegmentation::init() {
  bInBurst = 0;
  iMaxAmplitudeOfGoodVerbsInBurst = 0;
  iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence = 0;
  frameToCycle = -1;
  return false;
}

void VerbSegmentation::release() {}

void VerbSegmentation::clearProfile() {}

void VerbSegmentation::releaseProfile() {}

// Profile histograms are not read yet: a profile cannot be loaded.
bool VerbSegmentation::loadProfile(const uint8_t*) { return true; }
