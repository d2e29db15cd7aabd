// The older configuration format: a file of exactly 3,122,468 bytes, of which the current record
// keeps a few fields.
#pragma once

#include <cstdint>

#include "app/controller/configuration_image.h"

inline constexpr int64_t kOldConfigurationFileBytes = 3122468;

// Copies the kept fields of a whole old-format file into the record and starts a speaker list
// holding only the built-in entry. Speaker entries 1 to 4, the padding and both aggressiveness
// fields keep what they hold.
void convertOldConfiguration(const unsigned char* old, ConfigurationImage& image);
