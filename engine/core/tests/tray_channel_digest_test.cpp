// The microphone channel in the tray program's settings over a minute of mixed input (voiced
// syllables, loud vowels, a noise burst, a DTMF key, background noise, digital silence) at each
// device rate: the output bytes and the six status values of every frame must stay bit for bit
// what they were when the digests were taken. Any change to the engine's arithmetic, however
// small, shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/core/tests/main_channel_fixture.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"
#include "testsupport/fnv_digest.h"
#include "testsupport/mixed_input.h"
#include "testsupport/signals.h"

namespace {

struct RateDigest {
  int32_t rate;
  uint64_t digest;
};

class TrayChannelDigest : public MainChannelTest, public ::testing::WithParamInterface<RateDigest> {};

TEST_P(TrayChannelDigest, OutputAndStatusStayBitIdentical) {
  const int32_t rate = GetParam().rate;
  ChannelParams p = settings::trayMicrophone(rate, 2);
  ASSERT_EQ(channelInit(0, &p), ENGINE_OK);

  const std::vector<uint8_t> in = signals::toDeviceBytes(signals::mixedInput(rate), true);
  const size_t frameBytes = static_cast<size_t>(rate / 8000) * 32 * 2;  // 4 ms
  std::vector<uint8_t> out(4096);
  FnvDigest d;
  int32_t speechFrames = 0, dtmfFrames = 0;
  for (size_t at = 0; at + frameBytes <= in.size(); at += frameBytes) {
    uint32_t outBytes = 0, speech = 0, high = 0, dtmf = 0, noise = 0, amplitude = 0, gain = 0;
    ASSERT_FALSE(channelProcess(0, in.data() + at, static_cast<uint32_t>(frameBytes), out.data(),
                                &outBytes, &speech, &high, &dtmf, &noise, &amplitude, &gain));
    d.add(out.data(), outBytes);
    for (uint32_t v : {outBytes, speech, high, dtmf, noise, amplitude, gain}) d.add(v);
    speechFrames += speech != 0 ? 1 : 0;
    dtmfFrames += dtmf != 0 ? 1 : 0;
  }
  // The mix reaches the voiced and the DTMF paths, not only the silence handling.
  EXPECT_GT(speechFrames, 0);
  EXPECT_GT(dtmfFrames, 0);
  char shown[24];
  std::snprintf(shown, sizeof shown, "0x%016llx", static_cast<unsigned long long>(d.value()));
  EXPECT_EQ(d.value(), GetParam().digest) << "digest at " << rate << " Hz: " << shown;
}

INSTANTIATE_TEST_SUITE_P(DeviceRates, TrayChannelDigest,
                         ::testing::Values(RateDigest{8000, 0x839ed71965e801eaull}, RateDigest{16000, 0x4a15c11eecda9ec6ull},
                                           RateDigest{48000, 0xda8d33e8088ba6ddull}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

}  // namespace
