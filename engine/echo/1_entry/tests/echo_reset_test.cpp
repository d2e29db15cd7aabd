// The canceller's reset through aecChannelInit: mode word, delay window and slot placement, the
// frequency-domain sizes for each rate factor, and the start values the reset leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/core/6_output/output_stage.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/echo/tests/echo_pair_fixture.h"

namespace {

using echo_test::EchoPairTest;
using echo_test::trayEcho;

TEST_F(EchoPairTest, ModeWordFromTheClampedMode) {
  struct Case {
    int16_t mode;
    int16_t stored;
    uint32_t word;
  };
  const Case cases[] = {
      {12, 8, 0x44}, {8, 8, 0x44}, {7, 7, 0x34}, {6, 6, 0x21}, {5, 5, 0x11}, {4, 4, 0x04},
      {3, 3, 0x03},  {2, 2, 0x02}, {1, 1, 0x01}, {0, 0, 0x01}, {-3, 0, 0x01},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.mode);
    ChannelParams p = trayEcho(16000);
    p.sAecMode = tc.mode;
    EchoCanceller& canceller = init(p);
    EXPECT_EQ(microphone().sAecMode, tc.stored);
    EXPECT_EQ(reference().sAecMode, tc.stored);
    EXPECT_EQ(canceller.iModeWord, tc.word);
    // Low nibble 1 never outputs the time-domain estimate: no filter is preferred.
    EXPECT_EQ(canceller.iPreferredFilter, (tc.word & 0x0F) == 1 ? 0 : 1);
  }
  EXPECT_EQ(EchoCanceller::modeWord(9), 0x01u);
}

// The delay codes are clamped into the caller's record; the window in cycles gives every slot its
// start and length, and slot 7 probes the span right behind slot 3.
TEST_F(EchoPairTest, DelayWindowPlacesTheSlots) {
  struct Case {
    int16_t maxCode, minCode;
    int16_t storedMax, storedMin;
    int32_t maxCycles, minCycles;
    int32_t slotLength, probeLength;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 100, 0, 512, 512},      // 400 ms
      {9, 3, 5, 0, 725, 0, 512, 512},      // clamped codes: the longest window
      {-58, 0, -58, 0, 725, 0, 512, 512},
      {-1, 0, -1, 0, 25, 0, 512, 288},     // 13 cycles raised to the 25-cycle minimum
      {0, -2, 0, -2, 100, 25, 512, 512},
      {-2, -58, -2, -58, 25, 0, 512, 288},  // the minimum stays 25 cycles below the maximum
      {1, -58, 1, -58, 225, 200, 512, 288},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.maxCode << " " << tc.minCode);
    ChannelParams p = trayEcho(8000);
    p.sMaxDelayCode = tc.maxCode;
    p.sMinDelayCode = tc.minCode;
    EchoCanceller& canceller = init(p);
    EXPECT_EQ(params_.sMaxDelayCode, tc.storedMax);
    EXPECT_EQ(params_.sMinDelayCode, tc.storedMin);
    EXPECT_EQ(canceller.iMaxDelay, tc.maxCycles);
    EXPECT_EQ(canceller.iMinDelay, tc.minCycles);
    EXPECT_EQ(canceller.iDelayWidth, tc.maxCycles - tc.minCycles);

    EchoStatus status{};
    ASSERT_FALSE(aecGetStatus(0, &status));
    EXPECT_EQ(status.bSlotSelected, 0);
    EXPECT_EQ(status.iStart, tc.minCycles * 32);
    EXPECT_EQ(status.iLength, tc.slotLength);
    EXPECT_EQ(status.iPeakPosition, 0xFFFFFF);
    EXPECT_EQ(status.iPeakJitter, 0xFFFFFF);
    for (int32_t s = 1; s < 7; ++s) EXPECT_EQ(canceller.aSlots[s].iStart, tc.minCycles * 32);

    EXPECT_EQ(canceller.iProbeState, 2);
    EXPECT_EQ(canceller.aSlots[7].iStart, tc.minCycles * 32 + tc.slotLength);
    EXPECT_EQ(canceller.aSlots[7].iLength, tc.probeLength);
    EXPECT_EQ(canceller.aiWindowHistStart[0], tc.minCycles * 32);
    EXPECT_EQ(canceller.aiWindowHistEnd[0], tc.maxCycles * 32 - 1);
    EXPECT_EQ(canceller.iLagDelay, tc.minCycles * 32);
    EXPECT_EQ(canceller.iRefLevelIndex, tc.maxCycles - tc.minCycles - 1);
  }
  // A minimum code of 1 (not reachable through the clamp) is limited by the maximum.
  EXPECT_EQ(EchoCanceller::minDelayCycles(1, 100), 75);
  EXPECT_EQ(EchoCanceller::minDelayCycles(1, 725), 125);
  EXPECT_EQ(EchoCanceller::maxDelayCycles(3), 475);
}

