// The engine's own pow against the C library's on the echo post-filter's inputs: a frame of bin
// gains in (0, 1] raised to one exponent per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/core/exact_math.h"

namespace {

// 257 bins times 64 frames gives 16,448 powers per iteration, the count reported by
// SetItemsProcessed.
constexpr int32_t kBins = 257;
constexpr int32_t kFrames = 64;

struct Frames {
  std::vector<float> gains;
  std::vector<float> exponents;
  Frames() : gains(kBins * kFrames), exponents(kFrames) {
    uint32_t seed = 12345;
    for (float& g : gains) {
      seed = seed * 1664525u + 1013904223u;
      // The top 24 bits of the generator divided by 2^24 fall in [0, 1), and adding 1e-7 keeps
      // every gain above zero.
      g = static_cast<float>(seed >> 8) / 16777216.0f + 1.0e-7f;
    }
    // f % 20 cycles from 0 to 19, so the exponents run from 0.6 (f = 0) to 0.6 + 0.37 × 19 = 7.63
    // (f = 19), then start again at f = 20.
    for (int32_t f = 0; f < kFrames; ++f) exponents[f] = 0.6f + 0.37f * static_cast<float>(f % 20);
  }
};

template <typename Pow>
void powerFrames(benchmark::State& state, Pow power) {
  // The frames are built once, before timing, so only the powers are measured.
  const Frames frames;
  for (auto _ : state) {
    float sum = 0.0f;
    for (int32_t f = 0; f < kFrames; ++f) {
      const float y = frames.exponents[f];
      const float* x = &frames.gains[f * kBins];
      // Summing every result keeps the calls from being optimised away.
      for (int32_t k = 0; k < kBins; ++k) sum += power(x[k], y);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBins * kFrames);
}

void BM_PostFilterPowExact(benchmark::State& state) {
  powerFrames(state, [](float x, float y) { return exactPow(x, y); });
}
void BM_PostFilterPowLibrary(benchmark::State& state) {
  powerFrames(state, [](float x, float y) { return std::pow(x, y); });
}

}  // namespace

BENCHMARK(BM_PostFilterPowExact);
BENCHMARK(BM_PostFilterPowLibrary);
