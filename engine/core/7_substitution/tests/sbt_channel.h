// Drives main channel 0 with substitution tests through the public frame call, for the tests of
// the substitution tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/7_substitution/sbt_tester.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"
#include "testsupport/signals.h"

namespace sbt {

inline ChannelParams params(int32_t level, int16_t frameCycles = 1, bool suppression = true) {
  ChannelParams p = settings::trayMicrophone(8000, level);
  p.sFrameCycles = frameCycles;
  p.bNoiseSuppression = suppression ? 1 : 0;
  return p;
}

inline ChannelContext& open(ChannelParams p) {
  PackageParams package{5, nullptr};
  EXPECT_EQ(packageInit(&package), ENGINE_OK);
  EXPECT_EQ(channelInit(0, &p), ENGINE_OK);
  return mainChannels[0];
}

// One frame of samples from `at` through channel 0; the output bytes.
inline std::vector<uint8_t> frame(const ChannelContext& c, const signals::Samples& s, size_t at) {
  const size_t count = static_cast<size_t>(c.iFrameSamples);
  const signals::Samples part(s.begin() + static_cast<std::ptrdiff_t>(at),
                              s.begin() + static_cast<std::ptrdiff_t>(at + count));
  const std::vector<uint8_t> in = signals::toDeviceBytes(part, true);
  std::vector<uint8_t> out(4096);
  uint32_t outBytes = 0;
  uint32_t status[6] = {};
  EXPECT_FALSE(channelProcess(0, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                              &outBytes, &status[0], &status[1], &status[2], &status[3],
                              &status[4], &status[5]));
  out.resize(outBytes);
  return out;
}

// Quiet noise, then a loud voiced tone from riseMs on (a sharp onset), quiet again after it.
inline signals::Samples onsetInput(int32_t riseMs, int32_t loudMs, int32_t totalMs) {
  const int32_t total = 8 * totalMs;
  signals::Samples s = signals::noise(7, 300, total);
  const signals::Samples voiced = signals::pulses(64, 8, 12000, -3000, 8 * loudMs);
  for (size_t i = 0; i < voiced.size(); ++i) {
    const size_t at = static_cast<size_t>(8 * riseMs) + i;
    if (at < s.size()) s[at] = static_cast<int16_t>(s[at] / 4 + voiced[i]);
  }
  return s;
}

// Speech-like input: half-second voiced bursts with moving pitch over a noise floor.
inline signals::Samples speechLike(int32_t totalMs) {
  signals::Samples s = signals::noise(11, 400, 8 * totalMs);
  for (size_t i = 0; i < s.size(); ++i) {
    if ((i / 4000) % 2 == 0) continue;
    const int32_t period = 56 + static_cast<int32_t>((i / 800) % 5) * 4;
    const int32_t phase = static_cast<int32_t>(i % static_cast<size_t>(period));
    const int32_t v = phase < period / 8 ? 9000 : (phase < period / 4 ? -6000 : -500);
    s[i] = static_cast<int16_t>(s[i] + v);
  }
  return s;
}

}  // namespace sbt
