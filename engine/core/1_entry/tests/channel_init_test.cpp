// Package and main-channel initialisation: checks, clamps, scaling and the sub-objects a context gets.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/1_entry/engine_state.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/engine.h"
#include "engine/separation/6_profile/schema_matching.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "testsupport/channel_settings.h"
#include "testsupport/signals.h"

namespace {

// The values the tray program passes for its microphone channel.
ChannelParams trayParams() { return settings::trayMicrophone(16000, 2); }

// Every channel test needs the package initialised first, because channelInit refuses a channel
// before it. 5 is the version packageInit accepts, as the refusals of 4 in the other tests show.
void initPackage() {
  PackageParams pp{5, "C:\\bin\\"};
  ASSERT_EQ(packageInit(&pp), ENGINE_OK);
}

// Shares the package set-up. TearDown terminates both main channels because mainChannels is global
// state, so a channel left open by one test would otherwise reach the next.
class ChannelInitTest : public ::testing::Test {
 protected:
  void SetUp() override { initPackage(); }
  void TearDown() override {
    channelTerminate(0);
    channelTerminate(1);
  }
};

}  // namespace

TEST(PackageInitTest, VersionAndHomeFolder) {
  // The flag is cleared by hand so the refused call can be seen not to set it. packageVersion
  // still records the refused 4.
  packageInitialised = 0;
  PackageParams wrong{4, "C:\\x\\"};
  EXPECT_EQ(packageInit(&wrong), ENGINE_ERROR);
  EXPECT_EQ(packageInitialised, 0);
  EXPECT_EQ(packageVersion, 4);

  ChannelParams p = trayParams();
  // The package is not initialised at this point, so even a valid tray record is refused.
  EXPECT_EQ(channelInit(0, &p), ENGINE_ERROR) << "channel before the package";

  struct Case {
    const char* home;
    const char* expected;
  };
  // A folder without a trailing separator gets '/' appended, and one ending in a backslash is kept
  // as given. Null and empty both give an empty folder.
  const Case cases[] = {
      {"C:\\bin", "C:\\bin/"},   {"C:\\bin\\", "C:\\bin\\"}, {"/opt/bin/", "/opt/bin/"},
      {nullptr, ""},             {"", ""},
  };
  for (const Case& c : cases) {
    PackageParams pp{5, c.home};
    ASSERT_EQ(packageInit(&pp), ENGINE_OK);
    EXPECT_STREQ(homeDirectory, c.expected) << (c.home ? c.home : "(null)");
    EXPECT_EQ(packageInitialised, 1);
  }
}

// 400 characters cannot fit, so the folder is cut to fill the buffer exactly (length sizeof - 1)
// and still ends with a '/'.
TEST(PackageInitTest, LongHomeFolderIsCutWithinTheBuffer) {
  const std::string longHome(400, 'a');
  PackageParams pp{5, longHome.c_str()};
  ASSERT_EQ(packageInit(&pp), ENGINE_OK);
  const size_t n = std::strlen(homeDirectory);
  EXPECT_EQ(n, sizeof homeDirectory - 1);
  EXPECT_EQ(homeDirectory[n - 1], '/');
}

// Each lambda breaks one field of an otherwise valid tray record: frame cycles of 0 and 9, and SBT
// levels of 11 and -1, are all refused.
TEST_F(ChannelInitTest, RefusedRecords) {
  const std::vector<std::function<void(ChannelParams&)>> refusals = {
      [](ChannelParams& p) { p.sFrameCycles = 0; },
      [](ChannelParams& p) { p.sFrameCycles = 9; },
      [](ChannelParams& p) { p.iSbtLevel = 11; },
      [](ChannelParams& p) { p.iSbtLevel = -1; },
  };
  for (const auto& change : refusals) {
    ChannelParams p = trayParams();
    change(p);
    EXPECT_EQ(channelInit(0, &p), ENGINE_ERROR);
  }
  ChannelParams p = trayParams();
  // Only channels 0 and 1 exist. The direct context initialiser and channelTerminate report
  // ENGINE_BAD_CHANNEL where channelInit reports ENGINE_ERROR.
  EXPECT_EQ(channelInit(2, &p), ENGINE_ERROR);
  EXPECT_EQ(channelInit(-1, &p), ENGINE_ERROR);
  EXPECT_EQ(initMainChannelContext(2, &p), ENGINE_BAD_CHANNEL);
  EXPECT_EQ(channelTerminate(2), ENGINE_BAD_CHANNEL);
}