TEST_F(EchoPairTest, FrequencyDomainSizesFollowTheRateFactor) {
  struct Case {
    int32_t k, hop, length, nfft, bins, padding, constraintZeros;
  };
  const Case cases[] = {
      {1, 32, 64, 64, 33, 0, 32},       {2, 64, 128, 128, 65, 0, 64},
      {3, 96, 192, 256, 129, 64, 160},  {4, 128, 256, 256, 129, 0, 128},
      {5, 160, 320, 512, 257, 192, 352}, {6, 192, 384, 512, 257, 128, 320},
      {7, 224, 448, 512, 257, 64, 288}, {8, 256, 512, 512, 257, 0, 256},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.k);
    ChannelParams p = trayEcho(8000 * tc.k);
    p.sMaxDelayCode = -1;  // the narrowest window, 25 cycles from cycle 0
    EchoCanceller& canceller = init(p);
    EXPECT_EQ(canceller.iStepTicks, 32);
    EXPECT_EQ(canceller.iHop, tc.hop);
    EXPECT_EQ(canceller.iWindowLength, tc.length);
    EXPECT_EQ(canceller.iBins, tc.bins);
    EXPECT_EQ(canceller.iSpectrumFloats, 2 * tc.bins);
    EXPECT_EQ(canceller.iConstraintZeroCount, tc.constraintZeros);
    EXPECT_FLOAT_EQ(canceller.fConstraintScale, 2.0f / static_cast<float>(tc.nfft));
    EXPECT_EQ(canceller.iCycleSamples, tc.hop);
    for (const FftSetup* setup : {&canceller.fftSetup1, &canceller.fftSetup2}) {
      EXPECT_EQ(setup->iFrameLength, tc.length);
      EXPECT_EQ(setup->iFftSize, tc.nfft);
      EXPECT_EQ(setup->iPadding, tc.padding);
    }
    // The window: the delay window's first 512 ticks in 16 partitions.
    EXPECT_EQ(canceller.iWindowStart, 0);
    EXPECT_EQ(canceller.iWindowEnd, 511);
    EXPECT_EQ(canceller.iPartitions, 16);
    EXPECT_FLOAT_EQ(canceller.afPartitionStep[15], 0.9f / 16.0f);
    EXPECT_EQ(canceller.aiWindowHistoryStart[0], 0);
    EXPECT_EQ(canceller.aiWindowHistoryEnd[0], 25 * 32 - 1);
    EXPECT_EQ(canceller.iWindowUnionEnd, 25 * 32 - 1);
  }

  // A window that starts later keeps its 16 partitions from its first tick.
  ChannelParams p = trayEcho(16000);
  p.sMinDelayCode = -2;
  EchoCanceller& canceller = init(p);
  EXPECT_EQ(canceller.iWindowStart, 25 * 32);
  EXPECT_EQ(canceller.iWindowEnd, 25 * 32 + 511);
  EXPECT_EQ(canceller.iPartitions, 16);
}

