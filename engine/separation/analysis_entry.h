// One analysed window of four cycles in the speaker model's analysis ring.
#pragma once

#include <cstdint>

#include "engine/separation/2_model/cycle_template.h"
#include "engine/separation/3_decision/decision_record.h"
#include "engine/separation/1_pitch/spectrum_record.h"

constexpr int32_t kAnalysisEntries = 312;
// Entries between an entry's creation and its lookup: the newest ones are not looked up yet.
constexpr int32_t kLookupDelay = 3;

struct AnalysisEntry {
  uint8_t valid = 0;
  CycleTemplate cycleTemplate;  // the window as a cycle template
  SpectrumRecord spectrum;
  DecisionRecord decision;
  float maskSnapshot[kMainBins] = {};
  uint8_t shiftMarksPresent = 0;
  int16_t shiftMarks[kMainBins] = {};
  int32_t startTime = 0;
  int16_t harmonicBin[kMaxHarmonics] = {};
  CycleTemplate secondaryTemplate;  // built for an alternative pitch
  int16_t secondaryHarmonicBin[kMaxHarmonics] = {};
  int32_t matchPercent = 0;
  uint8_t stageDone[3] = {};  // harmonic analysis, pitch, template lookup

  // The state after the model's reset.
  void reset();
};

// Counters of analysed entries by rounded pitch (see pitch_statistics.cpp for the indices).
struct PitchHistogram {
  static constexpr int32_t kAnalysed = 9;
  static constexpr int32_t kPitched = 10;
  static constexpr int32_t kLoudBase = 25;  // 26..33: loud entries by rounded pitch
  static constexpr int32_t kLoud = 34;
  static constexpr int32_t kLoudPitched = 35;
  int32_t counts[38] = {};
};