// Each case changes one field of the tray record, initialises channel 0 and checks the context.
// Ticks run at 8 per millisecond, so 5 ms is 40 ticks, and 20 ms is 160 ticks, which is capped at
// 96.
TEST_F(ChannelInitTest, ScalingAndClampsIntoTheContext) {
  struct Case {
    std::string name;
    std::function<void(ChannelParams&)> change;
    std::function<void(const ChannelParams&, const ChannelContext&)> check;
  };
  const std::vector<Case> cases = {
      {"three frame cycles", [](ChannelParams& p) { p.sFrameCycles = 3; },
       [](const ChannelParams&, const ChannelContext& c) {
         // A frame cycle is 32 ticks, so 3 × 32 = 96. At 16 kHz a tick is 2 samples, giving 192
         // samples.
         EXPECT_EQ(c.iFrameTicks, 96);
         EXPECT_EQ(c.iFrameSamples, 192);
       }},
      {"look-ahead 5 ms", [](ChannelParams& p) { p.sLookAheadMs = 5; },
       [](const ChannelParams&, const ChannelContext& c) { EXPECT_EQ(c.iLookAheadTicks, 40); }},
      {"look-ahead capped", [](ChannelParams& p) { p.sLookAheadMs = 20; },
       [](const ChannelParams&, const ChannelContext& c) { EXPECT_EQ(c.iLookAheadTicks, 96); }},
      {"negative look-ahead", [](ChannelParams& p) { p.sLookAheadMs = -3; },
       [](const ChannelParams&, const ChannelContext& c) { EXPECT_EQ(c.iLookAheadTicks, 0); }},
      {"silence start raised to the floor", [](ChannelParams&) {},
       [](const ChannelParams&, const ChannelContext& c) {
         // With the tray values the silence start is raised to the floor of 128, and the minimum
         // gain follows it up to 128.
         EXPECT_EQ(c.sSilenceStartGain, 128);
         EXPECT_EQ(c.sSilenceGainStep, 6);
         EXPECT_EQ(c.sSilenceFloorGain, 128);
         EXPECT_EQ(c.sHoldDecay, 12);
         EXPECT_EQ(c.sMinGain, 128);
       }},
      {"min gain raised to the silence start",
       [](ChannelParams& p) {
         // A 10% minimum is 10 × 128 / 100 = 12 on the scale where 128 is 100%. That is below the
         // silence start of 51, so the minimum is raised to 51.
         p.sSilenceFloorPercent = 0;
         p.sMinGainPercent = 10;
       },
       [](const ChannelParams&, const ChannelContext& c) {
         EXPECT_EQ(c.sSilenceStartGain, 51);
         EXPECT_EQ(c.sMinGain, 51);
       }},
      {"level 3", [](ChannelParams& p) { p.sLevel = 3; },
       [](const ChannelParams&, const ChannelContext& c) {
         // Level 3 is raised to 5. The over-subtraction ceiling and the floor-reset count grow
         // with the level: at 12 only the reset count has moved on past its value at 11.
         EXPECT_EQ(c.sLevel, 5);
         EXPECT_EQ(c.pOutputStage->iOverSubtractionMax, 64);
         EXPECT_EQ(c.pSpectralAnalyser->iFloorResetCount, 5);
       }},
      {"level 11", [](ChannelParams& p) { p.sLevel = 11; },
       [](const ChannelParams&, const ChannelContext& c) {
         EXPECT_EQ(c.pOutputStage->iOverSubtractionMax, 128);
         EXPECT_EQ(c.pSpectralAnalyser->iFloorResetCount, 10);
       }},
      {"level 12", [](ChannelParams& p) { p.sLevel = 12; },
       [](const ChannelParams&, const ChannelContext& c) {
         EXPECT_EQ(c.sLevel, 12);
         EXPECT_EQ(c.pOutputStage->iOverSubtractionMax, 128);
         EXPECT_EQ(c.pSpectralAnalyser->iFloorResetCount, 15);
       }},
      {"AGC minimum below zero",
       [](ChannelParams& p) {
         // A negative minimum is clamped to 0 and written back into the caller's record. 100% maps
         // to a gain of 128.
         p.iAgcMinPercent = -10;
         p.iAgcMaxPercent = 100;
       },
       [](const ChannelParams& p, const ChannelContext& c) {
         EXPECT_EQ(p.iAgcMinPercent, 0);
         EXPECT_EQ(c.iAgcMinGain, 0);
         EXPECT_EQ(c.iAgcMaxGain, 128);
       }},
      {"AGC maximum below minimum",
       [](ChannelParams& p) {
         // A maximum below the minimum is raised to it and written back, so both gains are 50 ×
         // 128 / 100 = 64.
         p.iAgcMinPercent = 50;
         p.iAgcMaxPercent = 30;
       },
       [](const ChannelParams& p, const ChannelContext& c) {
         EXPECT_EQ(p.iAgcMaxPercent, 50);
         EXPECT_EQ(c.iAgcMinGain, 64);
         EXPECT_EQ(c.iAgcMaxGain, 64);
       }},
      {"AGC percentages at the i32 limit",
       [](ChannelParams& p) {
         // INT_MAX × 128 / 100 exceeds the int32 range, so both gains saturate at INT_MAX instead
         // of wrapping.
         p.iAgcMinPercent = INT_MAX;
         p.iAgcMaxPercent = INT_MAX;
       },
       [](const ChannelParams&, const ChannelContext& c) {
         EXPECT_EQ(c.iAgcMinGain, INT_MAX) << "saturated, not wrapped";
         EXPECT_EQ(c.iAgcMaxGain, INT_MAX);
       }},
      {"AGC percentage whose gain just fits",
       [](ChannelParams& p) {
         p.iAgcMinPercent = 1677721599;  // 2,147,483,646 in Q7
         p.iAgcMaxPercent = 1677721600;  // 2,147,483,648: one past the limit
       },
       [](const ChannelParams&, const ChannelContext& c) {
         // 1677721599 × 128 / 100 = 2147483646.72, and the fraction is dropped. The next
         // percentage gives exactly 2^31, which is clamped to INT_MAX, 2147483647.
         EXPECT_EQ(c.iAgcMinGain, 2147483646);
         EXPECT_EQ(c.iAgcMaxGain, INT_MAX);
       }},
      {"rate below range", [](ChannelParams& p) { p.iSampleRate = 4000; },
       [](const ChannelParams&, const ChannelContext& c) { EXPECT_EQ(c.iFrequency, 8000); }},
      {"rate above range", [](ChannelParams& p) { p.iSampleRate = 96000; },
       [](const ChannelParams&, const ChannelContext& c) {
         // The rate is clamped to 64000. A 32-tick frame at 8 samples per tick is 256 samples, and
         // 192000 ring samples are 3 × 64000.
         EXPECT_EQ(c.iFrequency, 64000);
         EXPECT_EQ(c.iFrameSamples, 256);
         EXPECT_EQ(c.iRingSamples, 192000);
       }},
      {"8-bit samples", [](ChannelParams& p) { p.sBitsPerSample = 8; },
       [](const ChannelParams&, const ChannelContext& c) { EXPECT_EQ(c.bSixteenBit, 0); }},
      {"output delay raised and written back", [](ChannelParams& p) { p.sOutputDelay = 2; },
       [](const ChannelParams& p, const ChannelContext& c) {
         // channelInit raises an output delay of 2 to 6 and writes it back. History cycles stop at
         // 4, the same cap setMaxDelay shows below.
         EXPECT_EQ(p.sOutputDelay, 6);
         EXPECT_EQ(c.iOutputDelay, 6);
         EXPECT_EQ(c.pOutputStage->iHistoryCycles, 4);
         // At 16 kHz, 2 samples per tick make the 256-sample window 128 ticks. The hop of 64 ticks
         // is half the window.
         EXPECT_EQ(c.pOutputStage->iWindowSamples, 256);
         EXPECT_EQ(c.pOutputStage->iHalfWindowSamples, 128);
         EXPECT_EQ(c.pOutputStage->iWindowTicks, 128);
         EXPECT_EQ(c.pOutputStage->iHopTicks, 64);
         EXPECT_EQ(c.pSchemaMatching->iHistoryLength, 4);
       }},
      {"aggressiveness beyond the table", [](ChannelParams& p) { p.sAggressiveness = 9; },
       [](const ChannelParams&, const ChannelContext& c) {
         // An aggressiveness of 9 is cut to 4, which turns on the FFT histogram check and gives a
         // schema limit of 4.0.
         EXPECT_EQ(c.sAggressiveness, 4);
         EXPECT_EQ(c.pVerbSegmentation->bFftHistogramCheck, 1);
         EXPECT_FLOAT_EQ(c.fSchemaLimit, 4.0f);
       }},
      {"negative aggressiveness", [](ChannelParams& p) { p.sAggressiveness = 0xFFFF; },
       [](const ChannelParams&, const ChannelContext& c) {
         // 0xFFFF reads as a negative aggressiveness and is raised to 0, which carries a 5%
         // amplitude threshold and a 7.0 schema limit.
         EXPECT_EQ(c.sAggressiveness, 0);
         EXPECT_EQ(c.pVerbSegmentation->amplitudeThresholdPercent, 5);
         EXPECT_FLOAT_EQ(c.fSchemaLimit, 7.0f);
       }},
      {"registration zeroes the aggressiveness",
       [](ChannelParams& p) {
         p.bRegistration = 1;
         p.sAggressiveness = 3;
       },
       [](const ChannelParams& p, const ChannelContext& c) {
         // A registering channel has its aggressiveness forced to 0 in the caller's record as well
         // as in the context.
         EXPECT_EQ(p.sAggressiveness, 0);
         EXPECT_EQ(c.pVerbSegmentation->artificialLimitPercent, 25);
         EXPECT_EQ(c.bRegistering, 1);
       }},
      {"comfort noise clamped", [](ChannelParams& p) { p.sComfortNoisePercent = 250; },
       [](const ChannelParams&, const ChannelContext& c) { EXPECT_EQ(c.sComfortNoiseLevel, 128); }},
      {"frame transforms sized from the rate and history",
       [](ChannelParams& p) { p.iSampleRate = 24000; },
       [](const ChannelParams&, const ChannelContext& c) {
         // The 384-sample frame at 24 kHz is padded to the next power of two, 512, so the padding
         // is 512 - 384 = 128. The schema ring of 24000 samples equals one second's worth at this
         // rate.
         EXPECT_EQ(c.fftSetup.iFrameLength, 384);
         EXPECT_EQ(c.fftSetup.iFftSize, 512);
         EXPECT_EQ(c.fftSetup.iPadding, 128);
         EXPECT_EQ(c.pOutputStage->suppressionFft.iFrameLength, 192);
         EXPECT_EQ(c.pSchemaMatching->fftSetup.iFrameLength, 128);
         EXPECT_EQ(c.pSchemaMatching->iRingLength, 24000);
       }},
      {"reserved field ignored", [](ChannelParams& p) { p.iReserved = -12345; },
       [](const ChannelParams&, const ChannelContext& c) { EXPECT_EQ(c.iSbtLevel, 2); }},
  };
  // Each case starts from a fresh tray record and re-initialises channel 0 over the previous
  // case's context.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ChannelParams p = trayParams();
    tc.change(p);
    ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
    tc.check(p, mainChannels[0]);
  }
}

