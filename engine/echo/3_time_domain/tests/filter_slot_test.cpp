// The time-domain filter slots: adaptation onto a delayed echo, the slot's output and steps,
// placement, trim and copy, the statistics' divergence count, the search-window history and the
// recovery's choice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/echo/tests/echo_harness.h"
#include "engine/echo/tests/echo_pair_fixture.h"

namespace {

using echo_test::EchoHarness;
using echo_test::EchoPairTest;
using echo_test::trayEcho;

// Half the far end, 100 ticks late: slot 6 grows one tap of half unity at delay 100 and removes
// the echo within about two seconds.
TEST_F(EchoPairTest, AdaptingSlotFindsADelayedEcho) {
  EchoCanceller& c = init(trayEcho(8000));
  EchoHarness harness(signals::noise(7, 8000, 8000 * 3), 0.5, 100, &c);
  int32_t settledAt = -1;
  while (harness.feedFrame()) {
    harness.stepSlots(c);
    if (settledAt < 0 && c.aSlots[6].iErrorEnergyRatio < 100) settledAt = harness.frame();
  }
  const FilterSlot& slot = c.aSlots[6];
  ASSERT_GT(settledAt, 0);
  EXPECT_LT(settledAt, 550);  // cycles of 4 ms: about two seconds
  EXPECT_EQ(slot.newestPeak(), 100);
  EXPECT_NEAR(slot.afTaps[100 - slot.iStart], 8192.0f, 400.0f);
  EXPECT_NEAR(slot.iPeak, 8192, 400);
  EXPECT_LT(slot.iErrorEnergyRatioAvg, 100);
  EXPECT_LT(slot.iPeakJitter, 3);
  EXPECT_GT(slot.iCancellation, 500);

  // Slot 6 became the best filter and slot 0 took it over; the status reports the peak.
  EchoStatus status{};
  c.getStatus(&status);  // the channel reports mode 0 while the test drives the canceller
  EXPECT_NEAR(status.iPeakPosition, 100, 2);
  EXPECT_EQ(c.aSlots[1].newestPeak(), 100);  // promoted to the best slot on the way
  EXPECT_GT(status.iCancellation, 500);
}

// A slot with no peak outputs nothing, whatever its taps; a step never moves a tap by more than
// 500 (Q14), and taps without reference are not adapted.
TEST_F(EchoPairTest, SlotOutputAndStepLimits) {
  EchoCanceller& c = init(trayEcho(8000));
  EchoHarness harness(signals::noise(3, 30000, 8000), 0.9, 20, &c);
  for (int32_t i = 0; i < 9; ++i) harness.feedFrame();
  FilterSlot& slot = c.aSlots[6];
  slot.afTaps[5] = 16384.0f;
  slot.iPeak = 0;
  harness.feedFrame();
  c.iCycleStart = (harness.frame() - 1) * 32;
  c.iCycleEnd = c.iCycleStart + 31;
  c.updateReferenceWindow();
  c.locateReference(6, c.iCycleStart, true);
  EXPECT_EQ(c.slotOutput(6), 0.0f);
  slot.iPeak = 16384;
  EXPECT_NE(c.slotOutput(6), 0.0f);

  slot.afTaps[5] = 0.0f;
  slot.iPeak = 0;
  harness.stepSlots(c);
  EXPECT_LE(c.iMaxTapUpdate, 500);
  for (int32_t k = 0; k < slot.iLength; ++k) ASSERT_LE(std::fabs(slot.afTaps[k]), 1000.0f) << k;

  // Only 320 ticks of reference exist: taps for older ticks stay untouched.
  const int32_t written = harness.frame() * 32;
  for (int32_t k = written; k < slot.iLength; ++k) EXPECT_EQ(slot.afTaps[k], 0.0f) << k;
}

// The estimate that may reach the output is slot 0's, or slot 6's when slot 0 did not run; the
// probe (slot 7) never provides it, though it runs last.
TEST_F(EchoPairTest, OutputEstimateNeverComesFromTheProbe) {
  EchoCanceller& c = init(trayEcho(8000));
  EchoHarness harness(signals::noise(5, 8000, 8000), 0.5, 10, &c);
  for (int32_t i = 0; i < 30; ++i) harness.feedFrame();
  const float gains[3] = {1000.0f, 2000.0f, 4000.0f};
  const int32_t slots[3] = {0, 6, 7};
  for (int32_t i = 0; i < 3; ++i) {
    FilterSlot& slot = c.aSlots[slots[i]];
    slot.iStart = 0;
    slot.iLength = 64;
    slot.afTaps[10] = gains[i];
    slot.iPeak = static_cast<int32_t>(gains[i]);
  }
  harness.stepSlots(c);  // slots 6 and 0
  float estimates[8][32];
  for (int32_t s : {0, 6, 7}) {
    c.updateSlot(s, false);
    std::copy(c.afEstimate, c.afEstimate + 32, estimates[s]);
  }
  // Slot 0, slot 6, then the probe: slot 0's estimate stays.
  c.loadNearCycle();
  c.updateSlot(6, false);
  c.updateSlot(0, false);
  c.updateSlot(7, false);
  EXPECT_EQ(c.iOutputEstimateSlot, 0);
  for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(c.afOutputEstimate[i], estimates[0][i]) << i;
  // Without slot 0: slot 6's.
  c.loadNearCycle();
  c.updateSlot(6, false);
  c.updateSlot(7, false);
  EXPECT_EQ(c.iOutputEstimateSlot, 6);
  for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(c.afOutputEstimate[i], estimates[6][i]) << i;
  EXPECT_NE(estimates[7][5], estimates[6][5]);
}

TEST_F(EchoPairTest, PlacementKeepsTapsOnTheirDelays) {
  EchoCanceller& c = init(trayEcho(8000));
  FilterSlot& slot = c.aSlots[2];
  slot.iStart = 1000;
  slot.iLength = 300;
  slot.afTaps[50] = 4000.0f;   // delay 1050: the peak
  slot.afTaps[10] = 300.0f;    // delay 1010: outside the new window
  slot.aiPeakPos[slot.iPeakIndex] = 1050;
  slot.iPeak = 4000;
  slot.iAdaptedCycles = 400;

  c.placeSlot(2, 1030, 200);
  EXPECT_EQ(slot.iStart, 1030);
  EXPECT_EQ(slot.iLength, 200);
  EXPECT_EQ(slot.afTaps[20], 4000.0f);
  EXPECT_EQ(slot.afTaps[0], 0.0f);
  EXPECT_EQ(slot.iAdaptedCycles, 400);  // all 200 taps came from the old window

  // The peak outside the overlap: a fresh slot that keeps at most 90 adapted cycles.
  c.placeSlot(2, 2000, 100);
  EXPECT_EQ(slot.iPeak, 0);
  EXPECT_EQ(slot.afTaps[20], 0.0f);
  EXPECT_EQ(slot.iErrorEnergyRatioAvg, 1000);
  EXPECT_EQ(slot.iPeakJitter, 0xFFFFFF);
  EXPECT_EQ(slot.iAdaptedCycles, 90);
}

// The trim keeps at least 64 taps and at least 10 ticks on each side of the newest peak; a short
// slot that the trim lengthens gets empty taps.
TEST_F(EchoPairTest, TrimAroundThePeak) {
  EchoCanceller& c = init(trayEcho(8000));
  FilterSlot& slot = c.aSlots[6];
  slot.iStart = 0;
  slot.iLength = 512;
  std::fill(slot.afTaps, slot.afTaps + 512, 0.0f);
  slot.afTaps[200] = 8000.0f;
  slot.iPeak = 8000;
  slot.aiPeakPos[slot.iPeakIndex] = 200;
  slot.iPeakJitter = 0;
  c.iTapEdgeCycles = 20;
  std::fill(std::begin(c.aiTapEdgeCount), std::end(c.aiTapEdgeCount), 20);
  c.trimSlot(6, false);
  EXPECT_LE(slot.iStart, 190);
  EXPECT_GE(slot.iStart + slot.iLength - 1, 210);
  EXPECT_GE(slot.iLength, 64);
  EXPECT_EQ(slot.afTaps[200 - slot.iStart], 8000.0f);
  EXPECT_EQ(c.aSlots[0].iStart, slot.iStart);  // slot 0 follows slot 6's window
  EXPECT_EQ(c.iTapEdgeCycles, 0);

  FilterSlot& small = c.aSlots[7];
  small.iStart = 0;
  small.iLength = 40;
  small.afTaps[50] = 777.0f;  // beyond the slot: stale
  small.afTaps[20] = 4000.0f;
  small.iPeak = 4000;
  small.aiPeakPos[small.iPeakIndex] = 20;
  c.trimSlot(7, true);
  EXPECT_EQ(small.iLength, 60);  // 20 taps of margin behind the last one
  EXPECT_EQ(small.afTaps[50], 0.0f);
}

// The copy trims only a source longer than its peak's 256-tap span plus 128.
TEST_F(EchoPairTest, CopyTrimsOnlyLongSources) {
  ChannelParams p = trayEcho(8000);
  p.iSbtLevel = 0;
  EchoCanceller& c = init(p);
  c.iFirstActiveTime = 0;
  c.iCycleEnd = 9000;
  struct Case {
    int32_t length;
    int32_t copiedLength;
  };
  for (const Case& tc : {Case{300, 300}, Case{384, 384}, Case{386, 256}, Case{512, 256}}) {
    SCOPED_TRACE(tc.length);
    FilterSlot& source = c.aSlots[6];
    source.iStart = 1000;
    source.iLength = tc.length;
    source.aiPeakPos[source.iPeakIndex] = 1150;
    source.iPeakJitter = 5;
    c.copySlot(6, 4);
    EXPECT_EQ(c.aSlots[4].iLength, tc.copiedLength);
  }
}

TEST_F(EchoPairTest, DivergenceCount) {
  EchoCanceller& c = init(trayEcho(8000));
  struct Case {
    int32_t errorSpan;
    int32_t energyRatio;  // via the error energy against a near energy of 100,000
    int32_t before, after;
  };
  const Case cases[] = {
      {5000, 2000, 0, 1},   // 4,000 over a near span of 1,000
      {16000, 2000, 0, 4},  // 5 is capped to 4
      {1200, 2000, 3, 4},   // small span excess, but a high energy ratio
      {800, 500, 7, 0},     // a low energy ratio ends it
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.errorSpan);
    FilterSlot& slot = c.aSlots[2];
    slot.iDivergenceCount = tc.before;
    slot.iRefLevel = 5000;
    c.iFilteredCount = 32;
    c.iNearMax = 500;
    c.iNearMin = -500;
    c.iErrorMax = tc.errorSpan / 2;
    c.iErrorMin = tc.errorSpan / 2 - tc.errorSpan;
    c.iEstimateMax = c.iEstimateMin = 0;
    c.iNearEnergySum = 100000;
    c.iErrorEnergySum = tc.energyRatio * 100;
    c.iMeanAbsNear = c.iMeanAbsError = 0;
    c.updateSlotStatistics(2, false);
    EXPECT_EQ(slot.iDivergenceCount, tc.after);
  }
}

