// Registration over three minutes of a synthetic voice at 48,000 Hz: the profile it gives, and
// what a channel does with it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/1_entry/engine_state.h"
#include "engine/engine.h"
#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "testsupport/channel_settings.h"
#include "testsupport/sample_voice.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Voice {
  std::vector<int16_t> samples;
  int32_t rate = 0;
};

const Voice& voice(char name) {
  static Voice voices[2];
  Voice& v = voices[name - 'a'];
  if (v.samples.empty()) readWavSamples(sampleVoicePath(name), v.samples, v.rate);
  return v;
}

// Feeds count samples of v, one 4 ms frame a call, into channel 0 as it is set up.
void feed(const Voice& v, size_t count) {
  const size_t frame = static_cast<size_t>(v.rate) * 32 / 8000;
  uint8_t out[4096];
  uint32_t outBytes, speech, confident, dtmf, level, amplitude, gain;
  for (size_t at = 0; at + frame <= count; at += frame) {
    ASSERT_FALSE(channelProcess(0, reinterpret_cast<const uint8_t*>(&v.samples[at]),
                                static_cast<uint32_t>(frame * 2), out, &outBytes, &speech,
                                &confident, &dtmf, &level, &amplitude, &gain));
  }
}

// A registration run over the first count samples; the finish's result, and the profile.
EngineResult registerVoice(const Voice& v, size_t count, Bytes& profile) {
  ChannelParams p = settings::registration(v.rate);
  EXPECT_EQ(channelInit(0, &p), ENGINE_OK);
  feed(v, count);
  uint32_t size = 0;
  const EngineResult result = registrationFinish(0, &size);
  profile.assign(result == ENGINE_OK ? size : 16, 0xA5);
  const bool copyFailed = registrationCopyProfile(0, profile.data());
  EXPECT_EQ(copyFailed, result != ENGINE_OK);
  channelTerminate(0);
  return result;
}

class RegistrationVoiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
    ASSERT_FALSE(voice('a').samples.empty()) << sampleVoicePath('a');
    ASSERT_EQ(voice('a').rate, 48000);
    result = registerVoice(voice('a'), voice('a').samples.size(), profileA);
  }
  static void TearDownTestSuite() { profileA.clear(); }

  static EngineResult result;
  static Bytes profileA;
};

EngineResult RegistrationVoiceTest::result = ENGINE_ERROR;
Bytes RegistrationVoiceTest::profileA;

}  // namespace

TEST_F(RegistrationVoiceTest, ThreeMinutesGiveAProfileThatFitsTheVoice) {
  ASSERT_EQ(result, ENGINE_OK);
  const ProfileCounts n = readProfileCounts(profileA.data());
  EXPECT_EQ(profileA.size(),
            static_cast<size_t>(speakerProfileBytes(n.histograms, n.schemas, n.templates)));
  EXPECT_GT(n.templates, 0);
  EXPECT_EQ(profileA[2], 0xA5) << "bytes 2 and 3 are not written";
  EXPECT_EQ(profileA[3], 0xA5);
  // Voice A's cycles are about 89 ticks long (90 Hz), measured from the recording on its own.
  EXPECT_NEAR(readLe32(&profileA[kProfilePitchCentreOffset]), 89, 6);
  EXPECT_GE(readLe32(&profileA[kProfilePitchSpreadOffset]), 5);
  EXPECT_LE(readLe32(&profileA[kProfilePitchSpreadOffset]), 7);

  // It passes the check of a profile from disk, and a channel loads it (the model check).
  EXPECT_FALSE(checkProfile(reinterpret_cast<const SpeakerProfile*>(profileA.data()), profileA.size()));
  ChannelParams p = settings::trayMicrophone(48000, 2);
  p.pProfile = reinterpret_cast<const SpeakerProfile*>(profileA.data());
  EXPECT_EQ(channelInit(0, &p), ENGINE_OK);
  EXPECT_TRUE(mainChannels[0].pSourceSeparation->isModelReady());
  channelTerminate(0);
}