TEST_F(ChannelInitTest, SubObjectsByContextKind) {
  ChannelParams p = trayParams();
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  const ChannelContext& c = mainChannels[0];
  EXPECT_NE(c.pSbtTester, nullptr);
  EXPECT_NE(c.pSourceSeparation, nullptr);
  EXPECT_EQ(c.pEchoCanceller, nullptr);
  EXPECT_EQ(c.pSpeakerProfileState->iPitchCentre, 53);
  EXPECT_EQ(c.pSpeakerProfileState->iPitchSpread, 53);

  p = trayParams();
  // An SBT level of 0 gives no tester. So does turning segmentation off on channel 1 below.
  p.iSbtLevel = 0;
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  EXPECT_EQ(c.pSbtTester, nullptr);

  p = trayParams();
  p.bNoSegmentation = 1;
  ASSERT_EQ(channelInit(1, &p), ENGINE_OK);
  EXPECT_EQ(mainChannels[1].pSbtTester, nullptr);

  // Echo-canceller contexts: never a tester nor a speaker model; the microphone side has a canceller.
  ChannelContext& reference = aecChannels[2];
  ChannelContext& microphone = aecChannels[0];
  reference.bAecContext = 1;
  microphone.bAecContext = 1;
  // Both contexts are flagged as echo-canceller contexts before initChannelContext. Only the
  // microphone side is given a partner, and only it ends up with a canceller.
  microphone.pAecPartner = &reference;
  p = trayParams();
  ASSERT_EQ(initChannelContext(&microphone, &p), ENGINE_OK);
  ASSERT_EQ(initChannelContext(&reference, &p), ENGINE_OK);
  EXPECT_NE(microphone.pEchoCanceller, nullptr);
  EXPECT_EQ(reference.pEchoCanceller, nullptr);
  for (const ChannelContext* aec : {&microphone, &reference}) {
    EXPECT_EQ(aec->pSbtTester, nullptr);
    EXPECT_EQ(aec->pSourceSeparation, nullptr);
    EXPECT_NE(aec->pCycleRing, nullptr);
  }
  // These are not main channels, so TearDown would not free them; they are released here.
  microphone.release();
  reference.release();
  EXPECT_EQ(microphone.pEchoCanceller, nullptr);
}

