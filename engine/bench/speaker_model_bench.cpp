// One frame through the tray's microphone channel at 48 kHz with a speaker profile loaded, next
// to the same channel without one. The profile is registered once from the build's sample voice
// A; the input is the held-out speech of voices A and B mixed, so the model decides and masks as
// in a call with a second talker.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/bench/frame_feed.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"
#include "testsupport/engine_chain/tray_chain.h"
#include "testsupport/sample_voice.h"

namespace {

constexpr int32_t kRate = 48000;

std::vector<int16_t> voice(const std::string& path) {
  std::vector<int16_t> samples;
  int32_t rate = 0;
  if (!readWavSamples(path, samples, rate) || rate != kRate) samples.clear();
  return samples;
}

// Voice A's profile, registered on first use; empty when the recording or the registration fails.
const std::vector<uint8_t>& profileA() {
  static const std::vector<uint8_t> profile = [] {
    const std::vector<int16_t> a = voice(sampleVoicePath('a'));
    return a.empty() ? std::vector<uint8_t>{} : tray_chain::registerVoice(a, kRate);
  }();
  return profile;
}

std::vector<uint8_t> mixture() {
  const std::vector<int16_t> a = voice(heldOutVoicePath('a'));
  const std::vector<int16_t> b = voice(heldOutVoicePath('b'));
  const size_t n = std::min(a.size(), b.size());
  return sixteenBitBytes(static_cast<int32_t>(n), [&](int32_t i) {
    return (a[static_cast<size_t>(i)] + b[static_cast<size_t>(i)]) / 2;
  });
}

void speakerModelFrameCost(benchmark::State& state) {
  const bool withProfile = state.range(0) != 0;
  PackageParams package{5, nullptr};
  if (packageInit(&package) != ENGINE_OK) {
    state.SkipWithError("package initialisation failed");
    return;
  }
  ChannelParams p = settings::trayMicrophone(kRate, 2);
  if (withProfile) {
    if (profileA().empty()) {
      state.SkipWithError("no profile: build the sample voices (target oru_sample_voices)");
      return;
    }
    p.pProfile = reinterpret_cast<const SpeakerProfile*>(profileA().data());
  }
  std::vector<uint8_t> input = mixture();
  if (input.empty() || channelInit(0, &p) != ENGINE_OK) {
    state.SkipWithError("no input or channel initialisation failed");
    return;
  }
  FrameFeed feed(std::move(input), kRate);
  // Two seconds of warm-up: the noise is learnt and the model has looked up its first windows.
  for (size_t i = 0; i < 500; ++i) feed.processNext();
  for (auto _ : state) {
    feed.processNext();
    benchmark::DoNotOptimize(feed.output());
  }
  state.SetLabel(withProfile ? "with profile" : "without profile");
  channelTerminate(0);
}

}  // namespace

BENCHMARK(speakerModelFrameCost)->ArgNames({"profile"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
