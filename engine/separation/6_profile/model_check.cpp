/*
 * Decides whether a separation model read from a stored profile must be refused; true means
 * refuse. separationModelRefused first checks the template count and pointer, then the pitch
 * fields, then every template's floats, harmonic indices and next links. Only for a ready model
 * does it go on to check the key table, the key chains and the lookup against keyCount and the
 * template count. Last, for each rate slot from 1, it runs a cycle search over the next links,
 * using a scratch array of one byte per template. A failed allocation of that array also refuses.
 */
#include "engine/separation/6_profile/model_check.h"

#include <cmath>
#include <new>

#include "engine/separation/2_model/cycle_template.h"
#include "engine/separation/6_profile/speaker_profile_state.h"

namespace {

// Each lower bound must be at least this and each upper bound at most kHighestPitch.
constexpr float kLowestPitch = 1.0f;
constexpr float kHighestPitch = 8.0f;

bool finite(float x) { return std::isfinite(x); }

bool templateRefused(const CycleTemplate& t, int32_t count) {
  if (!finite(t.pitch) || !finite(t.altPitch) || !finite(t.longPitch[0]) ||
      !finite(t.longPitch[1]) || !finite(t.templatePitch)) {
    return true;
  }
  // Harmonic indices are accepted in 0..kMaxHarmonics-1.
  for (int16_t n : t.harmonicCount) {
    if (n < 0 || n >= kMaxHarmonics) return true;
  }
  if (t.strongestHarmonic < 0 || t.strongestHarmonic >= kMaxHarmonics) return true;
  if (t.secondHarmonic < 0 || t.secondHarmonic >= kMaxHarmonics) return true;
  // Slot 0 is not checked here, and linksEnd does not walk it either. A next index of -1 ends a
  // chain.
  for (int32_t s = 1; s < kRateSlots; ++s) {
    if (t.next[s] < -1 || t.next[s] >= count) return true;
  }
  return false;
}

// Every walk along next[slot] ends: the links form no cycle. state: 0 unseen, 1 on the current
// walk, 2 known to end.
bool linksEnd(const CycleTemplate* templates, int32_t count, int32_t slot, uint8_t* state) {
  for (int32_t i = 0; i < count; ++i) state[i] = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t at = i;
    while (at != -1 && state[at] == 0) {
      state[at] = 1;
      at = templates[at].next[slot];
    }
    if (at != -1 && state[at] == 1) return false;
    for (at = i; at != -1 && state[at] == 1; at = templates[at].next[slot]) state[at] = 2;
  }
  return true;
}

bool pitchFieldsRefused(const SeparationModel& m) {
  for (float b : m.pitchBounds) {
    if (!finite(b)) return true;
  }
  if (!finite(m.pitchDeviation) || m.pitchDeviation < 0.0f || !finite(m.pitchedShareHigh) ||
      !finite(m.pitchedShareLow)) {
    return true;
  }
  // A model that is not ready is never run; a cleared one carries zeros.
  if (!m.bReady && m.pitchCeiling == 0) return false;
  // A ready model, or one with a non-zero ceiling, needs a ceiling in 7..kMaxPitchCeiling.
  if (m.pitchCeiling < 7 || m.pitchCeiling > kMaxPitchCeiling) return true;
  for (int32_t pair = 0; pair < 5; ++pair) {
    // Bounds are stored as (upper, lower) pairs. Each pair must lie within 1..8 with lower ≤
    // upper.
    const float upper = m.pitchBounds[2 * pair];
    const float lower = m.pitchBounds[2 * pair + 1];
    if (lower < kLowestPitch || upper > kHighestPitch || lower > upper) return true;
  }
  return false;
}

}  // namespace

bool separationModelRefused(const SeparationModel& model, const CycleTemplate* templates,
                            int32_t count) {
  if (count < 0 || (count > 0 && templates == nullptr)) return true;
  if (pitchFieldsRefused(model)) return true;
  for (int32_t i = 0; i < count; ++i) {
    if (templateRefused(templates[i], count)) return true;
  }
  // The key index is walked only by a ready model.
  if (!model.bReady) return false;
  if (model.keyCount < 0 || model.keyCount > kModelKeys) return true;
  for (int32_t j = 0; j < model.keyCount; ++j) {
    if (model.keyTable[j].count < 0 || model.keyTable[j].count > count) return true;
    for (int32_t s = 1; s < kModelRateSlots; ++s) {
      const TemplateChain& chain = model.keyChains[j][s];
      if (chain.head < -1 || chain.head >= count || chain.tail < -1 || chain.tail >= count) {
        return true;
      }
    }
  }
  for (uint16_t index : model.keyLookup) {
    // kAbsentKey marks an unused lookup entry; every other entry must index the key table.
    if (index != kAbsentKey && index >= model.keyCount) return true;
  }
  // With no templates there are no links to walk and nothing to allocate.
  if (count == 0) return false;
  uint8_t* state = new (std::nothrow) uint8_t[static_cast<uint32_t>(count)];
  if (state == nullptr) return true;
  bool refused = false;
  for (int32_t s = 1; s < kRateSlots && !refused; ++s) refused = !linksEnd(templates, count, s, state);
  delete[] state;
  return refused;
}
