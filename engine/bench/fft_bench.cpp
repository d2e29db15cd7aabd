// The two real transforms at the sizes the engine uses, forward and inverse.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/core/5_spectral/spectral_analyser.h"

namespace {

std::vector<float> signal(int32_t n) {
  std::vector<float> x(n);
  // This is a fixed pattern with values from -1000 to 999, so every run transforms the same data.
  for (int32_t i = 0; i < n; ++i) x[i] = static_cast<float>((i * 7919) % 2000 - 1000);
  return x;
}

void realFft(benchmark::State& state, int32_t sign) {
  const auto n = static_cast<int32_t>(state.range(0));
  // The twiddle table fills n/4 floats and the cos table the next n/4. At n = 2048 that is 512 +
  // 512 = 1024, exactly the size of tables, which is why these runs stop at 2048.
  int32_t work[35] = {};
  float tables[1024] = {};
  SpectralAnalyser::makeTwiddleTable(n / 4, work, tables);
  SpectralAnalyser::makeCosTable(n / 4, work, tables + n / 4);
  const std::vector<float> input = signal(n);
  std::vector<float> data(n);
  for (auto _ : state) {
    // A fresh copy each time (a small part of the cost) keeps the values from growing.
    std::copy(input.begin(), input.end(), data.begin());
    SpectralAnalyser::realFft(n, sign, data.data(), work, tables);
    benchmark::DoNotOptimize(data.data());
  }
}

// The padded transforms take no tables. A non-negative sign runs the forward one and a negative
// sign the inverse.
void paddedFft(benchmark::State& state, int32_t sign) {
  const auto n = static_cast<int32_t>(state.range(0));
  const std::vector<float> input = signal(n);
  std::vector<float> data(n);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), data.begin());
    if (sign >= 0) {
      SpectralAnalyser::paddedRealFft(n, data.data());
    } else {
      SpectralAnalyser::paddedInverseRealFft(n, data.data());
    }
    benchmark::DoNotOptimize(data.data());
  }
}

void BM_RealFftForward(benchmark::State& state) { realFft(state, +1); }
void BM_RealFftInverse(benchmark::State& state) { realFft(state, -1); }
void BM_PaddedRealFftForward(benchmark::State& state) { paddedFft(state, +1); }
void BM_PaddedRealFftInverse(benchmark::State& state) { paddedFft(state, -1); }

}  // namespace

// RangeMultiplier(2) runs the powers of two from 4 up to the top of the range.
BENCHMARK(BM_RealFftForward)->RangeMultiplier(2)->Range(4, 2048);
BENCHMARK(BM_RealFftInverse)->RangeMultiplier(2)->Range(4, 2048);
BENCHMARK(BM_PaddedRealFftForward)->RangeMultiplier(2)->Range(4, 4096);
BENCHMARK(BM_PaddedRealFftInverse)->RangeMultiplier(2)->Range(4, 4096);
