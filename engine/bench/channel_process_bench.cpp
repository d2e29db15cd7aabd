// One frame through a main channel with the tray program's microphone settings, at the device
// rates in use. The input loops over three seconds of a voiced tone with noise.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/engine.h"

namespace {

ChannelParams trayMicrophone(int32_t rate) {
  ChannelParams p{};
  p.iSbtLevel = 2;
  p.sBitsPerSample = 16;
  p.iSampleRate = rate;
  p.sFrameCycles = 1;
  p.bNoiseSuppression = 1;
  p.sSilenceStartPercent = 40;
  p.sSilenceStepPercent = 5;
  p.sSilenceFloorPercent = 100;
  p.sHoldDecayPercent = 10;
  p.sHoldRate = 1;
  p.sMinGainPercent = 100;
  p.sOutputDelay = 6;
  p.sAggressiveness = 2;
  p.sLevel = 11;
  p.sComfortNoisePercent = 100;
  return p;
}

// A 125 Hz pulse-like tone (a few harmonics) switched on and off every half second, over a
// fixed-seed noise floor, as 16-bit little-endian bytes.
std::vector<uint8_t> input(int32_t rate, int32_t seconds) {
  const int32_t n = rate * seconds;
  std::vector<uint8_t> bytes(static_cast<size_t>(n) * 2);
  uint32_t seed = 12345;
  const int32_t period = rate / 125;
  for (int32_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    int32_t v = static_cast<int32_t>((seed >> 16) & 0x3FF) - 512;
    const bool voiced = (i / (rate / 2)) % 2 == 1;
    if (voiced) {
      const int32_t phase = i % period;
      v += phase < period / 8 ? 9000 : (phase < period / 4 ? -6000 : -500);
    }
    bytes[2 * static_cast<size_t>(i)] = static_cast<uint8_t>(v & 0xFF);
    bytes[2 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  return bytes;
}

void channelProcessFrame(benchmark::State& state) {
  const auto rate = static_cast<int32_t>(state.range(0));
  PackageParams package{5, nullptr};
  ChannelParams p = trayMicrophone(rate);
  if (packageInit(&package) != ENGINE_OK || channelInit(0, &p) != ENGINE_OK) {
    state.SkipWithError("channel initialisation failed");
    return;
  }
  const std::vector<uint8_t> in = input(rate, 3);
  const size_t frameBytes = static_cast<size_t>(rate / 8000) * 32 * 2;
  std::vector<uint8_t> out(4096);
  size_t at = 0;
  uint32_t outBytes = 0, speech = 0, high = 0, dtmf = 0, noise = 0, amplitude = 0, gain = 0;
  for (auto _ : state) {
    channelProcess(0, in.data() + at, static_cast<uint32_t>(frameBytes), out.data(), &outBytes,
                   &speech, &high, &dtmf, &noise, &amplitude, &gain);
    benchmark::DoNotOptimize(out.data());
    at += frameBytes;
    if (at + frameBytes > in.size()) at = 0;
  }
  channelTerminate(0);
}

}  // namespace

BENCHMARK(channelProcessFrame)->Arg(8000)->Arg(16000)->Arg(48000)->Unit(benchmark::kMicrosecond);
