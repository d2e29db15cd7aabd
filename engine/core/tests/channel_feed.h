// Test helpers that drive a main channel's rings as the frame pipeline does: each frame goes into
// the sample ring, then every cycle whose ticks are all there is added to the cycle ring.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"
#include "testsupport/signals.h"

namespace feed {

// A channel record for ring tests: one cycle a frame, no look-ahead, no substitution tests.
inline ChannelParams params(int32_t rate, int16_t bits = 16, bool dtmf = false,
                            bool noSegmentation = false) {
  ChannelParams p = settings::segmentation(rate);
  p.sBitsPerSample = bits;
  p.bDtmf = dtmf ? 1 : 0;
  p.bNoSegmentation = noSegmentation ? 1 : 0;
  return p;
}

// Initialises the package and main channel 0; the channel's context. The two switches that no
// parameter sets, and that tests may have changed, get their constructor values back.
inline ChannelContext& openChannel(ChannelParams p) {
  mainChannels[0].bDcAverage = 1;
  mainChannels[0].bAnswerTone = 0;
  PackageParams package{5, nullptr};
  EXPECT_EQ(packageInit(&package), ENGINE_OK);
  EXPECT_EQ(channelInit(0, &p), ENGINE_OK);
  return mainChannels[0];
}

// Adds every cycle that is complete; the number added.
inline int32_t addCycles(ChannelContext& c) {
  int32_t count = 0;
  bool added = true;
  while (added) {
    c.pCycleRing->addCycle(added);
    if (added) ++count;
  }
  return count;
}

// Feeds device bytes frame by frame.
inline void bytes(ChannelContext& c, const std::vector<uint8_t>& data) {
  const size_t frame = static_cast<size_t>(c.iFrameSamples) * (c.bSixteenBit ? 2 : 1);
  for (size_t at = 0; at < data.size(); at += frame) {
    const size_t n = std::min(frame, data.size() - at);
    c.pSampleRing->write(data.data() + at, static_cast<int32_t>(n), c.bSixteenBit != 0);
    addCycles(c);
  }
}

// Feeds samples in the channel's own format.
inline void samples(ChannelContext& c, const signals::Samples& s) {
  bytes(c, signals::toDeviceBytes(s, c.bSixteenBit != 0));
}

}  // namespace feed
