// The speaker's expected pitch periods from the profile's centre and spread (ticks).
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/separation/6_profile/speaker_profile_state.h"

// The periods within a number of spreads of the centre, bounds included. The profile's values
// come from disk, so the bounds are taken in 64 bits.
struct PitchRange {
  int64_t low;
  int64_t high;

  bool contains(int64_t period) const { return period >= low && period <= high; }
  // A range of periods from..to reaches into this one.
  bool meets(int64_t from, int64_t to) const { return to >= low && from <= high; }
};

inline PitchRange pitchRange(const SpeakerProfileState& profile, int32_t spreads) {
  const int64_t centre = profile.iPitchCentre;
  const int64_t reach = int64_t{spreads} * profile.iPitchSpread;
  return PitchRange{centre - reach, centre + reach};
}

// max(12, centre - 4 x spread).
inline int32_t shortestPeriod(const SpeakerProfileState& profile) {
  return static_cast<int32_t>(std::clamp<int64_t>(pitchRange(profile, 4).low, 12, INT32_MAX));
}