// Only the spectral stage (mode word 0x44) delays the output line by one hop, wrapping below 0.
TEST_F(EchoPairTest, SpectralStageDelaysTheOutputLine) {
  ChannelParams p = trayEcho(16000);
  p.sAecMode = 7;
  EchoCanceller& plain = init(p);
  EXPECT_EQ(plain.bSpectralStage, 0);
  EXPECT_EQ(plain.iLineIndex, 0);
  EXPECT_EQ(plain.iLineCount, 0);
  EXPECT_EQ(plain.bLineIsOutput, 0);
  EXPECT_EQ(plain.bLineSkip, 1);

  p.sAecMode = 8;
  EchoCanceller& spectral = init(p);
  EXPECT_EQ(spectral.bSpectralStage, 1);
  EXPECT_EQ(spectral.iLineIndex, EchoCanceller::kLineSamples - 64);
  EXPECT_EQ(spectral.iLineCount, -64);
  EXPECT_EQ(spectral.bLineIsOutput, 1);
  EXPECT_EQ(spectral.bLineIsEstimate, 0);
  EXPECT_EQ(spectral.bLineSkip, 0);
}

// FFT-1's windows make a forward and an inverse transform the identity, padding included.
TEST_F(EchoPairTest, AdaptiveFilterTransformRoundTrip) {
  for (int32_t rate : {8000, 24000, 48000}) {
    SCOPED_TRACE(rate);
    EchoCanceller& canceller = init(trayEcho(rate));
    SpectralAnalyser& analyser = *reference().pSpectralAnalyser;
    const int32_t length = canceller.iWindowLength;
    std::vector<float> block(length), back(length), spectrum(EchoCanceller::kMaxSpectrum);
    for (int32_t i = 0; i < length; ++i) {
      block[i] = static_cast<float>(std::sin(i * 0.37) * 9000.0 + (i % 7) * 300.0);
    }
    analyser.fftFromFloats(canceller.fftSetup1, true, block.data(), spectrum.data());
    analyser.inverseFft(canceller.fftSetup1, true, spectrum.data(), back.data());
    for (int32_t i = 0; i < length; ++i) EXPECT_NEAR(back[i], block[i], 0.05f) << i;
  }
}

