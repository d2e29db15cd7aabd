// One frame through main channel 0 at 8 kHz with substitution levels 0, 1, 2 and 10 over a
// speech-like input (voiced bursts with a moving pitch over noise), so that the test runs' cost
// shows against level 0.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/bench/frame_feed.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"

namespace {

ChannelParams microphone(int32_t level) { return settings::trayMicrophone(8000, level); }

std::vector<uint8_t> speechLike(int32_t seconds) {
  uint32_t seed = 4711;
  return sixteenBitBytes(8000 * seconds, [&](int32_t i) {
    seed = seed * 1103515245u + 12345u;
    int32_t v = static_cast<int32_t>((seed >> 16) & 0x3FF) - 512;
    if ((i / 3000) % 3 != 0) {
      const int32_t period = 56 + ((i / 800) % 5) * 4;
      const int32_t phase = i % period;
      v += phase < period / 8 ? 9000 : (phase < period / 4 ? -6000 : -500);
    }
    return v;
  });
}

void substitutionLevel(benchmark::State& state) {
  PackageParams package{5, nullptr};
  ChannelParams p = microphone(static_cast<int32_t>(state.range(0)));
  if (packageInit(&package) != ENGINE_OK || channelInit(0, &p) != ENGINE_OK) {
    state.SkipWithError("channel initialisation failed");
    return;
  }
  FrameFeed feed(speechLike(3), 8000);
  for (auto _ : state) {
    feed.processNext();
    benchmark::DoNotOptimize(feed.output());
  }
  channelTerminate(0);
}

}  // namespace

BENCHMARK(substitutionLevel)->Arg(0)->Arg(1)->Arg(2)->Arg(10)->Unit(benchmark::kMicrosecond);
