// The tray program's microphone channel (suppression, segmentation, substitution tests at level
// 2) over the minute of mixed input, at 8, 16 and 48 kHz. Each iteration is one 4 ms frame; the
// counter "per10ms" gives the time per 10 ms of audio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/bench/frame_feed.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"
#include "testsupport/mixed_input.h"
#include "testsupport/signals.h"

namespace {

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
  // A frame is 4 ms: 0.4 units of 10 ms.
  state.counters["per10ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.4,
                                                 benchmark::Counter::kIsRate |
                                                     benchmark::Counter::kInvert);
  channelTerminate(0);
}

}  // namespace

BENCHMARK(trayChain)->Arg(8000)->Arg(16000)->Arg(48000)->Unit(benchmark::kMicrosecond);
