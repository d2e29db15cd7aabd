// One harmonic cycle template of the speaker model: a voiced window described by its pitch and
// the Q10 amplitudes of its harmonics, with its key and its links in the key chains. The stored
// record is 868 bytes (see speaker_profile.cpp for the field offsets).
#pragma once

#include <cstdint>

constexpr uint32_t kCycleTemplateBytes = 868;
constexpr int32_t kMaxHarmonics = 384;  // amplitude entries; harmonic numbers 0..383
constexpr int32_t kRateSlots = 7;       // rate-factor slots 0..6; slot 0 is never built
constexpr float kNoPitch = -10.0f;

struct CycleTemplate {
  float pitch = kNoPitch;  // main bins
  float altPitch = kNoPitch;
  int32_t peakToPeak = 0;
  int32_t position = -1;  // tick time of the window's last sample
  float longPitch[2] = {kNoPitch, kNoPitch};
  uint8_t built = 0;
  uint8_t usable = 0;
  uint8_t pitchFromSignal = 0;
  float templatePitch = 0.0f;
  int16_t amplitude[kMaxHarmonics] = {};  // Q10, index = harmonic number
  int16_t harmonicCount[kRateSlots] = {};
  int32_t key = -1;
  int32_t next[kRateSlots] = {};  // per slot, the next template of the same key; -1 ends
  int16_t sortValue[kRateSlots] = {};
  int16_t strongestHarmonic = 0;
  int16_t secondHarmonic = 0;
};