TEST_F(EchoPairTest, ResetLeavesTheStartValues) {
  ChannelParams p = trayEcho(16000);
  EchoCanceller& c = init(p);
  EXPECT_EQ(c.pPartner, &reference());
  EXPECT_EQ(c.iLastOverloadTime, -90000000);
  EXPECT_EQ(c.iEchoState, -10);
  EXPECT_EQ(c.bEchoActive, 1);
  EXPECT_EQ(c.iSlotPlacementRequest, -1);
  EXPECT_EQ(c.iOutputPath, 1);
  EXPECT_EQ(c.iSelectedSlot, -1);
  EXPECT_EQ(c.iFdDelay, -2147483647);
  EXPECT_EQ(c.iFdDelayCheck, -2147483647);
  EXPECT_EQ(c.iFdStableTick, -80000);
  EXPECT_EQ(c.iRingLead, 2147483647);

  // Gain ring and its hold limit from the gain-ring level 6.
  EXPECT_EQ(c.iGainRingHead, 57);
  EXPECT_EQ(c.iGainRingPrev, 56);
  EXPECT_EQ(c.iGainHoldLimit, 16);
  EXPECT_EQ(c.iLevelModeThreshold, 10);
  for (const GainRecord& r : c.aGainRing) {
    EXPECT_EQ(r.iGain, 128);
    EXPECT_EQ(r.iLevelGain, 128);
    EXPECT_EQ(r.iLevelRatio, 16);
    EXPECT_EQ(r.iState, -1);
    EXPECT_EQ(r.iOutputGain, 128);
  }

  // Near-end peak thresholds for the sensitivity 10.
  EXPECT_EQ(c.iNearGateLevel, 2500000);
  EXPECT_EQ(c.iNearGateLevelHalf, 1250000);
  EXPECT_EQ(c.iTonalPeakMin, 55000);
  EXPECT_EQ(c.iHighBandMin, 100000);
  EXPECT_EQ(c.iBandRatioMin, 100);
  EXPECT_EQ(c.iBandRatioMinLong, 400);
  EXPECT_EQ(c.iLoudNearLevel, 32750);
  EXPECT_EQ(c.iLoudNearLevelHalf, 16375);
  EXPECT_EQ(c.iRefLevelDivisor, 5);
  EXPECT_EQ(c.iLowBandTopBin, 25);
  EXPECT_EQ(c.iStrongPeakMin, 200000);
  EXPECT_EQ(c.iPeakCountBase, 4);

  // Echo floor from the near-end ratio ((1,024 + 10) / 2 = 517), sensitivity from level 15.
  EXPECT_EQ(microphone().pOutputStage->iNearEndRatio, 517);
  EXPECT_EQ(c.iEchoFloor, 517 * 160 >> 7);
  EXPECT_EQ(c.iGainHistoryMax, c.iEchoFloor);
  EXPECT_EQ(c.aGainHistory[4].iGain, c.iEchoFloor);
  EXPECT_EQ(c.iSensitivityBase, 750);
  EXPECT_EQ(c.bScanEnabled, 1);
  EXPECT_EQ(c.aiRefLevelByLag[724], 0xFFFFFF);
  EXPECT_EQ(c.aiRefEnergyRing[0], -1);

  // Spectral post-filter parameters from strength 15 and burst sensitivity 10.
  EXPECT_FLOAT_EQ(c.fOverSubtractionCap, 7.0f);
  EXPECT_FLOAT_EQ(c.fBurstMinPower, 1000000.0f);
  EXPECT_EQ(c.iBurstSplitBin, 25);
  EXPECT_EQ(c.iSpectralState, 0);
  EXPECT_EQ(c.bNearEndHold, 1);
}

// With a scan level of 10 a positive gain floor restarts from 0 and is ramped back.
TEST_F(EchoPairTest, GainFloorRampStartsFromZero) {
  ChannelParams p = trayEcho(8000);
  p.sAecMinGainPercent = 150;
  EchoCanceller& c = init(p);
  EXPECT_EQ(params_.sAecMinGainPercent, 100);
  EXPECT_EQ(c.iGainRamp, 2);
  EXPECT_EQ(c.iGainRampTarget, 128);
  EXPECT_EQ(microphone().sAecMinGain, 0);

  p = trayEcho(8000);
  p.sAecParamB = 9;
  p.sAecMinGainPercent = 50;
  EchoCanceller& unramped = init(p);
  EXPECT_EQ(unramped.iGainRamp, 0);
  EXPECT_EQ(microphone().sAecMinGain, 64);
}

// A reset keeps nothing from before but the context link, the step weights and the scan gain.
TEST_F(EchoPairTest, ResetRestartsEveryMember) {
  EchoCanceller& c = init(trayEcho(16000));
  c.bEchoPathReset = 1;
  c.iEchoState = 70;
  c.aSlots[6].afTaps[100] = 8192.0f;
  c.aSlots[6].iPeak = 8192;
  c.aSlots[2].iStart = 999;
  c.asOutputLine[77] = 1234;
  c.aGainRing[3].iGain = 0;
  c.iFdDelay = 640;
  c.afBackgroundFilter[5] = 1.0f;
  c.bFdConverged = 1;
  c.iLastOverloadTime = 5;
  c.afStepWeights[3] = 0.5f;
  c.iScanGain = 7;

  c.reset();
  EXPECT_EQ(c.pContext, &microphone());
  EXPECT_EQ(c.bEchoPathReset, 0);
  EXPECT_EQ(c.iEchoState, -10);
  EXPECT_EQ(c.aSlots[6].afTaps[100], 0.0f);
  EXPECT_EQ(c.aSlots[6].iPeak, 0);
  EXPECT_EQ(c.aSlots[2].iStart, 0);
  EXPECT_EQ(c.asOutputLine[77], 0);
  EXPECT_EQ(c.aGainRing[3].iGain, 128);
  EXPECT_EQ(c.iFdDelay, -2147483647);
  EXPECT_EQ(c.afBackgroundFilter[5], 0.0f);
  EXPECT_EQ(c.bFdConverged, 0);
  EXPECT_EQ(c.iLastOverloadTime, -90000000);
  EXPECT_EQ(c.iLineIndex, EchoCanceller::kLineSamples - 64);
  EXPECT_EQ(c.afStepWeights[3], 0.5f);
  EXPECT_EQ(c.iScanGain, 7);
}

