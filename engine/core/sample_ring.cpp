#include "sample_ring.h"

void SampleRing::init() {}

bool SampleRing::reset() { return false; }

void SampleRing::setRate() {}

// The ring's storage arrives with the sample pipeline; until then nothing can be written.
bool SampleRing::write(const uint8_t*, int32_t) { return true; }
