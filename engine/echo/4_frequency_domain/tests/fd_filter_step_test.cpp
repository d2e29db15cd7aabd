// The frequency-domain filter's cycle: reading ring spans, convergence on an echo inside its
// window, silence, divergence scores and the filter control's reset and adoption.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "engine/core/2_rings/sample_ring.h"
#include "engine/echo/tests/echo_harness.h"
#include "engine/echo/tests/echo_pair_fixture.h"

namespace {

using echo_test::EchoHarness;
using echo_test::EchoPairTest;
using echo_test::trayEcho;

// The delay window 0 to 400 ms.
ChannelParams window(int32_t rate) {
  ChannelParams p = trayEcho(rate);
  p.sMinDelayCode = 0;
  p.sMaxDelayCode = 0;
  return p;
}

// Writes `ticks` ticks into a ring: the tick's last device sample holds its time modulo 20,000,
// the others that value plus 1.
void writeTickTimes(SampleRing& ring, int32_t from, int32_t ticks, int32_t k) {
  std::vector<uint8_t> bytes;
  for (int32_t t = from; t < from + ticks; ++t) {
    for (int32_t j = 0; j < k; ++j) {
      // Worked example: at tick 20,005 with k = 2, the first device sample holds 6 and the last
      // holds 5, so a reader can tell a tick's last sample from the others.
      const int16_t v = static_cast<int16_t>(t % 20000 + (j == k - 1 ? 0 : 1));
      // Low byte first, so each 16-bit sample goes into the ring little-endian.
      bytes.push_back(static_cast<uint8_t>(v & 0xFF));
      bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
  }
  ring.write(bytes.data(), static_cast<int32_t>(bytes.size()), true);
}

TEST_F(EchoPairTest, CopyRingSpanTakesOnlyTicksTheRingHolds) {
  // The same cases run at both rates; k device samples make one tick, so every offset below is in
  // ticks and scaled by k only when indexing `out`.
  for (const int32_t rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    init(window(rate));
    const int32_t k = rate / 8000;
    SampleRing& ring = *reference().pSampleRing;
    // The ring keeps 24,000 ticks, so writing 30,000 pushes out the first 6,000.
    writeTickTimes(ring, 0, 30000, k);  // wrapped once: ticks 6,000 to 29,999 are held
    struct Case {
      int64_t start;
      int32_t count;
      bool refused;
    };
    // The cases sit at each edge of what the ring holds. 6,000 is the oldest tick held and 5,999
    // the first lost. A span from 29,968 ends on 29,999, the newest tick, while one from 29,969
    // would need tick 30,000. The span of 64 from 23,990 crosses tick 24,000, where the ring's
    // storage wraps, and a negative start is never held.
    const Case cases[] = {
        {6000, 32, false},  {5999, 32, true},    {29968, 32, false},
        {29969, 32, true},  {23990, 64, false},  // across the ring's end
        {-40, 32, true},
    };
    std::vector<int16_t> out(64 * k);
    for (const Case& tc : cases) {
      SCOPED_TRACE(tc.start);
      // Prefilled with -1, so a refused copy can be checked as having written nothing, at least to
      // the first sample.
      std::fill(out.begin(), out.end(), int16_t{-1});
      // A true result means the span was refused.
      ASSERT_EQ(EchoCanceller::copyRingSpan(reference(), out.data(), tc.start, tc.count), tc.refused);
      if (tc.refused) {
        EXPECT_EQ(out[0], -1);
        continue;
      }
      for (int32_t i = 0; i < tc.count; ++i) {
        // Only each tick's last device sample is checked, since it carries the tick time exactly.
        // With start 23,990 and i = 0 it must read 3,990.
        EXPECT_EQ(out[i * k + k - 1], (tc.start + i) % 20000) << i;
      }
    }
    aecChannelTerminate(0);
  }
}

// Far-end noise, microphone = half of it 200 ticks later: the foreground filter converges, the
// trackers settle on the echo's partition and the window keeps it.
TEST_F(EchoPairTest, ConvergesOnAnEchoInsideTheWindow) {
  for (const int32_t rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    EchoCanceller& c = init(window(rate));
    const int32_t k = rate / 8000;
    const signals::Samples far = signals::noise(7, 8000, 8000 * 3);
    signals::Samples near(far.size(), 0);
    // The microphone hears the reference at half amplitude 200 ticks late and nothing else, so a
    // converged filter can remove all of it.
    for (size_t t = 200; t < far.size(); ++t) near[t] = static_cast<int16_t>(far[t - 200] / 2);
    // At 16 kHz each tick is two equal device samples.
    auto upsample = [k](const signals::Samples& s) {
      signals::Samples out;
      for (int16_t v : s) out.insert(out.end(), k, v);
      return out;
    };
    const signals::Samples farDevice = upsample(far);
    const signals::Samples nearDevice = upsample(near);
    // One frame is one 32-tick cycle, which is 32 * k device samples and 2 * frame bytes.
    const int32_t frame = 32 * k;
    bool convergedOnce = false;
    for (size_t from = 0; from + frame <= farDevice.size(); from += frame) {
      const signals::Samples f(farDevice.begin() + from, farDevice.begin() + from + frame);
      const signals::Samples n(nearDevice.begin() + from, nearDevice.begin() + from + frame);
      const std::vector<uint8_t> fb = signals::toDeviceBytes(f, true);
      const std::vector<uint8_t> nb = signals::toDeviceBytes(n, true);
      std::vector<uint8_t> out(4096);
      uint32_t outBytes = 0, level = 0;
      ASSERT_FALSE(spkAecProcess(0, fb.data(), 2 * frame));
      ASSERT_FALSE(micAecProcess(0, nb.data(), 2 * frame, out.data(), &outBytes, &level));
      // Convergence may be left again later, so any cycle that reached it counts.
      convergedOnce = convergedOnce || c.bFdConverged;
    }
    EXPECT_TRUE(convergedOnce);
    EXPECT_LT(c.fEnergyRatio2Smooth, 0.1f);
    EXPECT_LT(c.fEnergyRatio1Smooth, 0.1f);
    // The tracker may land up to two partitions (64 ticks) before the true delay of 200, but never
    // after it.
    EXPECT_GE(c.iFdDelay, 200 - 32 - 32);
    EXPECT_LE(c.iFdDelay, 200);
    EXPECT_LE(c.iWindowStart, 200);
    EXPECT_GE(c.iWindowEnd, 200);
    aecChannelTerminate(0);
  }
}

TEST_F(EchoPairTest, SilenceKeepsTheRatiosAndStopsTheAdaptation) {
  EchoCanceller& c = init(window(8000));
  EchoHarness harness(signals::silence(8000), 0.0, 0);
  while (harness.feedFrame()) {
  }
  EXPECT_FLOAT_EQ(c.fEnergyRatio2, 1.0f);
  EXPECT_FLOAT_EQ(c.fPeakRatio2, 1.0f);
  EXPECT_FLOAT_EQ(c.fEnergyRatio1Smooth, 1.0f);
  EXPECT_TRUE(c.bReferenceQuiet);
  // With no reference at all, each bin's block power is expected to stay at exactly 10.
  EXPECT_TRUE(std::all_of(c.afRefBlockPower, c.afRefBlockPower + c.iBins,
                          [](float p) { return p == 10.0f; }));
  EXPECT_TRUE(std::all_of(std::begin(c.afBackgroundFilter), std::end(c.afBackgroundFilter),
                          [](float w) { return w == 0.0f; }));
}

TEST_F(EchoPairTest, RingLeadMovesTheWindowAndLeavesConvergence) {
  EchoCanceller& c = init(window(8000));
  // With the mode at 0 the processing calls do not run the step, so the test calls
  // frequencyDomainStep itself.
  microphone().sAecMode = 0;  // the test runs the step itself
  // The microphone ring holds 3,000 ticks and the reference only 1,000, so the lead comes out at
  // 2,000 and the window is expected to move to start there.
  writeTickTimes(*microphone().pSampleRing, 0, 3000, 1);
  writeTickTimes(*reference().pSampleRing, 0, 1000, 1);
  // The cycle is the 32 ticks 2,944 to 2,975, inside what the microphone ring holds.
  c.iCycleStart = 2944;
  c.iCycleEnd = 2975;
  c.bFdConverged = 1;
  c.frequencyDomainStep();
  EXPECT_EQ(c.iRingLead, 2000);
  EXPECT_EQ(c.iWindowStart, 2000);
  EXPECT_EQ(c.iWindowEnd, c.iWindowStart + 32 * c.iPartitions - 1);
  EXPECT_FALSE(c.bFdConverged);
  // The window started again (ring slot 0), then the cycle's shift wrapped below 0 to the top.
  EXPECT_EQ(c.iSpectrumRingIndex, 15);
}

TEST_F(EchoPairTest, DivergenceScores) {
  EchoCanceller& c = init(window(8000));
  struct Case {
    const char* name;
    float near, error2, ratio2;
    int32_t before, after;
  };
  // The expected scores give the rules. With a quiet microphone, an error excess of 4,000 adds 1,
  // 13,000 adds 4 and exactly 3,000 adds nothing. With a loud microphone, an error ratio above 1.5
  // adds 2, one below 1 resets the score to 0, and one between leaves it as it was.
  const Case cases[] = {
      {"quiet microphone, excess of 4,000", 1000, 5000, 1.0f, 0, 1},
      {"quiet microphone, excess of 13,000", 1000, 14000, 1.0f, 2, 6},
      {"quiet microphone, excess of 3,000 exactly", 1000, 4000, 1.0f, 2, 2},
      {"loud microphone, error ratio above 1.5", 2000, 5000, 1.6f, 1, 3},
      {"loud microphone, error ratio below 1", 2000, 1000, 0.9f, 5, 0},
      {"loud microphone, error ratio in between", 2000, 2500, 1.2f, 5, 5},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    c.fNearP2p = tc.near;
    c.fError2P2p = tc.error2;
    c.fEnergyRatio2 = tc.ratio2;
    // The foreground's error and ratio are fixed, so only the background's inputs vary from case
    // to case.
    c.fError1P2p = 0.0f;
    c.fEnergyRatio1 = 1.0f;
    // The canceller is shared by all cases, so each case sets its own starting score.
    c.iBackgroundDivergence = tc.before;
    c.updateDivergence();
    EXPECT_EQ(c.iBackgroundDivergence, tc.after);
  }
}

TEST_F(EchoPairTest, BothFiltersDivergedStartAgain) {
  EchoCanceller& c = init(window(8000));
  std::fill(std::begin(c.afForegroundFilter), std::end(c.afForegroundFilter), 1.0f);
  std::fill(std::begin(c.afBackgroundFilter), std::end(c.afBackgroundFilter), 1.0f);
  c.iBackgroundDivergence = 5;
  c.iForegroundDivergence = 6;
  c.compareFilters();
  EXPECT_EQ(c.afBackgroundFilter[0], 1.0f) << "five is not yet diverged";

  c.iBackgroundDivergence = 6;
  c.bFdConverged = 1;
  // A smoothed ratio of 0.5 lets the test see the restart put it back to 1.
  c.fEnergyRatio2Smooth = 0.5f;
  c.compareFilters();
  EXPECT_TRUE(std::all_of(std::begin(c.afBackgroundFilter), std::end(c.afBackgroundFilter),
                          [](float w) { return w == 0.0f; }));
  EXPECT_TRUE(std::all_of(std::begin(c.afForegroundFilter), std::end(c.afForegroundFilter),
                          [](float w) { return w == 0.0f; }));
  EXPECT_EQ(c.iBackgroundDivergence, 0);
  EXPECT_EQ(c.iForegroundDivergence, 0);
  EXPECT_FLOAT_EQ(c.fEnergyRatio2Smooth, 1.0f);
  EXPECT_FALSE(c.bFdConverged);
}

// A background with a clearly smaller error is adopted; the hop's estimate fades linearly from
// the old foreground's to the background's.
TEST_F(EchoPairTest, AdoptionCrossFadesTheEstimate) {
  EchoCanceller& c = init(window(8000));
  const int32_t hop = c.iHop;
  const int32_t L = c.iWindowLength;
  // The foreground's estimate is all zeros and the background's is the constant hop. In the faded
  // hop, sample hop + i then reads (i / hop) * hop = i, so it rises from 0 at hop to hop - 1 at L
  // - 1, which requires L = 2 * hop.
  std::fill(std::begin(c.afBackgroundFilter), std::end(c.afBackgroundFilter), 0.5f);
  for (int32_t i = 0; i < L; ++i) {
    c.afEcho1[i] = 0.0f;
    c.afEcho2[i] = static_cast<float>(hop);
  }
  c.fNearP2p = 2000.0f;
  // An error of 6,000 against 1,000 is a clear enough gap for the background to be adopted.
  c.fError1P2p = 6000.0f;
  c.fError2P2p = 1000.0f;
  c.fBackForeRatio = 0.5f;
  c.fEnergyRatio2 = 0.3f;
  c.fEnergyRatio2Smooth = 0.4f;
  c.compareFilters();
  EXPECT_EQ(c.afForegroundFilter[3], 0.5f);
  EXPECT_FLOAT_EQ(c.afEcho1[hop], 0.0f);
  EXPECT_FLOAT_EQ(c.afEcho1[hop + 10], 10.0f);
  EXPECT_FLOAT_EQ(c.afEcho1[L - 1], static_cast<float>(hop - 1));
  // After adoption the foreground's smoothed ratio takes the background's 0.4, and the smoothed
  // back-to-fore ratio is expected to be 1.
  EXPECT_FLOAT_EQ(c.fEnergyRatio1Smooth, 0.4f);
  EXPECT_FLOAT_EQ(c.fBackForeRatioSmooth, 1.0f);
}

TEST_F(EchoPairTest, ConstraintIndexRunsOverThePartitionsAfterTheFirst) {
  EchoCanceller& c = init(window(8000));
  std::vector<int32_t> seen;
  // The index moves on by one with each call, reaching 15 after 14 calls. It then wraps to 1, so
  // partition 0 is never constrained in this cycle.
  for (int32_t i = 0; i < 17; ++i) {
    c.adaptBackground();
    seen.push_back(c.iConstraintIndex);
  }
  EXPECT_EQ(seen.front(), 2);
  EXPECT_EQ(seen[13], 15);
  EXPECT_EQ(seen[14], 1);
  EXPECT_EQ(seen[16], 3);
  c.iConstraintIndex = 0;  // after a window move: every partition, then from 1
  c.adaptBackground();
  EXPECT_TRUE(c.bConstrainAll);
  EXPECT_EQ(c.iConstraintIndex, 1);
}

}  // namespace
