// The waveform comparison of one cycle going up and going down on a voiced pulse train, with the
// match cache emptied each time so that every try compares anew.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/bench/frame_feed.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"

namespace {

void tryMatchCycle(benchmark::State& state) {
  const bool goingDown = state.range(0) != 0;
  PackageParams package{5, nullptr};
  ChannelParams p = settings::segmentation(8000);
  if (packageInit(&package) != ENGINE_OK || channelInit(0, &p) != ENGINE_OK) {
    state.SkipWithError("channel initialisation failed");
    return;
  }
  ChannelContext& c = mainChannels[0];
  // 60 cycles of a 160 Hz pulse train through a 700 Hz resonance.
  std::vector<int16_t> x(32 * 60);
  double y1 = 0.0, y2 = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double y = (i % 50 == 0 ? 1300.0 : 0.0) + 1.52 * y1 - 0.9025 * y2;
    y2 = y1;
    y1 = y;
    x[i] = static_cast<int16_t>(y);
  }
  const std::vector<uint8_t> bytes =
      sixteenBitBytes(static_cast<int32_t>(x.size()), [&](int32_t i) { return x[static_cast<size_t>(i)]; });
  // Straight into the rings: the benchmark drives the matching itself.
  for (size_t at = 0; at < bytes.size(); at += 64) {
    c.pSampleRing->write(bytes.data() + at, 64, true);
    bool added = true;
    while (added) c.pCycleRing->addCycle(added);
  }
  VerbSegmentation& v = *c.pVerbSegmentation;
  int32_t cycle = 32;
  for (auto _ : state) {
    v.iCacheUsed = 0;
    v.iCacheNext = 0;
    VerbSegment& s = v.examinedSegment;
    s.matchCount = s.windowCount = 0;
    s.MaxAmp = -1;
    s.bGoingDown = goingDown ? 1 : 0;
    s.minAmpSinceDecay = 1 << 20;
    benchmark::DoNotOptimize(v.tryMatchCycle(cycle, 1, s));
    cycle = cycle == 55 ? 32 : cycle + 1;
  }
  channelTerminate(0);
}

}  // namespace

BENCHMARK(tryMatchCycle)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