TEST_F(ChannelInitTest, ReinitialisationAndRelease) {
  ChannelParams p = trayParams();
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  ChannelContext& c = mainChannels[0];
  // allocate returns false on success. On an already initialised channel it succeeds and the
  // sub-objects stay present.
  ASSERT_FALSE(c.allocate());
  EXPECT_NE(c.pSbtTester, nullptr);
  EXPECT_NE(c.pFrameProcessor, nullptr);
  EXPECT_EQ(channelInit(0, &p), ENGINE_OK) << "a channel in use can be initialised again";

  // Termination leaves null pointers where the frame processor and the speaker profile state were.
  EXPECT_EQ(channelTerminate(0), ENGINE_OK);
  EXPECT_EQ(c.pFrameProcessor, nullptr);
  EXPECT_EQ(c.pSpeakerProfileState, nullptr);

  // A context that was never allocated has nothing to free, and release still reports success with
  // false.
  ChannelContext never;
  EXPECT_FALSE(never.release());
}

TEST_F(ChannelInitTest, SetMaxDelayAndProfileSize) {
  ChannelParams p = trayParams();
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  ChannelContext& c = mainChannels[0];
  // Each row is the requested delay, the stored delay and the history cycles. The delay is clamped
  // to 2..50 and the history to at most 4, so -5 becomes 2 and 60 becomes 50.
  const int16_t delays[][3] = {{1, 2, 2}, {3, 3, 3}, {7, 7, 4}, {60, 50, 4}, {-5, 2, 2}};
  for (const auto& d : delays) {
    c.setMaxDelay(d[0]);
    EXPECT_EQ(c.iOutputDelay, d[1]) << d[0];
    EXPECT_EQ(c.pOutputStage->iHistoryCycles, d[2]) << d[0];
  }
  // The profile size grows with the histogram, schema and template counts set here, and the
  // expected total is for 3, 10 and 500.
  c.pSpeakerProfileState->histograms.iCount = 3;
  c.pSpeakerProfileState->schemas.iCount = 10;
  c.pSpeakerProfileState->model.iTemplateCount = 500;
  EXPECT_EQ(c.profileSize(), 1086348u);
}

