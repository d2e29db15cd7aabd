// The cycle ring's running statistics and position, from the window trackers to the noise floor:
// one record, so that the substitution tests save and restore it with a single assignment. The
// DTMF digits are not in it: replays do not feed the tone detector, so a restore would lose them.
#pragma once

#include <array>
#include <cstdint>

#include "engine/core/number_formats.h"

struct WindowTracker {
  int16_t low = 0;
  int16_t high = 0;
  int32_t lowIndex = 0;
  int32_t highIndex = 0;

  bool operator==(const WindowTracker&) const = default;
};

struct CoarseLevel {
  int16_t min = 0;
  int16_t max = 0;

  bool operator==(const CoarseLevel&) const = default;
};

constexpr int32_t kNoiseBlocks = 93;  // blocks of 8 cycles behind the noise floor

// The starting peak-to-peak of every noise block: full scale, so that the floor falls from the top.
constexpr std::array<int32_t, kNoiseBlocks> fullScaleBlocks() {
  std::array<int32_t, kNoiseBlocks> blocks{};
  blocks.fill(kFullScaleSpan);
  return blocks;
}

// The default values are the reset values: CycleRing::reset assigns a fresh record.
struct CycleRingState {
  static constexpr int32_t kHistory = 250;
  static constexpr int32_t kTrackers = 8;
  static constexpr int32_t kCoarseLevels = 6;
  static constexpr int32_t kDcHistory = 500;
  static constexpr int32_t kBlocks = kNoiseBlocks;

  WindowTracker trackers[kTrackers];
  int16_t asMinHistory[kHistory] = {};
  int16_t asMaxHistory[kHistory] = {};
  int32_t iHistoryIndex = 0;
  CoarseLevel coarse[kCoarseLevels];
  int16_t asCoarseMinHistory[kCoarseLevels] = {};
  int16_t asCoarseMaxHistory[kCoarseLevels] = {};
  int32_t iCoarseCounter = 0;
  int16_t asDcHistory[kDcHistory] = {};
  int32_t iDcIndex = 0;
  int32_t iDcSum = 0;
  int16_t sDcAverage = 0;
  int32_t iHead = 0;
  int32_t iGuard = 7;
  uint8_t bWrapped = 0;
  int32_t iWraps = 1;
  int32_t iLastTime = -1;
  int32_t iSlotIndex = -1;
  int32_t iLastMarkedTime = -1;
  int32_t iMaxAmp = 0;
  int32_t iNoiseIndex = 0;
  std::array<int32_t, kBlocks> aiBlockAmp = fullScaleBlocks();
  int16_t sBlockMin = kSampleLimit;
  int16_t sBlockMax = -kSampleLimit;
  int16_t sBlockCount = 0;
  int32_t iNoiseFloor = kFullScaleSpan;

  bool operator==(const CycleRingState&) const = default;
};