// Thirty seconds are enough for a profile; the builder's test compares whole profiles of the builds.
TEST_F(RegistrationVoiceTest, TheSameRecordingGivesTheSameBytes) {
  const size_t thirtySeconds = static_cast<size_t>(voice('a').rate) * 30;
  Bytes first, again;
  ASSERT_EQ(registerVoice(voice('a'), thirtySeconds, first), ENGINE_OK);
  ASSERT_EQ(registerVoice(voice('a'), thirtySeconds, again), ENGINE_OK);
  EXPECT_TRUE(again == first);
}

TEST_F(RegistrationVoiceTest, FiveSecondsAreTooLittleSpeech) {
  Bytes none;
  EXPECT_EQ(registerVoice(voice('a'), static_cast<size_t>(voice('a').rate) * 5, none),
            ENGINE_BAD_CHANNEL);
}

TEST_F(RegistrationVoiceTest, AHigherVoiceGivesShorterCycles) {
  ASSERT_EQ(voice('b').rate, 48000);
  Bytes profileB;
  ASSERT_EQ(registerVoice(voice('b'), static_cast<size_t>(voice('b').rate) * 60, profileB), ENGINE_OK);
  // Voice B's cycles are about 52 ticks long (154 Hz).
  EXPECT_NEAR(readLe32(&profileB[kProfilePitchCentreOffset]), 52, 6);
  EXPECT_FALSE(checkProfile(reinterpret_cast<const SpeakerProfile*>(profileB.data()), profileB.size()));
}

// A channel on the shared copy runs frame for frame like one given the profile itself.
TEST_F(RegistrationVoiceTest, SharedProfileRunsLikeTheProfileItself) {
  ASSERT_EQ(result, ENGINE_OK);
  Bytes wrongVersion = profileA;
  wrongVersion[0] = 4;
  sharedProfileLoaded = 0;
  EXPECT_EQ(loadSharedProfile(reinterpret_cast<const SpeakerProfile*>(wrongVersion.data())), ENGINE_ERROR);
  EXPECT_EQ(sharedProfileLoaded, 0);
  ASSERT_EQ(loadSharedProfile(reinterpret_cast<const SpeakerProfile*>(profileA.data())), ENGINE_OK);
  EXPECT_EQ(sharedProfileLoaded, 1);

  ChannelParams direct = settings::trayMicrophone(48000, 2);
  direct.pProfile = reinterpret_cast<const SpeakerProfile*>(profileA.data());
  ChannelParams shared = direct;
  shared.bUseSharedProfile = 1;
  ASSERT_EQ(channelInit(0, &direct), ENGINE_OK);
  ASSERT_EQ(channelInit(1, &shared), ENGINE_OK);
  EXPECT_EQ(mainChannels[1].pSpeakerProfileState->model.pTemplates,
            sharedProfileState.model.pTemplates);

  // Ten seconds of the other voice, then of the speaker.
  const Voice& b = voice('b');
  const Voice& a = voice('a');
  std::vector<int16_t> input(b.samples.begin(), b.samples.begin() + 480000);
  input.insert(input.end(), a.samples.begin() + 960000, a.samples.begin() + 1440000);
  const uint32_t frameBytes = 192 * 2;
  uint8_t out[2][4096];
  uint32_t status[2][7];
  size_t differing = 0;
  for (size_t at = 0; at + 192 <= input.size(); at += 192) {
    const uint8_t* in = reinterpret_cast<const uint8_t*>(&input[at]);
    for (int16_t ch = 0; ch < 2; ++ch) {
      uint32_t* s = status[ch];
      ASSERT_FALSE(channelProcess(ch, in, frameBytes, out[ch], &s[0], &s[1], &s[2], &s[3], &s[4],
                                  &s[5], &s[6]));
    }
    if (std::memcmp(status[0], status[1], sizeof status[0]) != 0 ||
        std::memcmp(out[0], out[1], status[0][0]) != 0) {
      ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);
  channelTerminate(0);
  channelTerminate(1);
}
