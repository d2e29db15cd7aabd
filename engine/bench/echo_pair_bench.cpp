// One frame (one cycle) through the echo-canceller pair in the tray program's mode: the far end
// into the reference side, the microphone (the far end's echo over a noise floor) through the
// microphone side. The input loops over four seconds of far-end talk spurts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/bench/frame_feed.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"

namespace {

using settings::trayEcho;

void echoPairFrame(benchmark::State& state) {
  const auto rate = static_cast<int32_t>(state.range(0));
  const int32_t frame = rate / 250;  // one cycle of device samples
  const int32_t count = rate * 4;
  const int32_t delay = rate / 50;  // 20 ms

  // Noise in spurts of 600 ms every 800 ms, and its echo at a quarter of its level.
  std::vector<int32_t> far(static_cast<size_t>(count));
  uint32_t seed = 777;
  for (int32_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int32_t v = static_cast<int32_t>((seed >> 16) & 0x3FFF) - 0x2000;
    far[static_cast<size_t>(i)] = (i % (rate * 4 / 5)) < rate * 3 / 5 ? v : 0;
  }
  const std::vector<uint8_t> farBytes = sixteenBitBytes(count, [&](int32_t i) { return far[i]; });
  const std::vector<uint8_t> micBytes = sixteenBitBytes(count, [&](int32_t i) {
    return (i >= delay ? far[i - delay] / 4 : 0) + ((i * 7919) % 64) - 32;
  });

  PackageParams package{5, nullptr};
  ChannelParams p = trayEcho(rate);
  if (packageInit(&package) != ENGINE_OK || aecChannelInit(0, &p) != ENGINE_OK) {
    state.SkipWithError("echo pair initialisation failed");
    return;
  }
  std::vector<uint8_t> out(4096);
  const size_t frameBytes = static_cast<size_t>(frame) * 2;
  size_t at = 0;
  for (auto _ : state) {
    uint32_t outBytes = 0;
    uint32_t level = 0;
    spkAecProcess(0, farBytes.data() + at, static_cast<uint32_t>(frameBytes));
    micAecProcess(0, micBytes.data() + at, static_cast<uint32_t>(frameBytes), out.data(), &outBytes,
                  &level);
    benchmark::DoNotOptimize(out.data());
    at += frameBytes;
    if (at + frameBytes > farBytes.size()) at = 0;
  }
  aecChannelTerminate(0);
}

}  // namespace

BENCHMARK(echoPairFrame)->Arg(8000)->Arg(16000)->Unit(benchmark::kMicrosecond);