TEST_F(ChannelInitTest, ProfileRefusals) {
  // A zeroed buffer of profile size, with byte 0 set to the version the failure message names.
  std::vector<uint8_t> profile(650224, 0);
  profile[0] = 4;
  ChannelParams p = trayParams();
  p.pProfile = reinterpret_cast<const SpeakerProfile*>(profile.data());
  EXPECT_EQ(channelInit(0, &p), ENGINE_ERROR) << "version 4";

  profile[0] = 5;
  // Version 5 gets past that check, but asking for the shared profile while none is loaded fails.
  // The flag is cleared by hand because another test may have loaded one.
  sharedProfileLoaded = 0;
  p.bUseSharedProfile = 1;
  EXPECT_EQ(channelInit(0, &p), ENGINE_ERROR) << "shared profile never loaded";
}

TEST_F(ChannelInitTest, ProcessRefusesUnusableChannels) {
  // channelProcess returns true on refusal and sets the output count to 0. outBytes is reset to 99
  // before each call so the 0 is seen to come from that call.
  uint8_t in[64] = {};
  uint8_t out[4096];
  uint32_t outBytes = 99, speech = 0, high = 0, dtmf = 0, noise = 0, amplitude = 0, gain = 0;
  auto process = [&](int16_t channel) {
    outBytes = 99;
    return channelProcess(channel, in, sizeof in, out, &outBytes, &speech, &high, &dtmf, &noise,
                          &amplitude, &gain);
  };
  EXPECT_TRUE(process(2));
  EXPECT_EQ(outBytes, 0u);

  ChannelParams p = trayParams();
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  channelTerminate(0);
  // A terminated channel is refused as well.
  EXPECT_TRUE(process(0));
  EXPECT_EQ(outBytes, 0u);

  // A failed initialisation past allocation leaves sub-objects behind but no usable channel.
  PackageParams old{4, nullptr};
  EXPECT_EQ(packageInit(&old), ENGINE_ERROR);
  EXPECT_EQ(channelInit(0, &p), ENGINE_ERROR);
  EXPECT_NE(mainChannels[0].pFrameProcessor, nullptr);
  // The leftover sub-objects must not let channelProcess run.
  EXPECT_TRUE(process(0));
  EXPECT_EQ(outBytes, 0u);
}

