// One harmonic cycle template of the speaker model, kept as its stored bytes until the template
// collection gives it fields.
#pragma once

#include <cstdint>

constexpr uint32_t kCycleTemplateBytes = 868;

struct CycleTemplate {
  uint8_t abStored[kCycleTemplateBytes] = {};
};
