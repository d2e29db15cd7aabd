// The spectral post-filter on hand-made windows: a reference ring filled with noise, a near
// window and a residual window chosen per test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/core/2_rings/sample_ring.h"
#include "engine/echo/tests/echo_harness.h"
#include "engine/echo/tests/echo_pair_fixture.h"

namespace {

using echo_test::EchoHarness;
using echo_test::EchoPairTest;
using echo_test::trayEcho;

class SpectralPostFilterTest : public EchoPairTest {
 protected:
  // Two seconds of far-end noise in the reference ring (the canceller driven by the test), the
  // cycle after them, a window at delay 0 and a quiet near end started long ago.
  EchoCanceller& ready(ChannelParams p) {
    EchoCanceller& c = init(p);
    const signals::Samples far = signals::noise(5, 8000, 16000);
    EchoHarness harness(far, 0.0, 0, &c);
    while (harness.feedFrame()) {
    }
    c.iCycleStart = 15968;  // the newest cycle written
    c.iCycleEnd = 15999;
    c.iFdDelay = 0;
    c.iWindowStart = 0;
    c.iFirstActiveTime = 0;
    c.iNearLevel = 4000;
    return c;
  }

  // Near window: a tone of `hz` (0: silence); residual window: noise of the given amplitude.
  static void windows(EchoCanceller& c, double hz, int32_t amplitude, int32_t residual) {
    const signals::Samples tone = signals::sine(8000, hz, amplitude, c.iWindowLength);
    const signals::Samples noise = signals::noise(9, residual, c.iWindowLength);
    for (int32_t i = 0; i < c.iWindowLength; ++i) {
      c.asNearWindow[i] = hz > 0.0 ? tone[i] : 0;
      c.afError2[i] = static_cast<float>(noise[i]);
    }
  }
};

TEST_F(SpectralPostFilterTest, HighBandBurstOnlyAboveSensitivityTen) {
  for (const int16_t sensitivity : {10, 20}) {
    ChannelParams p = trayEcho(8000);
    p.sAecParamD = sensitivity;
    EchoCanceller& c = ready(p);
    const float overMean = c.fBurstOverMean;
    windows(c, 3000.0, 10000, 100);
    c.spectralPostFilter();
    const bool burst = sensitivity > 10;
    EXPECT_EQ(c.bHighBandBurst, burst ? 1 : 0);
    EXPECT_EQ(c.bHighBandBurstSeen, burst ? 1 : 0);
    EXPECT_FLOAT_EQ(c.fBurstOverMean, burst ? overMean / 2 : overMean);
    if (burst) {
      EXPECT_EQ(c.iNearTalkState, -25);
      EXPECT_EQ(c.iEchoFlags & 4, 4);  // suppression strength 15 is above 10
    }
  }
}

TEST_F(SpectralPostFilterTest, ResidualWorseThanTheMicrophone) {
  EchoCanceller& c = ready(trayEcho(8000));
  // At 8 kHz the window is 64 samples and 33 bins.
  ASSERT_EQ(c.iBins, 33);
  windows(c, 500.0, 1000, 20000);
  c.spectralPostFilter();
  EXPECT_EQ(c.bUseNearSpectrum, 1);
  // The output is the microphone spectrum, scaled down, never turned up.
  for (int32_t i = 0; i < c.iSpectrumFloats; ++i) {
    EXPECT_LE(std::fabs(c.afOutputSpectrum[i]), std::fabs(c.afNearSpectrum[i]) + 1e-3f);
  }
  // The smoothed residual power takes a while to fall below 0.9 of the near power.
  windows(c, 500.0, 1000, 0);
  int32_t cycles = 0;
  while (c.bUseNearSpectrum && cycles < 100) {
    c.spectralPostFilter();
    ++cycles;
  }
  EXPECT_GT(cycles, 1);
  EXPECT_EQ(c.bUseNearSpectrum, 0);
}

TEST_F(SpectralPostFilterTest, TrustLostForGoodOnAnOverloadWithResidual) {
  EchoCanceller& c = ready(trayEcho(8000));
  windows(c, 500.0, 1000, 1000);
  c.spectralPostFilter();
  ASSERT_EQ(c.iSpectralState, 0);
  c.iNearLevel = 61000;
  c.spectralPostFilter();
  EXPECT_EQ(c.iSpectralState, -1);
  c.iNearLevel = 4000;
  c.spectralPostFilter();
  EXPECT_EQ(c.iSpectralState, -1);
}

TEST_F(SpectralPostFilterTest, ExponentTwoWithoutReferenceCoherence) {
  EchoCanceller& c = ready(trayEcho(8000));
  // A silent reference explains nothing of the microphone.
  for (int16_t& v : reference().pSampleRing->asSamples) v = 0;
  c.fTargetExponent = 5.0f;
  windows(c, 500.0, 1000, 100);
  c.spectralPostFilter();
  EXPECT_EQ(c.fPeakReferenceCoherence, 0.0f);
  EXPECT_EQ(c.fTargetExponent, 2.0f);
}

TEST_F(SpectralPostFilterTest, MissingReferencePassesTheMicrophone) {
  EchoCanceller& c = ready(trayEcho(8000));
  c.iCycleStart = 40000;  // far beyond the written reference
  c.bHighBandBurst = 1;
  windows(c, 500.0, 1000, 20000);
  c.spectralPostFilter();
  for (int32_t i = 0; i < c.iSpectrumFloats; ++i) EXPECT_EQ(c.afOutputSpectrum[i], c.afNearSpectrum[i]);
  EXPECT_EQ(c.bHighBandBurst, 1);
  EXPECT_EQ(c.fNearPowerSum, 0.0f);
}

// A silent reference and a residual that is the microphone itself keep the near-end hold, and
// the release threshold climbs by 0.001 a cycle to its cap of 0.9.
TEST_F(SpectralPostFilterTest, ReleaseThresholdClimbsToItsCap) {
  EchoCanceller& c = ready(trayEcho(8000));
  for (int16_t& v : reference().pSampleRing->asSamples) v = 0;
  c.iNearLevel = 500;  // not loud: no fresh loud near-end tick
  const signals::Samples tone = signals::sine(8000, 500.0, 4000, c.iWindowLength);
  for (int32_t i = 0; i < c.iWindowLength; ++i) {
    c.asNearWindow[i] = tone[i];
    c.afError2[i] = static_cast<float>(tone[i]);
  }
  c.fReleaseThreshold = 0.5f;
  c.spectralPostFilter();
  ASSERT_EQ(c.bNearEndHold, 1);
  EXPECT_FLOAT_EQ(c.fReleaseThreshold, 0.501f);
  c.fReleaseThreshold = 0.898f;
  for (int32_t i = 0; i < 4; ++i) c.spectralPostFilter();
  EXPECT_EQ(c.bNearEndHold, 1);
  EXPECT_EQ(c.fReleaseThreshold, 0.9f);
}

}  // namespace
