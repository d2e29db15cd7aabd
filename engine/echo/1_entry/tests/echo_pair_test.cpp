// The echo-canceller pair's entry points: initialisation and its write-backs, the catch-up of a
// lagging side with silence, the refusals, and the combination with the main channel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/core/6_output/output_stage.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/echo/tests/echo_pair_fixture.h"
#include "testsupport/signals.h"

namespace {

using echo_test::EchoPairTest;
using echo_test::trayEcho;

int32_t position(const ChannelContext& c) { return c.pSampleRing->writePosition(); }

std::vector<uint8_t> frame(const ChannelContext& c, int16_t value) {
  return signals::toDeviceBytes(signals::Samples(c.iFrameSamples, value), c.bSixteenBit != 0);
}

TEST_F(EchoPairTest, InitClampsAndWritesBack) {
  ChannelParams p = trayEcho(16000);
  EXPECT_EQ(aecChannelInit(2, &p), ENGINE_BAD_CHANNEL);
  EXPECT_EQ(aecChannelInit(-1, &p), ENGINE_BAD_CHANNEL);

  p.bNoiseSuppression = 0;
  p.sAggressiveness = 3;
  p.sLevel = 5;
  p.sAecParamA = 12;
  p.sAecParamB = -1;
  p.sAecParamC = 30;
  p.sAecParamD = 25;
  p.sAecRatioHighPercent = 5;
  p.sAecRatioLowPercent = 200;
  p.sMaxDelayCode = -70;
  p.sMinDelayCode = 3;
  p.sAecMinGainPercent = -4;
  init(p);
  EXPECT_EQ(params_.bNoiseSuppression, 1);
  EXPECT_EQ(params_.sAggressiveness, 0);
  EXPECT_EQ(params_.sLevel, 10);
  EXPECT_EQ(params_.sMaxDelayCode, -58);
  EXPECT_EQ(params_.sMinDelayCode, 0);
  EXPECT_EQ(params_.sAecMinGainPercent, 0);
  const ChannelContext& m = microphone();
  EXPECT_EQ(m.sAecParamA, 10);
  EXPECT_EQ(m.sAecParamB, 0);
  EXPECT_EQ(m.sAecParamC, 20);
  EXPECT_EQ(m.sAecParamD, 20);
  EXPECT_EQ(m.sAecRatioHigh, 102);   // 10 %
  EXPECT_EQ(m.sAecRatioLow, 1536);   // 150 %
  EXPECT_EQ(m.pOutputStage->iNearEndRatio, (102 + 1536) >> 1);
  EXPECT_EQ(m.iAecParamE, 2000);
  EXPECT_EQ(m.sAecMinGain, 0);
  // The tray program's lags of 15 one-cycle frames: each side may lag 14 frames.
  EXPECT_EQ(m.iAecLagTicks, 448);
  EXPECT_EQ(reference().iAecLagTicks, 448);
  EXPECT_EQ(reference().iOutputDelay, 0);
  EXPECT_EQ(reference().pEchoCanceller, nullptr);
  EXPECT_EQ(reference().pAecPartner, nullptr);
}

// Mode 0 with an output delay below 2 has no output delay on the microphone side.
TEST_F(EchoPairTest, OutputDelayOfTheMicrophoneSide) {
  struct Case {
    int16_t mode, delay;
    int32_t expected;
  };
  for (const Case& tc : {Case{-3, 1, 0}, Case{1, 0, 0}, Case{1, 4, 4}, Case{8, 1, 2}}) {
    SCOPED_TRACE(testing::Message() << tc.mode << " " << tc.delay);
    ChannelParams p = trayEcho(8000);
    p.sAecMode = tc.mode;
    p.sOutputDelay = tc.delay;
    init(p);
    EXPECT_EQ(microphone().iOutputDelay, tc.expected);
  }
}

// Without far-end frames the reference side is fed one frame of silence per microphone frame
// once the microphone side is more than its lag ahead.
TEST_F(EchoPairTest, MicrophoneFramesWithoutReferenceCatchUpWithSilence) {
  init(trayEcho(8000));
  const std::vector<uint8_t> in = frame(microphone(), 1000);
  std::vector<uint8_t> out(4096);
  for (int32_t i = 0; i < 20; ++i) {
    uint32_t outBytes = 0;
    uint32_t level = 0;
    ASSERT_FALSE(micAecProcess(0, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                               &outBytes, &level));
    EXPECT_EQ(position(microphone()), (i + 1) * 32);
    // Frame i starts 32 i ticks ahead: past 448 from frame 15 on.
    EXPECT_EQ(position(reference()), i >= 15 ? (i - 14) * 32 : 0) << i;
  }
  for (int32_t t = 0; t < position(reference()); ++t) {
    EXPECT_LE(std::abs(reference().pSampleRing->getSample(t)), 1) << t;  // the ring marks cycles
  }

  // The far end catches up the other way: the microphone side is then behind by more than
  // its lag only after about 28 further reference frames.
  const std::vector<uint8_t> far = frame(reference(), 500);
  const int32_t microphoneBefore = position(microphone());
  for (int32_t i = 0; i < 40; ++i) {
    ASSERT_FALSE(spkAecProcess(0, far.data(), static_cast<uint32_t>(far.size())));
  }
  EXPECT_GT(position(microphone()), microphoneBefore);
  EXPECT_LE(position(reference()) - position(microphone()), 448 + 32);
}

// An 8-bit pair catches up with 0x80 bytes, the format's silence.
TEST_F(EchoPairTest, EightBitCatchUpIsSilence) {
  ChannelParams p = trayEcho(8000);
  p.sBitsPerSample = 8;
  p.sReferenceLagFrames = 1;
  p.sMicrophoneLagFrames = 1;
  init(p);
  const std::vector<uint8_t> in = frame(microphone(), 1000);
  ASSERT_EQ(in.size(), 32u);
  std::vector<uint8_t> out(4096);
  for (int32_t i = 0; i < 3; ++i) {
    uint32_t outBytes = 0;
    uint32_t level = 0;
    ASSERT_FALSE(micAecProcess(0, in.data(), 32, out.data(), &outBytes, &level));
  }
  ASSERT_GT(position(reference()), 0);
  for (int32_t t = 0; t < position(reference()); ++t) {
    EXPECT_LE(std::abs(reference().pSampleRing->getSample(t)), 1) << t;  // the ring marks cycles
  }
}

// With both lags 0 each side is caught up whenever the other is not behind it; a catch-up never
// starts the other side's catch-up, so the two feeds do not call each other without end.
TEST_F(EchoPairTest, ZeroLagsKeepTheSidesInStep) {
  ChannelParams p = trayEcho(8000);
  p.sReferenceLagFrames = 0;
  p.sMicrophoneLagFrames = 0;
  init(p);
  EXPECT_EQ(microphone().iAecLagTicks, -32);
  const std::vector<uint8_t> in = frame(microphone(), 1000);
  std::vector<uint8_t> out(4096);
  uint32_t outBytes = 0;
  uint32_t level = 0;
  ASSERT_FALSE(micAecProcess(0, in.data(), 64, out.data(), &outBytes, &level));
  EXPECT_EQ(position(microphone()), 32);
  EXPECT_EQ(position(reference()), 32);
  ASSERT_FALSE(spkAecProcess(0, in.data(), 64));
  EXPECT_EQ(position(microphone()), 64);
  EXPECT_EQ(position(reference()), 64);
}

TEST_F(EchoPairTest, RefusalsOfTheFrameCalls) {
  init(trayEcho(8000));
  const std::vector<uint8_t> in = frame(microphone(), 1000);
  std::vector<uint8_t> big(4096 + 64);
  std::vector<uint8_t> out(4096 + 64);
  uint32_t outBytes = 9;
  uint32_t level = 0;
  // Bad channels, and more than one frame (which the 4,096-byte catch-up buffers cannot hold).
  EXPECT_TRUE(micAecProcess(2, in.data(), 64, out.data(), &outBytes, &level));
  EXPECT_EQ(outBytes, 0u);
  EXPECT_TRUE(spkAecProcess(-1, in.data(), 64));
  EXPECT_TRUE(micAecProcess(0, big.data(), 66, out.data(), &outBytes, &level));
  EXPECT_TRUE(spkAecProcess(0, big.data(), 4096 + 64));
  EXPECT_EQ(position(microphone()), 0);
  EXPECT_EQ(position(reference()), 0);

  EXPECT_TRUE(aecChannelTerminate(3));
  EXPECT_FALSE(aecChannelTerminate(0));
  EXPECT_TRUE(micAecProcess(0, in.data(), 64, out.data(), &outBytes, &level));
  EXPECT_TRUE(spkAecProcess(0, in.data(), 64));
  uint32_t active = 0;
  EXPECT_TRUE(aecIsActive(0, &active));
  EchoStatus status{};
  EXPECT_TRUE(aecGetStatus(0, &status));
  EXPECT_TRUE(aecGetStatus(0, nullptr));
}

TEST_F(EchoPairTest, ModeZeroStatusAndActivity) {
  ChannelParams p = trayEcho(8000);
  p.sAecMode = 0;
  init(p);
  EchoStatus status{};
  ASSERT_FALSE(aecGetStatus(0, &status));
  EXPECT_EQ(status.bEchoPathReset, 1);
  EXPECT_EQ(status.bConverged, 0);
  uint32_t active = 5;
  ASSERT_FALSE(aecIsActive(0, &active));
  EXPECT_EQ(active, static_cast<uint32_t>(microphone().pOutputStage->bNearEnd));
}

// The combination leaves the status values alone until the echo-cancelled frame is whole, then
// runs the main channel on it.
TEST_F(EchoPairTest, ComboWaitsForAWholeEchoCancelledFrame) {
  ChannelParams main = settings::trayMicrophone(8000, 2);
  ASSERT_EQ(channelInit(0, &main), ENGINE_OK);
  init(trayEcho(8000));
  const std::vector<uint8_t> in = frame(microphone(), 1000);
  std::vector<uint8_t> out(4096);
  constexpr uint32_t kUntouched = 777;
  uint32_t speech = kUntouched, high = kUntouched, dtmf = kUntouched, noise = kUntouched,
           amplitude = kUntouched, gain = kUntouched, level = 0, outBytes = 0;
  ASSERT_FALSE(channelProcessCombo(0, in.data(), 64, out.data(), &outBytes, &speech, &high, &dtmf,
                                   &noise, &amplitude, &gain, &level));
  EXPECT_EQ(outBytes, 0u);
  EXPECT_EQ(speech, kUntouched);
  EXPECT_EQ(gain, kUntouched);
  EXPECT_EQ(mainChannels[0].iMixedGain, 128);

  int32_t calls = 1;
  while (gain == kUntouched && calls < 100) {
    ASSERT_FALSE(channelProcessCombo(0, in.data(), 64, out.data(), &outBytes, &speech, &high,
                                     &dtmf, &noise, &amplitude, &gain, &level));
    ++calls;
  }
  EXPECT_LT(calls, 100);
  EXPECT_NE(speech, kUntouched);
  EXPECT_NE(dtmf, kUntouched);
}

}  // namespace
