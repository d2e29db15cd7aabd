// The whole chain as the tray program runs it (both channels through their echo-canceller pairs,
// each channel's output the other's echo reference, voice A's profile loaded on the microphone)
// over a minute of mixed input with the far end's echo, at each device rate: the output bytes and
// status values of both channels in every frame must stay bit for bit what they were when the
// digests were taken. The profile itself is digested first, so that a changed registration (or a
// sample voice made differently) is told apart from a changed chain.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "testsupport/engine_chain/tray_chain.h"
#include "testsupport/fnv_digest.h"
#include "testsupport/sample_voice.h"

namespace {

std::string hex(uint64_t v) {
  char shown[24];
  std::snprintf(shown, sizeof shown, "0x%016llx", static_cast<unsigned long long>(v));
  return shown;
}

class TrayChainDigest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
  }
  static const std::vector<uint8_t>& profile() { return tray_chain::voiceAProfile(); }
};

struct RateDigest {
  int32_t rate;
  int32_t seconds;
  uint64_t digest;
};

class TrayChainRate : public TrayChainDigest, public ::testing::WithParamInterface<RateDigest> {};

}  // namespace

TEST_F(TrayChainDigest, ProfileOfVoiceAStaysBitIdentical) {
  ASSERT_FALSE(profile().empty()) << "no profile from " << sampleVoicePath('a');
  FnvDigest d;
  d.add(profile().data(), profile().size());
  EXPECT_EQ(d.value(), 0x79d54b04c89e5502ull) << "profile digest " << hex(d.value());
}

TEST_P(TrayChainRate, BothChannelsStayBitIdentical) {
  const int32_t rate = GetParam().rate;
  ASSERT_FALSE(profile().empty()) << "no profile from " << sampleVoicePath('a');
  tray_chain::TrayChain chain;
  ASSERT_TRUE(chain.open(rate, &profile(), GetParam().seconds));
  int32_t quality = 0;
  EXPECT_FALSE(getMatchQuality(0, &quality)) << "the microphone has no speaker model";

  FnvDigest d;
  int32_t speechFrames[2] = {0, 0};
  int32_t wholeFrames[2] = {0, 0};
  for (size_t n = 0; n < chain.frameCount(); ++n) {
    chain.step();
    for (const tray_chain::ChannelFrame* f : {&chain.speaker(), &chain.microphone()}) {
      const int32_t channel = f == &chain.microphone() ? 0 : 1;
      ASSERT_FALSE(f->failed) << "channel " << channel << ", frame " << n;
      d.add(f->out, f->outBytes);
      for (uint32_t v : {f->outBytes, f->speech, f->highConfidence, f->dtmf, f->noiseLevel,
                         f->amplitude, f->gain, f->echoLevel}) {
        d.add(v);
      }
      speechFrames[channel] += f->speech != 0 ? 1 : 0;
      wholeFrames[channel] += f->outBytes != 0 ? 1 : 0;
    }
  }
  chain.close();
  // Both channels reach the voiced path and give whole frames after their output delay.
  for (int32_t channel = 0; channel < 2; ++channel) {
    EXPECT_GT(speechFrames[channel], 0) << "channel " << channel;
    EXPECT_GT(wholeFrames[channel], static_cast<int32_t>(chain.frameCount()) - 20) << "channel " << channel;
  }
  EXPECT_EQ(d.value(), GetParam().digest)
      << "digest of " << GetParam().seconds << " s at " << rate << " Hz: " << hex(d.value());
}

// The echo post-filter's pow and log are the engine's own (engine/core/exact_math.h), so these
// values hold in every build; with the native C library's powf the 48 kHz digest differed in one
// sample.
constexpr uint64_t kDigest48000 = 0x1a54cff78cb65787ull;

// Under the sanitizers the chain runs some forty times slower: those builds check the first ten
// seconds at 8 kHz only.
#if defined(__SANITIZE_ADDRESS__)
INSTANTIATE_TEST_SUITE_P(DeviceRates, TrayChainRate,
                         ::testing::Values(RateDigest{8000, 10, 0x56f0a61249d13c83ull}),
#else
INSTANTIATE_TEST_SUITE_P(DeviceRates, TrayChainRate,
                         ::testing::Values(RateDigest{8000, 60, 0x139f8966f7bb4eb6ull},
                                           RateDigest{16000, 60, 0x99d191e04016044dull},
                                           RateDigest{48000, 60, kDigest48000}),
#endif
                         [](const auto& info) { return std::to_string(info.param.rate); });
