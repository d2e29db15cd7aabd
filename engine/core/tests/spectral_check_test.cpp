// A speaker profile registered from three minutes of voice A at 48,000 Hz against held-out speech
// of voice A and of a second voice B at 16,000 Hz through the tray's microphone channel: the
// spectral check of self segments against the profile's histograms, and the figures of what the
// profile does at aggressiveness 2 and 4 (printed, not asserted: they are for comparing changes).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/engine.h"
#include "engine/separation/6_profile/speaker_profile.h"
#include "testsupport/channel_settings.h"
#include "testsupport/engine_chain/tray_chain.h"
#include "testsupport/sample_voice.h"
#include "testsupport/signals.h"

namespace {

using Bytes = std::vector<uint8_t>;
using signals::Samples;

constexpr int32_t kRate = 16000;
constexpr int32_t kUnbuilt = -1;  // no histogram bin holds it: they are 0..100

Samples voice(const std::string& path) {
  Samples s;
  int32_t rate = 0;
  EXPECT_TRUE(readWavSamples(path, s, rate)) << path;
  EXPECT_EQ(rate, 48000) << path;
  return s;
}

// Self segments whose spectrum the verdict compared with the profile's histograms, by outcome,
// and those the verdict accepted although their spectrum matched none.
struct SpectralChecks {
  int32_t accepted = 0;
  int32_t rejected = 0;
  int32_t acceptedAfterRejection = 0;
};
SpectralChecks checks;

// Runs the real verdict and finds out whether it built the examined segment's histogram: only the
// spectral check does so outside registration.
bool watchedVerdict(VerbSegmentation& v, bool bFinal, bool& giveUp) {
  FftHistogram& h = v.examinedSegment.fftHistogram;
  for (int32_t k = 1; k <= 6; ++k) h.aiBins[k] = kUnbuilt;
  const bool result = v.stopExamineVerbSegment(bFinal, giveUp);
  if (h.aiBins[1] != kUnbuilt) {
    if (v.pContext->pSpectralAnalyser->matchFftHistogram(0, h)) {
      ++checks.accepted;
    } else {
      ++checks.rejected;
      if (result) ++checks.acceptedAfterRejection;
    }
  }
  return result;
}

// What one run of the microphone channel gave.
struct ChannelRun {
  int32_t speechFrames = 0;
  int32_t confidentFrames = 0;
  double outputEnergy = 0.0;

  double confidentShare() const { return speechFrames > 0 ? 1.0 * confidentFrames / speechFrames : 0.0; }
};

ChannelRun runChannel(const Samples& x, int32_t aggressiveness, const Bytes* profile,
                      SegmentationSeam* seam = nullptr) {
  ChannelRun run;
  ChannelParams p = settings::trayMicrophone(kRate, 2);
  p.sAggressiveness = static_cast<uint16_t>(aggressiveness);
  if (profile != nullptr) p.pProfile = reinterpret_cast<const SpeakerProfile*>(profile->data());
  EXPECT_EQ(channelInit(0, &p), ENGINE_OK);
  mainChannels[0].pVerbSegmentation->pSeam = seam;
  tray_chain::feedChannel(x, kRate, [&](const tray_chain::ChannelFrame& f) {
    EXPECT_FALSE(f.failed);
    run.speechFrames += f.speech != 0 ? 1 : 0;
    run.confidentFrames += f.highConfidence != 0 ? 1 : 0;
    const auto* o = reinterpret_cast<const int16_t*>(f.out);
    for (uint32_t i = 0; i < f.outBytes / 2; ++i) run.outputEnergy += static_cast<double>(o[i]) * o[i];
  });
  mainChannels[0].pVerbSegmentation->pSeam = nullptr;
  channelTerminate(0);
  return run;
}

class SpectralCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
    profileA = tray_chain::registerVoice(voice(sampleVoicePath('a')), 48000);
    heldOutA = signals::downToSixteenKilohertz(voice(heldOutVoicePath('a')));
    heldOutB = signals::downToSixteenKilohertz(voice(heldOutVoicePath('b')));
  }
  static void TearDownTestSuite() {
    profileA.clear();
    heldOutA.clear();
    heldOutB.clear();
  }
  void SetUp() override { ASSERT_FALSE(profileA.empty()) << "no profile of voice A"; }
  void TearDown() override { channelTerminate(0); }

  static Bytes profileA;
  static Samples heldOutA;
  static Samples heldOutB;
};

Bytes SpectralCheckTest::profileA;
Samples SpectralCheckTest::heldOutA;
Samples SpectralCheckTest::heldOutB;

TEST_F(SpectralCheckTest, SelfSegmentsMeetTheProfilesHistogramsAtAggressivenessFourOnly) {
  const uint8_t* header = profileA.data() + 12;
  EXPECT_EQ(header[0], 1) << "the histogram list is ready";
  EXPECT_GE(readLe32(header + 4), 1);
  EXPECT_LE(readLe32(header + 4), 300);

  SegmentationSeam seam;
  seam.verdict = watchedVerdict;
  for (int32_t aggressiveness : {3, 4}) {
    SCOPED_TRACE(aggressiveness);
    checks = {};
    runChannel(heldOutA, aggressiveness, &profileA, &seam);
    const SpectralChecks a = checks;
    checks = {};
    runChannel(heldOutB, aggressiveness, &profileA, &seam);
    const SpectralChecks b = checks;
    if (aggressiveness == 3) {
      EXPECT_EQ(a.accepted + a.rejected + b.accepted + b.rejected, 0);
      continue;
    }
    // The speaker's own segments mostly match a histogram of the profile; the second voice's
    // segments that fall in the speaker's pitch range mostly do not, and are rejected.
    EXPECT_GT(a.accepted, a.rejected);
    EXPECT_GT(b.rejected, b.accepted);
    EXPECT_EQ(a.acceptedAfterRejection + b.acceptedAfterRejection, 0);
  }
}

TEST_F(SpectralCheckTest, FiguresOfTheProfileAtAggressivenessTwoAndFour) {
  std::printf("profile of voice A: %d spectral histograms\n", readLe32(profileA.data() + 16));
  std::printf("voice  aggressiveness  high confidence        level change  spectral checks\n");
  SegmentationSeam seam;
  seam.verdict = watchedVerdict;
  for (int32_t aggressiveness : {2, 4}) {
    for (const auto& [name, x] : {std::pair<char, const Samples&>{'A', heldOutA}, {'B', heldOutB}}) {
      checks = {};
      const ChannelRun with = runChannel(x, aggressiveness, &profileA, &seam);
      const ChannelRun without = runChannel(x, aggressiveness, nullptr);
      std::printf("%c      %d               %.3f (%4d of %4d)  %+6.2f dB     %d passed, %d failed\n",
                  name, aggressiveness, with.confidentShare(), with.confidentFrames,
                  with.speechFrames, 10.0 * std::log10(with.outputEnergy / without.outputEnergy),
                  checks.accepted, checks.rejected);
    }
  }
}

}  // namespace
