// One frame through a main channel with the spectral noise suppression on, next to the same
// channel with it off, at 8, 16 and 48 kHz. The input is fixed-seed noise with a tone in every
// other half second, so the suppression learns and works as in a call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/engine.h"

namespace {

ChannelParams channel(int32_t rate, bool suppression) {
  ChannelParams p{};
  p.sBitsPerSample = 16;
  p.iSampleRate = rate;
  p.sFrameCycles = 1;
  p.bNoiseSuppression = suppression ? 1 : 0;
  p.sSilenceStartPercent = 100;
  p.sSilenceFloorPercent = 100;
  p.sMinGainPercent = 100;
  p.sOutputDelay = 6;
  p.sLevel = 12;
  p.bNoSegmentation = 1;
  return p;
}

std::vector<uint8_t> input(int32_t rate, int32_t seconds) {
  const int32_t n = rate * seconds;
  std::vector<uint8_t> bytes(static_cast<size_t>(n) * 2);
  uint32_t seed = 4242;
  const int32_t period = rate / 1000;
  for (int32_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    int32_t v = static_cast<int32_t>((seed >> 16) & 0xFFF) - 2048;
    if ((i / (rate / 2)) % 2 == 1) v += (i % period) < period / 2 ? 6000 : -6000;
    bytes[2 * static_cast<size_t>(i)] = static_cast<uint8_t>(v & 0xFF);
    bytes[2 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  return bytes;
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
  const std::vector<uint8_t> in = input(rate, 3);
  const size_t frameBytes = static_cast<size_t>(rate / 8000) * 32 * 2;
  std::vector<uint8_t> out(4096);
  uint32_t outBytes = 0, speech = 0, high = 0, dtmf = 0, noise = 0, amplitude = 0, gain = 0;
  // A second of warm-up, so that the noise is learnt before the timing starts.
  size_t at = 0;
  for (; at + frameBytes <= in.size() / 3; at += frameBytes) {
    channelProcess(0, in.data() + at, static_cast<uint32_t>(frameBytes), out.data(), &outBytes,
                   &speech, &high, &dtmf, &noise, &amplitude, &gain);
  }
  for (auto _ : state) {
    channelProcess(0, in.data() + at, static_cast<uint32_t>(frameBytes), out.data(), &outBytes,
                   &speech, &high, &dtmf, &noise, &amplitude, &gain);
    benchmark::DoNotOptimize(out.data());
    at += frameBytes;
    if (at + frameBytes > in.size()) at = 0;
  }
  state.SetLabel(suppression ? "suppression on" : "suppression off");
  channelTerminate(0);
}

}  // namespace

BENCHMARK(frameCost)
    ->ArgNames({"rate", "suppression"})
    ->ArgsProduct({{8000, 16000, 48000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
