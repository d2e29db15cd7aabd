// The run-time step on a channel with a ready model: entries are analysed and looked up, and the
// match-quality figure compares the loud speech's pitch with the model's range.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/engine.h"
#include "engine/separation/source_separation.h"
#include "profile_fixture.h"
#include "testsupport/channel_settings.h"
#include "testsupport/signals.h"

namespace {

// Harmonics of f0 below 3,500 Hz, harmonic k at amplitude / k.
signals::Samples harmonicComplex(int32_t rate, double f0, int32_t amplitude, int32_t count) {
  signals::Samples sum(static_cast<size_t>(count), 0);
  for (int32_t k = 1; k * f0 < 3500.0; ++k) {
    sum = signals::mix(sum, signals::sine(rate, k * f0, amplitude / k, count, 0.1 * k));
  }
  return sum;
}

// The fixture's model, its pitch range centred on 2.0 bins (125 Hz at 8 kHz).
std::vector<uint8_t> profileAtTwoBins() {
  std::vector<uint8_t> p = fixture::profile();
  const float bounds[10] = {2.25f, 1.75f, 2.5f, 1.5f, 3.0f, 1.0f, 3.5f, 1.0f, 4.0f, 1.0f};
  for (int32_t i = 0; i < 10; ++i) fixture::putFloat(p, fixture::kPitchBounds + 4 * i, bounds[i]);
  fixture::put32(p, fixture::kPitchCeiling, 7);
  // Cycle lengths 48 ± 4 × 12 ticks: the segmentation takes both test voices as the speaker's.
  fixture::put32(p, 4, 48);
  fixture::put32(p, 8, 12);
  return p;
}

class MatchQualityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
  }
  void TearDown() override { channelTerminate(0); }

  // Three seconds of a voice through the tray's microphone channel; the quality afterwards.
  static int32_t qualityAfter(double hz, const std::vector<uint8_t>* profile, bool registering) {
    ChannelParams p = settings::trayMicrophone(8000, 0);
    p.bRegistration = registering ? 1 : 0;
    if (profile != nullptr) p.pProfile = reinterpret_cast<const SpeakerProfile*>(profile->data());
    EXPECT_EQ(channelInit(0, &p), ENGINE_OK);
    signals::Samples voice = signals::silence(4000);
    signals::append(voice, harmonicComplex(8000, hz, 6000, 24000));
    const std::vector<uint8_t> bytes = signals::toDeviceBytes(voice, true);
    std::vector<uint8_t> out(4096);
    uint32_t n, s, h, d, noise, a, g;
    for (size_t at = 0; at + 64 <= bytes.size(); at += 64) {
      EXPECT_FALSE(channelProcess(0, &bytes[at], 64, out.data(), &n, &s, &h, &d, &noise, &a, &g));
    }
    int32_t quality = -2;
    EXPECT_FALSE(getMatchQuality(0, &quality));
    return quality;
  }
};

TEST_F(MatchQualityTest, VoiceInsideTheModelsRangeScoresAndOneOutsideDoesNot) {
  const std::vector<uint8_t> profile = profileAtTwoBins();
  const int32_t inside = qualityAfter(125.0, &profile, false);
  const int32_t outside = qualityAfter(250.0, &profile, false);
  const SourceSeparation& model = *mainChannels[0].pSourceSeparation;
  EXPECT_GT(model.loudEntryCount, 100);
  // Without template decisions only the pitch overlap counts: about half the figure at most.
  EXPECT_GE(inside, 45);
  EXPECT_GE(outside, 0);
  EXPECT_LE(outside, 5);
}

TEST_F(MatchQualityTest, NoFigureWithoutAProfileOrWhileRegistering) {
  EXPECT_EQ(qualityAfter(125.0, nullptr, false), -1);
  EXPECT_EQ(qualityAfter(125.0, nullptr, true), -1);
  int32_t quality = 0;
  EXPECT_TRUE(getMatchQuality(2, &quality));
  EXPECT_TRUE(getMatchQuality(0, nullptr));
}

}  // namespace
