// Whole-pair scenes for the echo tests: a far end heard through a room (a bulk delay, then a
// Gaussian tail decaying by 60 dB), the pair of channel 0 run over whole signals, and the
// measures taken per 100 ms block of what came out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "testsupport/signals.h"

namespace echo_test {

// A room of `tailSamples` Gaussian taps decaying by 60 dB over them, after `delaySamples` of
// nothing; its energy makes the echo of a white far end 6 dB below it.
struct Room {
  int32_t delaySamples = 0;
  std::vector<double> taps;
};

inline Room gaussianRoom(uint32_t seed, int32_t delaySamples, int32_t tailSamples) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  Room room{delaySamples, std::vector<double>(static_cast<size_t>(tailSamples))};
  double energy = 0.0;
  for (size_t k = 0; k < room.taps.size(); ++k) {
    room.taps[k] = gauss(random) * std::pow(10.0, -3.0 * static_cast<double>(k) / tailSamples);
    energy += room.taps[k] * room.taps[k];
  }
  for (double& h : room.taps) h *= 0.5 / std::sqrt(energy);
  return room;
}

// far through `room` into echo[from, to).
inline void addRoomEcho(const signals::Samples& far, const Room& room, int32_t from, int32_t to,
                        signals::Samples& echo) {
  const int32_t taps = static_cast<int32_t>(room.taps.size());
  for (int32_t t = from; t < to; ++t) {
    double sum = 0.0;
    for (int32_t k = 0; k < taps && t - room.delaySamples - k >= 0; ++k) {
      sum += room.taps[static_cast<size_t>(k)] * far[static_cast<size_t>(t - room.delaySamples - k)];
    }
    echo[static_cast<size_t>(t)] = static_cast<int16_t>(std::clamp(sum, -32767.0, 32767.0));
  }
}

// Runs far and mic through channel 0's pair, one cycle a frame; the output, whose sample i
// belongs to input sample i (the output delay filled first), a few cycles shorter.
inline signals::Samples runPair(int32_t rate, const signals::Samples& far, const signals::Samples& mic) {
  const int32_t frame = rate / 250;  // one cycle
  signals::Samples out;
  std::vector<uint8_t> bytes(4096);
  for (size_t from = 0; from + static_cast<size_t>(frame) <= far.size(); from += static_cast<size_t>(frame)) {
    const signals::Samples farFrame(far.begin() + from, far.begin() + from + frame);
    const signals::Samples micFrame(mic.begin() + from, mic.begin() + from + frame);
    const std::vector<uint8_t> farBytes = signals::toDeviceBytes(farFrame, true);
    const std::vector<uint8_t> micBytes = signals::toDeviceBytes(micFrame, true);
    uint32_t outBytes = 0;
    uint32_t level = 0;
    EXPECT_FALSE(spkAecProcess(0, farBytes.data(), static_cast<uint32_t>(2 * frame)));
    EXPECT_FALSE(micAecProcess(0, micBytes.data(), static_cast<uint32_t>(2 * frame), bytes.data(),
                               &outBytes, &level));
    for (uint32_t i = 0; i + 1 < outBytes; i += 2) {
      out.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
  }
  return out;
}

inline double dot(const signals::Samples& x, const signals::Samples& y, int32_t from, int32_t to) {
  double sum = 0.0;
  for (int32_t i = from; i < to; ++i) sum += static_cast<double>(x[static_cast<size_t>(i)]) * y[static_cast<size_t>(i)];
  return sum;
}

inline double decibels(double ratio) { return 10.0 * std::log10(std::max(ratio, 1e-12)); }

inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One 100 ms block of output fitted as a × near + b × echo (least squares): how far the echo
// was removed (1 / b², or the echo against the whole output when the block has no near end) and
// how much of the near end was kept (a²), in dB.
struct BlockFit {
  double echoRemovedDb;
  double nearKeptDb;
};

inline BlockFit fitBlock(const signals::Samples& out, const signals::Samples& echo,
                         const signals::Samples& near, int32_t from, int32_t to) {
  const double ee = dot(echo, echo, from, to);
  const double nn = dot(near, near, from, to);
  const double oe = dot(out, echo, from, to);
  if (nn < 1.0) return {decibels(ee / std::max(dot(out, out, from, to), 1.0)), 0.0};
  const double ne = dot(near, echo, from, to);
  const double on = dot(out, near, from, to);
  const double det = nn * ee - ne * ne;
  const double a = (on * ee - oe * ne) / det;
  const double b = (oe * nn - on * ne) / det;
  return {-decibels(b * b), decibels(a * a)};
}

}  // namespace echo_test
