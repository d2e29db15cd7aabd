// Shared by the engine tests that drive main channel 0 through the public entry points.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/engine.h"

// The package is initialised before each test and channel 0 is terminated after it.
class MainChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
  }
  void TearDown() override { channelTerminate(0); }
};

// Level of samples from..to-1 in dB (root mean square).
inline double levelDb(const std::vector<double>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += x[i] * x[i];
  return 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-12);
}
