// Building a speaker profile: three minutes of voice A at 48,000 Hz through a registration
// channel, then the finish and the copy of the profile.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "testsupport/channel_settings.h"
#include "testsupport/sample_voice.h"

namespace {

// Each iteration builds a complete profile on a fresh channel: init, every whole frame, finish,
// copy, then terminate.
void profileFromThreeMinutes(benchmark::State& state) {
  std::vector<int16_t> samples;
  int32_t rate = 0;
  PackageParams package{5, nullptr};
  // The benchmark is skipped if the voice file cannot be read or the package fails to initialise.
  if (!readWavSamples(sampleVoicePath('a'), samples, rate) || packageInit(&package) != ENGINE_OK) {
    state.SkipWithError("voice A or the package is missing");
    return;
  }
  // There are 32 samples per 8 kHz of rate, so 192 samples (384 bytes) at 48000 Hz.
  const size_t frame = static_cast<size_t>(rate) * 32 / 8000;
  std::vector<uint8_t> out(4096);
  std::vector<uint8_t> profile;
  for (auto _ : state) {
    ChannelParams p = settings::registration(rate);
    if (channelInit(0, &p) != ENGINE_OK) {
      state.SkipWithError("channel initialisation failed");
      return;
    }
    uint32_t n, speech, confident, dtmf, level, amplitude, gain;
    // Trailing samples shorter than one frame are not fed.
    for (size_t at = 0; at + frame <= samples.size(); at += frame) {
      channelProcess(0, reinterpret_cast<const uint8_t*>(&samples[at]),
                     static_cast<uint32_t>(frame * 2), out.data(), &n, &speech, &confident, &dtmf,
                     &level, &amplitude, &gain);
    }
    uint32_t size = 0;
    // The profile is copied only when the finish succeeds; otherwise it keeps its earlier size,
    // which is empty on the first run.
    if (registrationFinish(0, &size) == ENGINE_OK) {
      profile.resize(size);
      registrationCopyProfile(0, profile.data());
    }
    channelTerminate(0);
    benchmark::DoNotOptimize(profile.data());
  }
  // This reports the size of the last profile built.
  state.counters["profile_bytes"] = static_cast<double>(profile.size());
}

}  // namespace

// A single iteration, since each one processes the whole recording.
BENCHMARK(profileFromThreeMinutes)->Unit(benchmark::kMillisecond)->Iterations(1);
