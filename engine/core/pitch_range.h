// The speaker's expected pitch periods from the profile's centre and spread (ticks).
#pragma once

#include <algorithm>
#include <cstdint>

#include "../separation/speaker_profile_state.h"

// max(12, centre - 4 x spread); the profile's values come from disk, so the sum is taken in
// 64 bits.
inline int32_t shortestPeriod(const SpeakerProfileState& profile) {
  const int64_t shortest =
      static_cast<int64_t>(profile.iPitchCentre) - 4 * static_cast<int64_t>(profile.iPitchSpread);
  return static_cast<int32_t>(std::clamp<int64_t>(shortest, 12, INT32_MAX));
}
