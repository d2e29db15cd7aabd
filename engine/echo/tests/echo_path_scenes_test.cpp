// The tray program's echo settings (mode 8, window 0 to 400 ms) on scenes a call goes through:
// synthetic far-end speech through Gaussian rooms decaying by 60 dB in 120 to 150 ms, 6 dB below
// the far end. The echo path moves (a new delay, or a new room at the same delay) after the
// canceller has settled, or a near-end talker or near-end noise joins; from 2 s after the change
// the echo stays removed and, in double talk, the near end stays.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/echo/tests/echo_pair_fixture.h"
#include "engine/echo/tests/echo_scene.h"
#include "testsupport/synthetic_speech.h"

namespace {

using echo_test::EchoPairTest;
using echo_test::trayEcho;

enum class Near { kNone, kTalker, kNoise };

struct Scene {
  const char* name;
  int32_t rate;
  int32_t delayBeforeMs;
  int32_t delayAfterMs;
  uint32_t roomAfter;  // seed of the room after the change; the room before is seed 1
  Near near;
};

constexpr int32_t kChangeSeconds = 5;  // the canceller has settled by then
constexpr int32_t kMeasureFromSeconds = kChangeSeconds + 2;
constexpr int32_t kSeconds = kMeasureFromSeconds + 3;

struct Figures {
  double echoRemovedDb;  // median over 100 ms blocks from 2 s after the change
  double nearKeptDb;     // median over the blocks with near speech louder than the echo
};

Figures play(const Scene& scene) {
  const int32_t rate = scene.rate;
  const int32_t count = kSeconds * rate;
  const int32_t change = kChangeSeconds * rate;
  const signals::Samples far = signals::syntheticSpeech(7, rate, count, 12000.0);
  const int32_t ms = rate / 1000;
  signals::Samples echo(static_cast<size_t>(count), 0);
  echo_test::addRoomEcho(far, echo_test::gaussianRoom(1, scene.delayBeforeMs * ms, 130 * ms), 0, change, echo);
  echo_test::addRoomEcho(far, echo_test::gaussianRoom(scene.roomAfter, scene.delayAfterMs * ms, 140 * ms),
                         change, count, echo);

  // A talker joins at the change, louder than the echo (the far end's level, so some 6 dB over
  // it); light noise is there from the start.
  signals::Samples near(static_cast<size_t>(count), 0);
  if (scene.near == Near::kTalker) {
    near = signals::syntheticSpeech(11, rate, count, 12000.0);
    for (int32_t t = 0; t < change; ++t) near[static_cast<size_t>(t)] = 0;
  } else if (scene.near == Near::kNoise) {
    near = signals::noise(13, 150, count);
  }
  const signals::Samples mic = signals::mix(echo, near);

  const signals::Samples out = echo_test::runPair(rate, far, mic);
  const int32_t block = rate / 10;
  EXPECT_GE(static_cast<int32_t>(out.size()), count - 10 * block / 10);

  std::vector<double> removed;
  std::vector<double> kept;
  for (int32_t b = kMeasureFromSeconds * rate; b + block <= static_cast<int32_t>(out.size()); b += block) {
    const double echoPower = echo_test::dot(echo, echo, b, b + block) / block;
    const double nearPower = echo_test::dot(near, near, b, b + block) / block;
    if (echoPower < 1e4) continue;  // a far-end pause
    const echo_test::BlockFit fit = echo_test::fitBlock(out, echo, near, b, b + block);
    removed.push_back(fit.echoRemovedDb);
    if (scene.near == Near::kTalker && nearPower > echoPower) kept.push_back(fit.nearKeptDb);
  }
  return {echo_test::median(removed), echo_test::median(kept)};
}

TEST_F(EchoPairTest, EchoPathScenes) {
  const std::vector<Scene> scenes = {
      {"delay 120 to 200 ms", 16000, 120, 200, 1, Near::kNone},
      {"delay 300 to 150 ms", 16000, 300, 150, 1, Near::kNone},
      {"delay 250 to 120 ms", 16000, 250, 120, 1, Near::kNone},
      {"delay 250 to 120 ms", 8000, 250, 120, 1, Near::kNone},
      {"delay 120 to 200 ms", 8000, 120, 200, 1, Near::kNone},
      {"delay 300 to 150 ms", 8000, 300, 150, 1, Near::kNone},
      {"new room at 150 ms", 16000, 150, 150, 2, Near::kNone},
      {"new room at 150 ms", 8000, 150, 150, 2, Near::kNone},
      {"double talk", 16000, 150, 150, 1, Near::kTalker},
      {"double talk", 8000, 150, 150, 1, Near::kTalker},
      {"noise, 250 to 120 ms", 16000, 250, 120, 1, Near::kNoise},
      {"noise, 250 to 120 ms", 8000, 250, 120, 1, Near::kNoise},
  };
  for (const Scene& scene : scenes) {
    const std::string label = std::string(scene.name) + " at " + std::to_string(scene.rate) + " Hz";
    SCOPED_TRACE(label);
    init(trayEcho(scene.rate));
    const Figures f = play(scene);
    std::printf("%-24s echo removed %5.1f dB, near kept %5.1f dB\n", label.c_str(), f.echoRemovedDb,
                f.nearKeptDb);
    EXPECT_GE(f.echoRemovedDb, 20.0);
    // A talker louder than the echo is never muted.
    if (scene.near == Near::kTalker) {
      EXPECT_GE(f.nearKeptDb, -12.0);
    }
    aecChannelTerminate(0);
    channelTerminate(0);
  }
}

}  // namespace
