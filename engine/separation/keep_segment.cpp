// Segments handed over by the segmentation while registering.
#include "speaker_registration.h"

// Registration does not collect segments yet: the handed-over segment is dropped.
void SpeakerRegistration::keepSegment(const VerbSegment&) {}