TEST_F(EchoPairTest, EchoActiveTable) {
  EchoCanceller& c = init(trayEcho(16000));
  struct Case {
    const char* name;
    uint8_t echoOnly, active, pathReset, spectral;
    int32_t flags, state, spectralState;
    uint8_t nearEndHold;
    bool expected;
  };
  const Case cases[] = {
      {"echo only", 1, 0, 0, 0, 1, -50, 0, 0, true},
      {"active, no strong echo", 0, 1, 0, 0, 0, -50, 0, 0, true},
      {"active, strong echo, low state", 0, 1, 0, 0, 1, 40, 0, 0, false},
      {"active, strong echo, state above 40", 0, 1, 0, 0, 1, 41, 0, 0, true},
      {"path reset above -19", 0, 0, 1, 0, 0, -18, 0, 0, true},
      {"path reset at -19", 0, 0, 1, 0, 0, -19, 0, 0, false},
      {"spectral echo", 0, 0, 0, 1, 0, 0, 1, 1, true},
      {"spectral stage not yet trusted", 0, 0, 0, 1, 0, 0, 0, 1, false},
      {"nothing", 0, 0, 0, 0, 0, 0, 1, 1, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    c.bEchoOnly = tc.echoOnly;
    c.bEchoActive = tc.active;
    c.bEchoPathReset = tc.pathReset;
    c.bSpectralStage = tc.spectral;
    c.iEchoFlags = tc.flags;
    c.iEchoState = tc.state;
    c.iSpectralState = tc.spectralState;
    c.bNearEndHold = tc.nearEndHold;
    EXPECT_EQ(c.isEchoActive(), tc.expected);
    uint32_t active = 7;
    ASSERT_FALSE(aecIsActive(0, &active));
    EXPECT_EQ(active, tc.expected ? 1u : 0u);
  }
}

// The status reports the selected slot, or slot 0 (with the selected flag still set for an index
// outside the eight slots).
TEST_F(EchoPairTest, StatusOfTheSelectedSlot) {
  EchoCanceller& c = init(trayEcho(8000));
  c.aSlots[0].iPeak = 100;
  c.aSlots[6].iPeak = 8000;
  c.aSlots[6].aiPeakPos[4] = 96;
  c.aSlots[6].iPeakIndex = 4;
  c.aSlots[6].iCancellation = 700;
  struct Case {
    int32_t selected;
    uint8_t flag;
    int32_t peak;
  };
  for (const Case& tc : {Case{-1, 0, 100}, Case{6, 1, 8000}, Case{9, 1, 100}}) {
    SCOPED_TRACE(tc.selected);
    c.iSelectedSlot = tc.selected;
    EchoStatus status{};
    ASSERT_FALSE(aecGetStatus(0, &status));
    EXPECT_EQ(status.bSlotSelected, tc.flag);
    EXPECT_EQ(status.iPeak, tc.peak);
  }
  c.iSelectedSlot = 6;
  EchoStatus status{};
  ASSERT_FALSE(aecGetStatus(0, &status));
  EXPECT_EQ(status.iPeakPosition, 96);
  EXPECT_EQ(status.iCancellation, 700);
  c.getStatus(nullptr);  // nothing to fill
}

}  // namespace
