// One frame through a main channel with the spectral noise suppression on, next to the same
// channel with it off, at 8, 16 and 48 kHz. The input is fixed-seed noise with a tone in every
// other half second, so the suppression learns and works as in a call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/bench/frame_feed.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"

namespace {

ChannelParams channel(int32_t rate, bool suppression) { return settings::suppressionOnly(rate, suppression); }

std::vector<uint8_t> input(int32_t rate, int32_t seconds) {
  uint32_t seed = 4242;
  const int32_t period = rate / 1000;
  return sixteenBitBytes(rate * seconds, [&](int32_t i) {
    seed = seed * 1103515245u + 12345u;
    int32_t v = static_cast<int32_t>((seed >> 16) & 0xFFF) - 2048;
    if ((i / (rate / 2)) % 2 == 1) v += (i % period) < period / 2 ? 6000 : -6000;
    return v;
  });
}

void frameCost(benchmark::State& state) {
  const auto rate = static_cast<int32_t>(state.range(0));
  const bool suppression = state.range(1) != 0;
  PackageParams package{5, nullptr};
  ChannelParams p = channel(rate, suppression);
  if (packageInit(&package) != ENGINE_OK || channelInit(0, &p) != ENGINE_OK) {
    state.SkipWithError("channel initialisation failed");
    return;
  }
  FrameFeed feed(input(rate, 3), rate);
  // A second of warm-up, so that the noise is learnt before the timing starts.
  for (size_t i = 0; i < feed.frameCount() / 3; ++i) feed.processNext();
  for (auto _ : state) {
    feed.processNext();
    benchmark::DoNotOptimize(feed.output());
  }
  state.SetLabel(suppression ? "suppression on" : "suppression off");
  channelTerminate(0);
}

}  // namespace

BENCHMARK(frameCost)
    ->ArgNames({"rate", "suppression"})
    ->ArgsProduct({{8000, 16000, 48000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
