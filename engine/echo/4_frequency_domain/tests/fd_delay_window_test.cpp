// The frequency-domain filter's window: placement, moves that carry partitions over, trims that
// grow and shrink it, the delay trackers, the recorded peak and the window history, and leaving
// the converged state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "engine/core/2_rings/sample_ring.h"
#include "engine/echo/tests/echo_pair_fixture.h"
#include "testsupport/signals.h"

namespace {

using echo_test::EchoPairTest;
using echo_test::trayEcho;

constexpr int32_t kNone = -2147483647;

// Delay window 0 to 3,199 ticks (100 cycles), the reference ring level with the microphone's.
EchoCanceller& initWindow(EchoCanceller& c) {
  c.iRingLead = 0;
  c.iCycleStart = 4000;
  c.iCycleEnd = 4031;
  return c;
}

ChannelParams window() {
  ChannelParams p = trayEcho(8000);
  p.sMinDelayCode = 0;
  p.sMaxDelayCode = 0;
  return p;
}

void setWindow(EchoCanceller& c, int32_t start, int32_t partitions) {
  c.iWindowStart = start;
  c.iPartitions = partitions;
  c.iWindowEnd = start + 32 * partitions - 1;
}

// Each partition of both filters filled with its own mark, and its step likewise.
void markPartitions(EchoCanceller& c) {
  for (int32_t p = 0; p < EchoCanceller::kMaxPartitions; ++p) {
    std::fill_n(c.afBackgroundFilter + p * c.iSpectrumFloats, c.iSpectrumFloats, p + 1.0f);
    std::fill_n(c.afForegroundFilter + p * c.iSpectrumFloats, c.iSpectrumFloats, p + 1.0f);
    c.afPartitionStep[p] = (p + 1) / 100.0f;
  }
}

float mark(const EchoCanceller& c, int32_t p) { return c.afBackgroundFilter[p * c.iSpectrumFloats + 1]; }

bool spectrumClear(const EchoCanceller& c, int32_t slot) {
  const float* s = c.afPartitionSpectra + slot * c.iSpectrumFloats;
  return std::all_of(s, s + c.iSpectrumFloats, [](float v) { return v == 0.0f; });
}

TEST_F(EchoPairTest, WindowPlacement) {
  struct Case {
    const char* name;
    int32_t ringLead;
    int32_t delay, delayStable, check, checkStable;
    int32_t a, b;
    int32_t start, end;
    bool delayDropped;
  };
  const Case cases[] = {
      {"the minimum size wins over the requested end", 96, kNone, 0, kNone, 0, 100, 50, 96, 191, true},
      {"start rounded down, end to whole partitions", 0, kNone, 0, kNone, 0, 1000, 1500, 992, 1471, true},
      {"at most 16 partitions", 0, kNone, 0, kNone, 0, 0, 2000, 0, 511, true},
      {"no later than three partitions before the end", 0, kNone, 0, kNone, 0, 5000, 6000, 3104, 3199, true},
      {"no earlier than the delay window", 0, kNone, 0, kNone, 0, -500, 300, 0, 287, true},
      {"a steady peak is kept inside", 0, 704, 200, kNone, 0, 800, 1100, 672, 1087, false},
      {"a peak too far to keep is dropped", 0, 100, 200, kNone, 0, 800, 1100, 800, 1087, true},
      {"a peak that has not been steady long enough", 0, 704, 128, kNone, 0, 800, 1100, 800, 1087, true},
      {"the check tracker is kept too", 0, kNone, 0, 1216, 192, 800, 1100, 800, 1247, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EchoCanceller& c = initWindow(init(window()));
    c.iRingLead = tc.ringLead;
    c.iFdDelay = tc.delay;
    c.iFdDelayStableTicks = tc.delayStable;
    c.iFdDelayCheck = tc.check;
    c.iFdDelayCheckStableTicks = tc.checkStable;
    c.iFrontTrim = -1;
    c.iShrinkEvidence = 500;
    c.placeWindow(tc.a, tc.b);
    EXPECT_EQ(c.iWindowStart, tc.start);
    EXPECT_EQ(c.iWindowEnd, tc.end);
    EXPECT_EQ(c.iPartitions, (tc.end - tc.start + 1) / 32);
    if (tc.delayDropped) {
      EXPECT_LT(c.iFdDelay, 0);  // "none", whichever marker
      EXPECT_EQ(c.iFdDelayStableTicks, 0);
    } else {
      EXPECT_EQ(c.iFdDelay, tc.delay);
      EXPECT_EQ(c.iFdDelayStableTicks, tc.delayStable);
    }
    EXPECT_EQ(c.iFrontTrim, 2);
    EXPECT_EQ(c.iShrinkEvidence, 0);
    aecChannelTerminate(0);
  }
}

TEST_F(EchoPairTest, WindowMovesCarryPartitionsOver) {
  EchoCanceller& c = initWindow(init(window()));
  // A reference the new partitions can take their spectra from.
  const std::vector<uint8_t> bytes = signals::toDeviceBytes(signals::noise(3, 8000, 4032), true);
  reference().pSampleRing->write(bytes.data(), static_cast<int32_t>(bytes.size()), true);

  // Two partitions to longer delays.
  markPartitions(c);
  c.iSpectrumRingIndex = 5;
  c.placeWindow(64, 575);
  EXPECT_EQ(c.iWindowStart, 64);
  EXPECT_EQ(c.iSpectrumRingIndex, 7);
  EXPECT_EQ(c.iConstraintIndex, 0);
  for (int32_t p = 0; p < 14; ++p) EXPECT_EQ(mark(c, p), p + 3.0f) << p;
  EXPECT_EQ(mark(c, 14), 0.0f);
  EXPECT_EQ(mark(c, 15), 0.0f);
  EXPECT_FLOAT_EQ(c.afPartitionStep[2], 0.05f);
  EXPECT_FLOAT_EQ(c.afPartitionStep[15], 0.9f / 16);
  EXPECT_FALSE(spectrumClear(c, (7 + 15) % 16)) << "the far end takes its spectrum at placement";

  // And back: two new partitions at the short end get spectra, the rest is kept.
  markPartitions(c);
  std::fill(std::begin(c.afPartitionSpectra), std::end(c.afPartitionSpectra), 0.0f);
  c.placeWindow(0, 511);
  EXPECT_EQ(c.iSpectrumRingIndex, 5);
  for (int32_t p = 2; p < 16; ++p) EXPECT_EQ(mark(c, p), p - 1.0f) << p;
  EXPECT_EQ(mark(c, 0), 0.0f);
  EXPECT_EQ(mark(c, 1), 0.0f);
  EXPECT_FALSE(spectrumClear(c, 5));
  EXPECT_FALSE(spectrumClear(c, 6));
  EXPECT_TRUE(spectrumClear(c, 7));

  // No overlap: everything starts again.
  markPartitions(c);
  c.placeWindow(2000, 2511);
  EXPECT_EQ(c.iWindowStart, 1984);
  EXPECT_EQ(c.iSpectrumRingIndex, 0);
  EXPECT_EQ(c.iConstraintIndex, 1);
  EXPECT_EQ(mark(c, 0), 0.0f);
  EXPECT_TRUE(spectrumClear(c, 0));
}

TEST_F(EchoPairTest, TrimsGrowAndShrinkTheWindow) {
  struct Case {
    const char* name;
    int32_t start, partitions, front, back, shrinkEvidence;
    int32_t newStart, newPartitions;
  };
  const Case cases[] = {
      {"too little evidence to shrink", 320, 8, 2, 1, 399, 320, 8},
      {"too little evidence, still grows", 320, 8, -1, 2, 0, 288, 9},
      {"grows at the front", 320, 8, -1, 0, 500, 288, 9},
      {"grows at the back", 320, 8, 0, -1, 500, 320, 9},
      {"sixteen partitions grow only while shrinking", 320, 16, -1, 0, 500, 320, 16},
      {"grows at one end as it shrinks at the other", 320, 16, -1, 1, 500, 288, 16},
      {"shrinks at both ends", 320, 16, 2, 2, 500, 384, 12},
      {"trims above 2 count as 2", 320, 16, 5, 0, 500, 384, 14},
      {"never below three partitions", 320, 4, 2, 0, 500, 352, 3},
      {"three partitions stay three", 320, 3, 2, 2, 500, 320, 3},
      {"not before the delay window", 0, 8, -1, 0, 500, 0, 8},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EchoCanceller& c = initWindow(init(window()));
    setWindow(c, tc.start, tc.partitions);
    c.iFrontTrim = tc.front;
    c.iBackTrim = tc.back;
    c.iShrinkEvidence = tc.shrinkEvidence;
    c.iGrowEvidence = 900;
    c.applyTrims();
    EXPECT_EQ(c.iWindowStart, tc.newStart);
    EXPECT_EQ(c.iPartitions, tc.newPartitions);
    EXPECT_EQ(c.iWindowEnd, c.iWindowStart + 32 * c.iPartitions - 1);
    EXPECT_EQ(c.iFrontTrim, 2);
    EXPECT_EQ(c.iBackTrim, 2);
    EXPECT_EQ(c.iShrinkEvidence, 0);
    EXPECT_EQ(c.iGrowEvidence, 0);
    aecChannelTerminate(0);
  }
}

// A background filter whose energy lies in one partition: the trackers settle on it and the
// trims close the window around it, or grow it when the peak sits at an end.
TEST_F(EchoPairTest, TrackedPeakDrivesTheTrims) {
  struct Case {
    const char* name;
    int32_t start, peakPartition;
    int32_t newStart, newPartitions;
  };
  const Case cases[] = {
      {"peak in the middle: two partitions go at each end", 0, 5, 64, 12},
      {"peak at the front: one more there, two fewer behind", 320, 0, 288, 15},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EchoCanceller& c = initWindow(init(window()));
    setWindow(c, tc.start, 16);
    std::fill(std::begin(c.afBackgroundFilter), std::end(c.afBackgroundFilter), 0.0f);
    std::fill_n(c.afBackgroundFilter + tc.peakPartition * c.iSpectrumFloats, c.iSpectrumFloats, 1.0f);
    for (int32_t i = 0; i < 13; ++i) c.updatePartitionSteps(true);
    const int32_t peak = tc.start + 32 * tc.peakPartition;
    EXPECT_EQ(c.iFdDelay, peak);
    EXPECT_EQ(c.iFdDelayCheck, peak);
    EXPECT_EQ(c.iFdDelayStableTicks, 12 * 32);
    EXPECT_EQ(c.iShrinkEvidence, 13 * 32);
    c.applyTrims();
    EXPECT_EQ(c.iWindowStart, tc.newStart);
    EXPECT_EQ(c.iPartitions, tc.newPartitions);
    EXPECT_LE(c.iWindowStart, peak);
    EXPECT_GE(c.iWindowEnd, peak + 31);
    aecChannelTerminate(0);
  }
}

// A tracker counts stable ticks while it stays within one partition. Starting from "none" (either
// marker) a position far from the marker starts at 0: the distance is taken in 64 bits.
TEST_F(EchoPairTest, DelayTrackersCountStableTicks) {
  EchoCanceller& c = initWindow(init(window()));
  setWindow(c, 1024, 16);
  std::fill(std::begin(c.afBackgroundFilter), std::end(c.afBackgroundFilter), 0.0f);
  const auto peakAt = [&](int32_t p) {
    std::fill(std::begin(c.afBackgroundFilter), std::end(c.afBackgroundFilter), 0.0f);
    std::fill_n(c.afBackgroundFilter + p * c.iSpectrumFloats, c.iSpectrumFloats, 1.0f);
  };
  for (const int32_t none : {-1, kNone}) {
    SCOPED_TRACE(none);
    c.iFdDelayCheck = none;
    c.iFdDelayCheckStableTicks = 0;
    peakAt(3);
    c.trackEnergyPeak();
    EXPECT_EQ(c.iFdDelayCheck, 1024 + 96);
    EXPECT_EQ(c.iFdDelayCheckStableTicks, 0);
    c.trackEnergyPeak();
    EXPECT_EQ(c.iFdDelayCheckStableTicks, 32);
    peakAt(4);  // one partition on: still within 32 ticks
    c.trackEnergyPeak();
    EXPECT_EQ(c.iFdDelayCheckStableTicks, 64);
    peakAt(6);
    c.trackEnergyPeak();
    EXPECT_EQ(c.iFdDelayCheckStableTicks, 0);
  }
  // An empty filter moves nothing.
  std::fill(std::begin(c.afBackgroundFilter), std::end(c.afBackgroundFilter), 0.0f);
  c.trackEnergyPeak();
  EXPECT_EQ(c.iFdDelayCheck, 1024 + 192);
}

TEST_F(EchoPairTest, PeakRecordAndWindowHistory) {
  EchoCanceller& c = initWindow(init(window()));
  c.iCycleStart = 5000;
  setWindow(c, 320, 16);
  const auto goodCycle = [&](float ratio2Smooth) {
    c.fNearP2p = 8000.0f;
    c.fNearP2pSq = 64e6f;
    c.fEnergyRatio1 = c.fEnergyRatio1Smooth = 0.1f;
    c.fEnergyRatio2 = 0.1f;
    c.fEnergyRatio2Smooth = ratio2Smooth;
    c.recordDelayPeak();
  };
  c.iPreferredFilter = 2;
  c.iFdDelay = c.iFdDelayCheck = 448;
  c.iFdDelayStableTicks = 800;
  c.iFdDelayCheckStableTicks = 800;
  goodCycle(0.1f);
  EXPECT_FALSE(c.bPeakRecorded) << "800 stable ticks are not yet enough";

  c.iFdDelayStableTicks = 832;
  goodCycle(0.1f);
  EXPECT_TRUE(c.bPeakRecorded);
  EXPECT_EQ(c.iRecordedPeak, 448);
  EXPECT_EQ(c.iRecordedPeakSince, 5000 - 832);
  // A deep cancellation takes three history entries at once.
  EXPECT_EQ(c.iWindowHistoryCount, 4);
  EXPECT_EQ(c.iWindowHistoryIndex, 3);
  EXPECT_EQ(c.aiWindowHistoryStart[3], 320);
  EXPECT_EQ(c.aiWindowHistoryEnd[3], 831);
  EXPECT_EQ(c.aiWindowHistoryTick[3], 5000);
  EXPECT_EQ(c.iWindowUnionStart, 0) << "the first entry is still the whole delay window";
  EXPECT_EQ(c.iWindowUnionEnd, 3199);

  // The newest entry is young and holds the peak: no new entry.
  c.iCycleStart += 4000;
  goodCycle(0.3f);
  EXPECT_EQ(c.iWindowHistoryCount, 4);
  // Older: one entry for a shallower cancellation; the history is full and loses the first.
  c.iCycleStart += 1;
  goodCycle(0.3f);
  EXPECT_EQ(c.iWindowHistoryCount, 5);
  EXPECT_EQ(c.iWindowHistoryIndex, 4);
  c.iCycleStart += 4001;
  goodCycle(0.2f);
  EXPECT_EQ(c.iWindowHistoryIndex, 1);
  EXPECT_EQ(c.iWindowUnionStart, 320);
  EXPECT_EQ(c.iWindowUnionEnd, 831);

  // Far echo widens the union by the spread of the records.
  c.bFarEchoFound = 1;
  setWindow(c, 640, 16);
  c.iFdDelay = 704;
  c.iCycleStart += 8000;
  goodCycle(0.3f);
  EXPECT_EQ(c.iWindowUnionStart, 0);
  EXPECT_EQ(c.iWindowUnionEnd, 2 * 1151 - 831);
  c.bFarEchoFound = 0;

  // A clearly failing filter drops the record unless the check tracker confirms the delay.
  const auto badCycle = [&]() {
    c.fEnergyRatio1 = c.fEnergyRatio2 = 1.2f;
    c.fEnergyRatio1Smooth = c.fEnergyRatio2Smooth = 1.2f;
    c.recordDelayPeak();
  };
  c.iFdDelayCheck = 704;
  c.iFdDelayCheckStableTicks = 800;
  badCycle();
  EXPECT_TRUE(c.bPeakRecorded);
  c.iFdDelayCheck = 736;
  badCycle();
  EXPECT_FALSE(c.bPeakRecorded);
  EXPECT_EQ(c.iRecordedPeak, kNone);
}

// The recorded peak's "none" is far from every delay: its start moves when a delay is recorded.
TEST_F(EchoPairTest, RecordingAfterNoPeakRestartsTheSince) {
  EchoCanceller& c = initWindow(init(window()));
  c.iRecordedPeak = kNone;
  c.iRecordedPeakSince = 77;
  c.iFdDelay = 1;
  c.iFdDelayStableTicks = 900;
  c.fEnergyRatio2Smooth = 0.3f;
  c.recordWindowHistory();
  EXPECT_EQ(c.iRecordedPeakSince, 4000 - 900);
  EXPECT_EQ(c.iRecordedPeak, 1);
  EXPECT_EQ(c.iCoarsePlacementTick, -32767);
}

TEST_F(EchoPairTest, LeavingTheConvergedState) {
  struct Case {
    const char* name;
    bool converged, force;
    int32_t confidence, spanRatio;
    bool leaves;
  };
  const Case cases[] = {
      {"not converged", false, true, 200, 100, false},
      {"forced", true, true, 0, 2000, true},
      {"main slot trusted and better", true, false, 101, 100, true},
      {"main slot's confidence only 100", true, false, 100, 100, false},
      {"main slot not better on every ratio", true, false, 200, 500, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EchoCanceller& c = initWindow(init(window()));
    c.bFdConverged = tc.converged;
    c.iFdStableTick = 1234;
    c.iOutputPath = 2;
    c.iOutputPathAge = 50;
    c.iPathSwitchCount = 3;
    c.fPeakRatio2 = c.fPeakRatio2Smooth = c.fEnergyRatio2 = c.fEnergyRatio2Smooth = 0.5f;
    FilterSlot& main = c.aSlots[0];
    main.iAdaptedCycles = tc.confidence;
    main.iErrorSpanRatio = tc.spanRatio;
    main.iErrorSpanRatioAvg = main.iErrorEnergyRatio = main.iErrorEnergyRatioAvg = 100;
    c.leaveConverged(tc.force);
    EXPECT_EQ(c.bFdConverged != 0, tc.converged && !tc.leaves);
    if (tc.leaves) {
      EXPECT_EQ(c.iFdStableTick, -80000);
      EXPECT_EQ(c.iOutputPath, 1);
      EXPECT_EQ(c.iOutputPathAge, 0);
      EXPECT_EQ(c.iPreferredFilter, 2) << "with the spectral stage";
      EXPECT_EQ(c.iPathSwitchCount, 0);
    } else {
      EXPECT_EQ(c.iFdStableTick, 1234);
      EXPECT_EQ(c.iOutputPath, 2);
      EXPECT_EQ(c.iPathSwitchCount, 3);
    }
    aecChannelTerminate(0);
  }
}

// The main slot asks for the window over it; a recorded peak inside the window with a fair
// cancellation keeps the window where it is. A requested delay centres a six-partition window.
TEST_F(EchoPairTest, WindowRequests) {
  EchoCanceller& c = initWindow(init(window()));
  c.aSlots[0].iStart = 1000;
  c.aSlots[0].iLength = 300;
  c.fEnergyRatio2Smooth = c.fEnergyRatio1Smooth = 0.9f;
  c.iRecordedPeak = 100;
  c.bSlotWindowRequest = 1;
  c.serveWindowRequests();
  EXPECT_EQ(c.iWindowStart, 0) << "the recorded peak keeps the window";
  EXPECT_FALSE(c.bSlotWindowRequest);
  EXPECT_EQ(c.iRequestedWindowPos, -1);

  c.bSlotWindowRequest = 1;
  c.iRecordedPeak = kNone;
  c.iRequestedWindowPos = 2000;
  c.serveWindowRequests();
  EXPECT_EQ(c.iWindowStart, 992);
  EXPECT_EQ(c.iWindowEnd, 992 + 32 * 11 - 1) << "over the slot, the second request not looked at";

  c.iRequestedWindowPos = 2000;
  c.serveWindowRequests();
  EXPECT_EQ(c.iWindowStart, 1920);
  EXPECT_EQ(c.iPartitions, 6);
}

}  // namespace
