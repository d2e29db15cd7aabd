#include "source_separation.h"

#include "../core/glob.h"

void SourceSeparation::attachProfile() {}

void SourceSeparation::reset() { glob.initRandomPackage(); }

void SourceSeparation::releaseProfile() {}

// The model's reader is not present yet: a profile cannot be loaded.
bool SourceSeparation::loadProfile(const uint8_t*) { return true; }
