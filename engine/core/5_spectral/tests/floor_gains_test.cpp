// The floor gains' lanes against the one-bin-at-a-time loop, bit for bit: gains, floors, run
// counts and run peaks, over spectra and floors holding signed zeros, subnormals, infinities and
// NaN, bin counts that leave every remainder after the lanes' four, every run setting, and run
// counts on both sides of each reset count.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/5_spectral/noise_estimate.h"
#include "engine/core/5_spectral/tests/same_bits.h"

namespace {

const float kSpecials[] = {0.0f, -0.0f, 1e-40f, -1e-40f, 1.0f, 0.5f, INFINITY, -INFINITY, NAN};

}  // namespace

TEST(FloorGainsTest, LanesMatchThePlainLoopBitForBit) {
  std::mt19937 random(36);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int32_t> pick(0, 15);
  // Mostly ordinary values of the given size, sometimes a special one.
  auto draw = [&](float size) {
    const int32_t p = pick(random);
    return p < 9 ? kSpecials[p] : unit(random) * size;
  };
  struct Case {
    float alpha;
    bool restartRuns;
    bool echoMode;
    int32_t resetCount;
  };
  const Case cases[] = {{0.0f, false, false, 5},  {64.0f, false, false, 0},
                        {128.0f, true, false, 5}, {96.0f, false, true, 15},
                        {128.0f, true, true, 10}, {32.0f, false, false, 10}};
  for (int32_t n : {4, 6, 8, 10, 12, 14, 18, 130, 512, 2048}) {
    for (const Case& tc : cases) {
      for (float size : {2.0f, 1e3f, 1e30f}) {
        SCOPED_TRACE(testing::Message() << n << " elements, alpha " << tc.alpha << ", restart "
                                        << tc.restartRuns << ", echo " << tc.echoMode << ", reset "
                                        << tc.resetCount << ", size " << size);
        std::vector<float> spectrum(static_cast<size_t>(n));
        for (float& x : spectrum) x = draw(size);
        auto plain = std::make_unique<NoiseEstimate>();
        for (int32_t k = 0; k < NoiseEstimate::kBins; ++k) {
          plain->afNoiseFloor[k] = draw(size);
          plain->aiBelowFloorCount[k] = pick(random) + pick(random) / 8;  // 0 .. 16
          plain->afBelowFloorPeak[k] = draw(size);
        }
        for (float& g : plain->afGain) g = draw(1.0f);
        auto lanes = std::make_unique<NoiseEstimate>(*plain);
        const FloorGainRun run{tc.alpha, tc.restartRuns, tc.echoMode, tc.resetCount};
        std::vector<float> expected(NoiseEstimate::kBins, 7.0f);
        std::vector<float> gains(NoiseEstimate::kBins, 7.0f);
        plainFloorGains(*plain, spectrum.data(), 1, n / 2, run, expected.data());
        floorGains(*lanes, spectrum.data(), n, run, gains.data());
        const size_t bins = NoiseEstimate::kBins;
        ASSERT_TRUE(sameBits(gains.data(), expected.data(), bins));
        ASSERT_TRUE(sameBits(lanes->afNoiseFloor, plain->afNoiseFloor, bins));
        ASSERT_TRUE(sameBits(lanes->afBelowFloorPeak, plain->afBelowFloorPeak, bins));
        ASSERT_EQ(std::vector<int32_t>(lanes->aiBelowFloorCount, lanes->aiBelowFloorCount + bins),
                  std::vector<int32_t>(plain->aiBelowFloorCount, plain->aiBelowFloorCount + bins));
      }
    }
  }
}
