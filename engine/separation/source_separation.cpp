#include "source_separation.h"

#include "../core/glob.h"

void SourceSeparation::attachProfile() {}

void SourceSeparation::reset() { glob.initRandomPackage(); }

void SourceSeparation::releaseProfile() {}

// The model's reader is not present yet: a profile cannot be loaded.
bool SourceSeparation::loadProfile(const uint8_t*) { return true; }

void SourceSeparation::processCycle(int32_t, NoiseEstimate&) {}

void SourceSeparation::applyGains(float*, int32_t, int32_t) {}
