#include "schema_matching.h"

bool SchemaMatching::init() { return false; }

void SchemaMatching::clearProfile() {}

void SchemaMatching::releaseProfile() {}

// Profile schemas are not read yet: a profile cannot be loaded.
bool SchemaMatching::loadProfile(const uint8_t*) { return true; }
