// Substitution tests: the start of a rise in level is judged again on delayed and noise-suppressed
// copies of its input, and the best judgement is kept while the output stays the unaltered input.
#pragma once

#include <cstdint>

#include "engine/core/5_spectral/noise_estimate.h"
#include "sbt_snapshot.h"

struct ChannelContext;

// One entry of the test table.
struct SbtTestEntry {
  int16_t sIndex = 0;
  int32_t iMarker = 0;  // 1 for a test in use
};

class SbtTester {
 public:
  static constexpr int32_t kMaxSpanCycles = 10;
  static constexpr int32_t kMaxSpanTicks = kMaxSpanCycles * 32;
  static constexpr int32_t kMaxTests = 112;
  static constexpr int32_t kOnsetLevelStart = 4000;  // ticks before any test can run

  // Clears the flags and both snapshots and sets the test span from the frame length.
  void reset();
  // The per-frame step, after the frame's output has been made.
  void processCycle();

  // The last cycles rise sharply against the cycles 12 to 18 back.
  bool isOnset() const;
  // The recent level is high enough for the tests to matter.
  bool needsTests() const;
  // The judgement of the last n + 1 cycles: 3 DTMF, 2 confirmed, 1 self, 0 none.
  int32_t score() const;
  void runTests();
  void buildTests();

  void takeSnapshot(int32_t k);
  void saveState(int32_t k);
  void restoreSnapshot(int32_t k);
  void restoreState(int32_t k);
  void markEmpty(int32_t k) { snapshots[k].bEmpty = 1; }

  // The ticks of the n cycles ending at the newest cycle, into savedInput; writeInput and
  // writeTest put a buffer of the same length back into the same place.
  void saveOriginal();
  void writeInput(const int16_t* buffer);
  void writeTest(int32_t index) { writeInput(tests[index]); }

  // The parts of a segment that the snapshots keep: the matches and windows in use only.
  static void copySegment(VerbSegment& to, const VerbSegment& from);

  ChannelContext* pContext = nullptr;
  uint8_t bBuildingTests = 0;
  uint8_t testsRunning = 0;      // the tests are replaying altered inputs
  int32_t iSpanCycles = 10;      // n, the cycles of a test span
  int32_t iSpanTicks = 320;
  int32_t bestSchemaIndex = -1;  // profile schema the search found for the span
  float bestSchemaScore = 10000.0f;
  uint8_t strongSchemaMatch = 0;
  SbtSnapshot snapshots[2];      // 0: at the onset; 1: the best state of a test run
  int16_t savedInput[kMaxSpanTicks] = {};
  SbtTestEntry testTable[kMaxTests];
  int32_t testCount = 0;
  int16_t tests[kMaxTests][kMaxSpanTicks] = {};
  int16_t reconstruction[kMaxSpanTicks] = {};
  int32_t iWindowsLeft = 0;
  int32_t iSavedFirstTick = 0;   // absolute tick time of savedInput's first tick
  NoiseEstimate workEstimate;    // the estimate a reconstruction runs with
  uint32_t uAdoptedRuns = 0;     // test runs whose best candidate's judgement was kept

 private:
  // HandleNextFrame until the n + 1 cycles after the onset are judged again, at most
  // 4 × (n + 1) times, then dropOutputSegments; false when that many calls did not get there.
  bool replay();
  // The cycle-record copies of a snapshot: the cycles from frameToCycle back to, excluding,
  // outputToCycle, at most 50 of them. Returns how many.
  int32_t saveRecords(SbtSnapshot& s) const;
  void restoreRecords(const SbtSnapshot& s) const;
  // The mark fields of the n + output delay cycles up to frameToCycle.
  void saveMarks(SbtSnapshot& s) const;
  void restoreMarks(const SbtSnapshot& s) const;
  // The state copies that every snapshot and saved state have in common.
  void saveCommon(SbtSnapshot& s) const;
  void restoreCommon(const SbtSnapshot& s) const;

  // Removes again the oldest segments that the output removed since the onset: a replay outputs
  // nothing, so the segments it restored would otherwise stay in the list.
  void dropOutputSegments() const;
  // The match cache as it was at the onset, every entry to be computed again.
  void saveMatchCache(MatchCacheState& cache) const;
  void restoreMatchCache(const MatchCacheState& cache) const;

  void addShiftedTest(const int16_t* source, int32_t shift);
  void searchSchemas();
  void reconstruct(NoiseEstimate& estimate);
  int32_t markCount() const;
};