// The reported gain converts the saturated gain back to percent. 150 gives 192 and back to 150,
// and 20000000 survives unchanged. 2000000000 saturates to INT_MAX, and INT_MAX × 100 / 128 =
// 1677721599.2 truncates to 1677721599, a product wider than 32 bits.
TEST_F(ChannelInitTest, AgcGainPercentStatusOfHugePercentages) {
  struct Case {
    int32_t percent;
    uint32_t status;  // the gain (percent x 128 / 100, saturated) x 100 / 128
  };
  for (const Case tc : {Case{150, 150}, Case{20000000, 20000000}, Case{2000000000, 1677721599}}) {
    SCOPED_TRACE(tc.percent);
    ChannelParams p = settings::suppressionOnly(8000, false);
    p.bAgc = 1;
    p.iAgcTarget = 0;  // every level is above the target: the gain falls to the minimum at once
    p.iAgcMinPercent = tc.percent;
    p.iAgcMaxPercent = tc.percent;
    ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
    const std::vector<uint8_t> in =
        signals::toDeviceBytes(signals::noise(3, 1000, 32 * 20), true);
    uint8_t out[4096];
    uint32_t outBytes = 0, speech = 0, high = 0, dtmf = 0, noise = 0, amplitude = 0, gain = 0;
    // The input goes in 64-byte pieces so many process calls run. outBytes must then be non-zero,
    // so the reported gain comes from produced output.
    for (size_t at = 0; at < in.size(); at += 64) {
      ASSERT_FALSE(channelProcess(0, in.data() + at, 64, out, &outBytes, &speech, &high, &dtmf,
                                  &noise, &amplitude, &gain));
    }
    ASSERT_GT(outBytes, 0u);
    EXPECT_EQ(gain, tc.status);
  }
}
