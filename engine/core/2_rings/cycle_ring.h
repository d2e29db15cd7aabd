// The ring of cycles: the tick signal cut into 32-tick cycles (4 ms), one record per cycle for the
// last 726 cycles, with each cycle's extremes, turning points and tone marks, and running level
// statistics (window trackers, coarse levels, DC average, noise floor) over the cycles.
#pragma once

#include <cstdint>

#include "cycle_ring_state.h"
#include "extreme_finder.h"

struct ChannelContext;

struct CycleRecord {
  int16_t sMax = 0;
  int16_t sMin = 0;
  int32_t iMaxPos = 0;  // tick of the first sample holding the maximum
  int32_t iMinPos = 0;
  int32_t StartIndex = 0;  // tick of the cycle's first sample
  int32_t EndIndex = 0;    // StartIndex + 31
  int32_t Amp = 0;         // sMax - sMin, at least 1
  uint16_t usAmpStep = 0;  // max(Amp / 49, 1)
  ExtremeLevel* pExtremes = nullptr;  // the cycle's ten levels, while segmentation runs
  int16_t MeanVal = 0;     // mean of the level-6 extreme values
  uint16_t MeanCross = 0;  // crossings of MeanVal by the level-6 extremes
  uint8_t abMarks[4] = {};  // segmentation marks; [0]: the cycle lies in a voiced segment
  uint8_t bDtmf = 0;
  uint8_t bAnswerTone = 0;
  int16_t sFirstMax = 0;  // sMax and sMin as first measured
  int16_t sFirstMin = 0;
};

// What a cycle's first pass leaves behind: the DTMF digits and their times, the tone detectors'
// feed times and the first-pass mark. Replays of the substitution tests neither redo nor roll
// these back, so they stay out of CycleRingState. The default values are the reset values.
struct FirstPassState {
  static constexpr int32_t kDigits = 100;  // the digit string with its NUL

  char szDtmfDigits[kDigits] = {};
  int32_t iDigitTime = -99999;
  int32_t iDigitEndTime = -99998;
  int32_t iMissCount = 0;
  int32_t iLastDetectionTime = -99999;
  int32_t iLastDtmfFeedTime = 0;
  int32_t iLastToneFeedTime = 0;
  int32_t iFirstPassMark = 0;  // largest EndIndex of a cycle ever added

  bool operator==(const FirstPassState&) const = default;
};

class CycleRing : public CycleRingState, public FirstPassState {
 public:
  static constexpr int32_t kCycles = 726;
  static constexpr int32_t kCycleTicks = 32;
  static constexpr int32_t kRingTicks = kCycles * kCycleTicks;  // 23,232
  static constexpr int32_t kGuardCycles = 8;  // head and the 7 slots after it are not live
  static constexpr int32_t kSlots = 32;
  static constexpr int32_t kFirstSlotLevel = 6;  // levels 6..9 are built for each cycle
  static constexpr int32_t kSlotCapacity = 32;

  // Allocates the turning-point levels of the extremum slots, clears the tone marks, resets.
  // true on failure.
  bool init();
  void reset();
  void release();

  // Adds the next cycle when all its ticks are in the sample ring. Always false.
  bool addCycle(bool& added);

  // Inline: the cycle matching asks for every cycle it looks at.
  bool isInWindow(int32_t c) const {
    if (static_cast<uint32_t>(c) >= static_cast<uint32_t>(kCycles)) return false;
    if (!bWrapped && c >= iHead) return false;
    // How far c lies after the head in ring order; both are ring indices.
    const int32_t d = c - iHead;
    return (d < 0 ? d + kCycles : d) >= kGuardCycles;
  }
  bool isRangeInWindow(int32_t c, int32_t n) const {
    if (!isInWindow(c)) return false;
    const int32_t end = c + n;
    if (c < iHead) return end < iHead;
    return end < kCycles || (iHead > 0 && end % kCycles < iHead);
  }
  int32_t distance(int32_t a, int32_t b) const;
  int32_t absoluteTime(int32_t c) const;
  int32_t oldestUsableCycle(int32_t c, int32_t back) const;
  int32_t peakToPeak(int32_t c, int32_t n) const;
  void extremes(int32_t c, int32_t n, int32_t& min, int32_t& max) const;
  int32_t firstPassPeakToPeak(int32_t c, int32_t n) const;
  void firstPassExtremes(int32_t c, int32_t n, int32_t& min, int32_t& max) const;
  bool noMarkSince(int32_t n) const;

  void updateWindowTrackers(int32_t min, int32_t max);
  void updateCoarseLevels(int32_t min, int32_t max);
  void updateDcAverage(int32_t min, int32_t max);

  // The number of the last build of the slot holding levels, counted over all slots: levels kept
  // from it are current while the number stays, and no two builds of any slots share one (the
  // count wraps only after 2^32 cycles, half a year). Outside the saved state, so a
  // substitution-test restore does not turn it back.
  uint32_t slotBuild(const ExtremeLevel* levels) const {
    return auSlotBuild[(levels - extremumSlots[0]) / kLevelsPerSlot];
  }

  ChannelContext* pContext = nullptr;
  CycleRecord records[kCycles];
  ExtremeLevel extremumSlots[kSlots][kLevelsPerSlot];
  uint32_t auSlotBuild[kSlots] = {};  // 0: never built
  uint32_t uBuilds = 0;                // builds of all slots so far

 private:
  void measure(int32_t first, CycleRecord& record);
  void buildTurningPoints(CycleRecord& record);
  void collectDigit(CycleRecord& record);
  void updateNoiseFloor(const CycleRecord& record);
  template <typename Field>
  void spanExtremes(int32_t c, int32_t n, Field maxOf, Field minOf, int32_t& min,
                    int32_t& max) const;
};

// The slot before cycle c in ring order.
inline int32_t previousCycle(int32_t c) { return c == 0 ? CycleRing::kCycles - 1 : c - 1; }
