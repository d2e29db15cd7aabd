// The tray program's chain over the minute of mixed input, at 8, 16 and 48 kHz: the microphone
// channel alone (suppression, segmentation, substitution tests at level 2), and the whole chain
// (both channels with their echo pairs, voice A's profile on the microphone; see
// testsupport/engine_chain/tray_chain.h). Each iteration is one 4 ms frame (of both channels in
// the whole chain); the counter "per10ms" gives the time per 10 ms of audio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/bench/frame_feed.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"
#include "testsupport/engine_chain/tray_chain.h"
#include "testsupport/mixed_input.h"
#include "testsupport/signals.h"

namespace {

// A frame is 4 ms: 0.4 units of 10 ms.
benchmark::Counter perTenMs(benchmark::State& state) {
  return benchmark::Counter(static_cast<double>(state.iterations()) * 0.4,
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void trayChain(benchmark::State& state) {
  const auto rate = static_cast<int32_t>(state.range(0));
  PackageParams package{5, nullptr};
  ChannelParams p = settings::trayMicrophone(rate, 2);
  if (packageInit(&package) != ENGINE_OK || channelInit(0, &p) != ENGINE_OK) {
    state.SkipWithError("channel initialisation failed");
    return;
  }
  FrameFeed feed(signals::toDeviceBytes(signals::mixedInput(rate), true), rate);
  for (auto _ : state) {
    feed.processNext();
    benchmark::DoNotOptimize(feed.output());
  }
  state.counters["per10ms"] = perTenMs(state);
  channelTerminate(0);
}

void wholeTrayChain(benchmark::State& state) {
  PackageParams package{5, nullptr};
  if (packageInit(&package) != ENGINE_OK) {
    state.SkipWithError("package initialisation failed");
    return;
  }
  if (tray_chain::voiceAProfile().empty()) {
    state.SkipWithError("no profile: build the sample voices (target oru_sample_voices)");
    return;
  }
  tray_chain::TrayChain chain;
  if (!chain.open(static_cast<int32_t>(state.range(0)), &tray_chain::voiceAProfile())) {
    state.SkipWithError("channel initialisation failed");
    return;
  }
  for (auto _ : state) {
    chain.step();
    benchmark::DoNotOptimize(chain.microphone().out);
  }
  state.counters["per10ms"] = perTenMs(state);
  chain.close();
}

}  // namespace

BENCHMARK(trayChain)->Arg(8000)->Arg(16000)->Arg(48000)->Unit(benchmark::kMicrosecond);
BENCHMARK(wholeTrayChain)->Arg(8000)->Arg(16000)->Arg(48000)->Unit(benchmark::kMicrosecond);
