// One frame through a main channel with the tray program's microphone settings, at the device
// rates in use. The input loops over three seconds of a voiced tone with noise.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/bench/frame_feed.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"

namespace {

ChannelParams trayMicrophone(int32_t rate) {
  ChannelParams p = settings::trayMicrophone(rate, 2);
  p.sComfortNoisePercent = 100;
  return p;
}

// A 125 Hz pulse-like tone (a few harmonics) switched on and off every half second, over a
// fixed-seed noise floor.
std::vector<uint8_t> input(int32_t rate, int32_t seconds) {
  uint32_t seed = 12345;
  const int32_t period = rate / 125;
  return sixteenBitBytes(rate * seconds, [&](int32_t i) {
    seed = seed * 1103515245u + 12345u;
    int32_t v = static_cast<int32_t>((seed >> 16) & 0x3FF) - 512;
    if ((i / (rate / 2)) % 2 == 1) {
      const int32_t phase = i % period;
      v += phase < period / 8 ? 9000 : (phase < period / 4 ? -6000 : -500);
    }
    return v;
  });
}

void channelProcessFrame(benchmark::State& state) {
  const auto rate = static_cast<int32_t>(state.range(0));
  PackageParams package{5, nullptr};
  ChannelParams p = trayMicrophone(rate);
  if (packageInit(&package) != ENGINE_OK || channelInit(0, &p) != ENGINE_OK) {
    state.SkipWithError("channel initialisation failed");
    return;
  }
  FrameFeed feed(input(rate, 3), rate);
  for (auto _ : state) {
    feed.processNext();
    benchmark::DoNotOptimize(feed.output());
  }
  channelTerminate(0);
}

}  // namespace

BENCHMARK(channelProcessFrame)->Arg(8000)->Arg(16000)->Arg(48000)->Unit(benchmark::kMicrosecond);
