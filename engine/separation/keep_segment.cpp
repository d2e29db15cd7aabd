// Segments handed over by the segmentation while registering.
#include "speaker_registration.h"

void SpeakerRegistration::keepSegment(const VerbSegment& segment) {
  if (keptCount >= kMaxKeptSegments) return;
  keptSegments[keptCount++] = segment;
}
