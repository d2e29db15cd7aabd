// The decision for one analysis entry: the speaker template chosen for it and the gains derived
// from it.
#pragma once

#include <cstdint>

#include "engine/separation/2_model/cycle_template.h"

constexpr int32_t kDecisionOwnPitch = 0;
constexpr int32_t kDecisionSecondVoice = -1000;
constexpr int32_t kDecisionAltPitch = -2000;
constexpr int32_t kNoTemplate = -9999999;

struct DecisionRecord {
  int16_t amplitude[kMaxHarmonics] = {};
  int16_t harmonicCount[kRateSlots] = {};
  float scale = 0.01f;  // magnitude per Q10 unit
  float targetMagnitude[kMaxHarmonics] = {};
  int32_t decisionValue = kNoTemplate;
  int32_t templateIndex = -1;
  float gains[kMaxHarmonics] = {};
};