// A better slot fills more of the window history; the search window spans the recorded windows.
TEST_F(EchoPairTest, SearchWindowHistory) {
  struct Case {
    int32_t cancellation;
    int32_t entries;
  };
  for (const Case& tc : {Case{50, 2}, Case{500, 4}, Case{900, 5}}) {
    SCOPED_TRACE(tc.cancellation);
    EchoCanceller& c = init(trayEcho(8000));
    c.iCycleStart = 10000;
    c.iCycleEnd = 10031;
    FilterSlot& slot = c.aSlots[6];
    slot.iStart = 640;
    slot.iLength = 256;
    slot.iCancellation = tc.cancellation;
    c.updateSearchWindow(6);
    EXPECT_EQ(c.iWindowHistCount, tc.entries);
    EXPECT_EQ(c.aiWindowHistStart[c.iWindowHistIndex], 640);
    EXPECT_EQ(c.aiWindowHistEnd[c.iWindowHistIndex], 895);
    // The first entry (the whole delay window) is still among them until it is overwritten.
    EXPECT_EQ(c.iSearchStart, tc.entries < 5 ? 0 : 640);
    EXPECT_EQ(c.iSearchEnd, tc.entries < 5 ? 3199 : 895);
  }
}

// Recovery keeps slot 0 when no other slot explains the cycle clearly better.
TEST_F(EchoPairTest, RecoveryKeepsAGoodMainSlot) {
  EchoCanceller& c = init(trayEcho(8000));
  EchoHarness harness(signals::noise(11, 8000, 8000 * 2), 0.5, 100, &c);
  while (harness.feedFrame()) harness.stepSlots(c);
  c.copySlot(6, 0);
  const int32_t start = c.aSlots[0].iStart;
  c.aSlots[2].iPeak = 0;
  c.recoverFromDivergence(190);
  EXPECT_EQ(c.aSlots[0].iStart, start);
  EXPECT_EQ(c.aSlots[0].newestPeak(), 100);
  EXPECT_EQ(c.iResyncCountdown, -1);
}

}  // namespace
