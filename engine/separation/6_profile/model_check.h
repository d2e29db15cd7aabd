// Consistency check of a separation model read from a stored profile: everything the run time
// indexes or walks must stay inside its array, and every float must be usable.
#pragma once

#include <cstdint>

struct SeparationModel;
struct CycleTemplate;

constexpr int32_t kMaxPitchCeiling = 64;  // main bins of one rate-factor slot

// True when the model (with its count templates) must not be used.
bool separationModelRefused(const SeparationModel& model, const CycleTemplate* templates,
                            int32_t count);
