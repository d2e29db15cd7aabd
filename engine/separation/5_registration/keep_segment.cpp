// Segments handed over by the segmentation while registering.
#include "engine/separation/5_registration/speaker_registration.h"

void SpeakerRegistration::keepSegment(const VerbSegment& segment) {
  if (keptCount >= kMaxKeptSegments) return;
  keptSegments[keptCount++] = segment;
}
