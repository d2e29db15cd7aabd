// The cycle dispatch and the output stage's handlers below the entry points: which handler a
// cycle gets, the segment list upkeep, the cycle gain and hold level, the output extremes, the
// output buffer's bound and the echo-cancelled handler.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/3_segmentation/segment_tracker.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/6_output/frame_processor.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/core/tests/main_channel_fixture.h"
#include "engine/echo/echo_canceller.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"
#include "testsupport/signals.h"

namespace {

ChannelParams params(int32_t rate, int16_t frameCycles = 1) {
  ChannelParams p = settings::segmentation(rate);
  p.sFrameCycles = frameCycles;
  p.sLevel = 5;
  p.sSilenceStartPercent = 50;  // 64
  p.sSilenceFloorPercent = 50;
  p.sMinGainPercent = 10;       // raised to the silence start gain, 64
  return p;
}

// Writes frames of noise into the channel's rings and runs the per-frame step, without the
// dispatch, so that a test can arrange marks and segments before dispatching by hand.
void advance(ChannelContext& c, int32_t frames, int32_t amplitude = 8000) {
  const int32_t n = c.iFrameSamples;
  for (int32_t k = 0; k < frames; ++k) {
    const std::vector<uint8_t> bytes = signals::toDeviceBytes(
        signals::noise(static_cast<uint32_t>(k + 1), amplitude, n), true);
    c.pSampleRing->write(bytes.data(), static_cast<int32_t>(bytes.size()), true);
    uint8_t produced = 0;
    c.pVerbSegmentation->HandleNextFrame(produced);
  }
}

VerbSegment segment(int32_t toIdx, int32_t kind, int32_t tag) {
  VerbSegment s;
  s.fromIdx = tag;  // tells the entries apart after the list moved
  s.toIdx = toIdx;
  s.kind = kind;
  return s;
}

class OutputStageTest : public MainChannelTest {
 protected:
  ChannelContext& open(ChannelParams p) {
    EXPECT_EQ(channelInit(0, &p), ENGINE_OK);
    return mainChannels[0];
  }
};

}  // namespace

TEST_F(OutputStageTest, VoicedCyclesTakeTheKindOfTheNewestSegmentThatReachesThem) {
  struct Case {
    const char* name;
    std::vector<int32_t> kinds;  // oldest first; only the newest reaches the cycle unless noted
    bool newestReaches;
    bool registering;
    OutputState state;
    int32_t segmentsAfter;
  };
  const Case cases[] = {
      {"self voice", {S_VERB}, true, false, OutputState::kData, 1},
      {"other voice", {O_VERB}, true, false, OutputState::kSilence, 1},
      {"other voice in a burst", {O_VERB_DURING_BURST}, true, false, OutputState::kData, 1},
      {"gap after a self segment", {S_VERB, POST_VCONST}, true, false, OutputState::kData, 2},
      {"no segment reaches the cycle", {S_VERB, S_VERB}, false, false, OutputState::kNone, 2},
      {"index 5: four older ones go", {0, 1, 2, 3, 4, S_VERB}, true, false, OutputState::kData, 2},
      {"index 5 while registering", {0, 1, 2, 3, 4, S_VERB}, true, true, OutputState::kData, 6},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ChannelContext& c = open(params(8000));
    advance(c, 20);
    VerbSegmentation& seg = *c.pVerbSegmentation;
    ASSERT_TRUE(seg.bOutputReady);
    ASSERT_EQ(seg.outputFromCycle, seg.outputToCycle);
    const int32_t cycle = seg.outputToCycle;
    const CycleRecord& record = c.pCycleRing->records[cycle];
    c.pCycleRing->records[cycle].abMarks[0] = 1;
    c.bRegistering = tc.registering ? 1 : 0;

    const int32_t count = static_cast<int32_t>(tc.kinds.size());
    for (int32_t i = 0; i < count; ++i) {
      const bool reaches = tc.newestReaches && i == count - 1;
      seg.psSegments[i] = segment(reaches ? record.EndIndex : record.StartIndex - 1 - (count - i),
                                  tc.kinds[i], 100 + i);
    }
    seg.segmentCount = count;

    OutputStage& stage = *c.pOutputStage;
    stage.iOutputBytes = 0;
    EXPECT_FALSE(c.pFrameProcessor->dispatchCycles());
    EXPECT_EQ(stage.iState, tc.state);
    EXPECT_EQ(stage.iOutputBytes, tc.state == OutputState::kNone ? 0 : 64) << "a cycle without handler is dropped";
    EXPECT_EQ(seg.segmentCount, tc.segmentsAfter);
    EXPECT_EQ(seg.psSegments[seg.segmentCount - 1].fromIdx, 100 + count - 1)
        << "the matched segment is kept";
    if (tc.segmentsAfter == 2 && count == 6) {
      EXPECT_EQ(seg.psSegments[0].fromIdx, 104) << "one older segment stays";
    }
    EXPECT_EQ(c.pFrameProcessor->iLastOutputTime, record.EndIndex);
    channelTerminate(0);
  }
}

TEST_F(OutputStageTest, CycleGainRampsAndJumpsAfterSilence) {
  ChannelParams p = params(8000);
  p.sSilenceStartPercent = 0;
  p.sSilenceFloorPercent = 0;
  p.sMinGainPercent = 10;  // 12
  ChannelContext& c = open(p);
  OutputStage& stage = *c.pOutputStage;
  stage.iCycleFirstTick = 0;  // the hold level is full: no segment accepted yet at tick 0

  struct Step {
    int16_t offset;  // target = 128 + offset
    int32_t gain;
  };
  // The first voiced cycle jumps to its target; then up by 6 and down by 12 at most, never below
  // the minimum gain.
  const Step steps[] = {{-100, 28}, {0, 34}, {0, 40}, {-7, 46}, {-7, 52}, {-110, 40},
                        {-110, 28}, {-110, 18}, {-125, 12}, {-125, 12}};
  bool high = true;
  for (const Step& s : steps) {
    c.sGainOffset = s.offset;
    stage.updateCycleGain(0, high);
    EXPECT_EQ(stage.iCycleGain, s.gain) << "offset " << s.offset;
    EXPECT_FALSE(high);
  }
  stage.bFirstCycleGain = 1;  // as every silence cycle leaves it
  c.sGainOffset = 0;
  stage.updateCycleGain(0, high);
  EXPECT_EQ(stage.iCycleGain, 128);

  // Hold cap: the speech reference over the range of the last 26 cycles.
  c.bHoldCap = 1;
  c.pVerbSegmentation->iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence = 1000;
  WindowTracker& recent = c.pCycleRing->trackers[1];
  recent.low = -2000;
  recent.high = 2000;
  stage.bFirstCycleGain = 1;
  stage.updateCycleGain(0, high);
  EXPECT_EQ(stage.iCycleGain, 32) << "1000 x 128 / 4000";
  recent.high = recent.low;  // digital silence: the range counts as 1
  stage.bFirstCycleGain = 1;
  stage.updateCycleGain(0, high);
  EXPECT_EQ(stage.iCycleGain, 128);

  c.pVerbSegmentation->bInBurst = 1;
  c.pSegmentTracker->iState = 2;
  c.bBypass = 1;
  c.sGainOffset = -100;
  stage.updateCycleGain(0, high);
  EXPECT_TRUE(high) << "confirmed inside a burst";
  EXPECT_EQ(stage.iCycleGain, 128) << "bypass";
}

TEST_F(OutputStageTest, HoldLevelFallsFromTheLastAcceptedSegment) {
  ChannelContext& c = open(params(8000));
  SegmentTracker& tracker = *c.pSegmentTracker;
  struct Case {
    int16_t decay, minGain;
    uint16_t rate;
    int32_t lastGood, now, level;
  };
  const Case cases[] = {
      {26, 20, 1, 1000, 1000, 128},       // no step yet
      {26, 20, 1, 1000, 8999, 128},       // still within the first second
      {26, 20, 1, 1000, 9000, 102},       // one step
      {26, 20, 2, 1000, 9000, 76},        // two steps a second
      {26, 20, 1, 1000, 100000, 20},      // down to the minimum gain
      {26, 20, 1, 5000, 4000, 128},       // less than a step before it: k truncates to 0
      {26, 20, 1, 5000, -3000, 20},       // a whole step before: the minimum, no decay
      {26, 0, 1, 5000, -3000, 0},
      {26, -5, 1, 5000, -3000, 0},
      {26, 128, 1, 0, 1000000, 128},
      {26, 20, 0, 1000, 9000, 102},       // a hold rate of 0 is taken as 1
      {32767, 0, 1, 0, 2000000000, 0},    // a long hold at a large decay does not overflow
  };
  for (const Case& tc : cases) {
    c.sHoldDecay = tc.decay;
    c.sMinGain = tc.minGain;
    c.sHoldRate = tc.rate;
    tracker.iLastGoodIndex = tc.lastGood;
    EXPECT_EQ(tracker.getHoldLevel(tc.now), tc.level)
        << tc.decay << " " << tc.minGain << " " << tc.rate << " " << tc.now;
  }
}

// The output extremes are those of the cycle as the suppression leaves it (here the input), before
// the gains; a muted cycle has zero extremes.
TEST_F(OutputStageTest, OutputExtremesAreTheCycleValuesAtTheInputExtremes) {
  for (int16_t startPercent : {50, 0}) {
    for (int32_t rate : {8000, 48000}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, start " << startPercent << " %");
      ChannelParams p = params(rate);
      p.bNoSegmentation = 1;
      p.sSilenceStartPercent = startPercent;
      p.sSilenceFloorPercent = startPercent;
      ChannelContext& c = open(p);
      const int32_t gain = startPercent * 128 / 100;
      advance(c, 10);
      OutputStage& stage = *c.pOutputStage;
      stage.iOutputBytes = 0;
      c.pFrameProcessor->dispatchCycles();
      const int32_t cycle = c.pVerbSegmentation->outputToCycle;
      const CycleRecord& record = c.pCycleRing->records[cycle];
      EXPECT_EQ(record.sFirstMax, gain == 0 ? 0 : record.sMax);
      EXPECT_EQ(record.sFirstMin, gain == 0 ? 0 : record.sMin);
      ASSERT_EQ(stage.iOutputBytes, 64 * rate / 8000);
      if (gain == 0) {
        for (int32_t i = 0; i < stage.iOutputBytes; ++i) EXPECT_EQ(stage.abOutput[i], 0) << i;
      }
      channelTerminate(0);
    }
  }
}

TEST_F(OutputStageTest, OutputNeverGoesBeyondItsBuffer) {
  ChannelParams p = params(64000, 8);
  p.bNoSegmentation = 1;
  ChannelContext& c = open(p);
  advance(c, 4);
  VerbSegmentation& seg = *c.pVerbSegmentation;
  ASSERT_TRUE(seg.bOutputReady);
  // Twelve cycles of 256 samples are due, more than the 2,048 samples the buffer holds.
  seg.outputFromCycle = seg.outputToCycle - 11;
  OutputStage& stage = *c.pOutputStage;
  stage.iOutputBytes = 0;
  c.pFrameProcessor->dispatchCycles();
  EXPECT_EQ(stage.iOutputBytes, OutputStage::kOutputBytes);
}

namespace {

// An echo-canceller pair built by hand: the microphone side with its canceller and the reference
// side, at 16,000 Hz, one cycle a frame.
class EchoCancelledCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
    reference_.bAecContext = 1;
    reference_.pAecPartner = nullptr;
    microphone_.bAecContext = 1;
    microphone_.pAecPartner = &reference_;
    ChannelParams p = params(16000);
    ASSERT_EQ(initChannelContext(&reference_, &p), ENGINE_OK);
    ASSERT_EQ(initChannelContext(&microphone_, &p), ENGINE_OK);
    ASSERT_NE(microphone_.pEchoCanceller, nullptr);
    microphone_.pEchoCanceller->resetOutputLine();
  }
  void TearDown() override {
    microphone_.release();
    reference_.release();
    microphone_.bAecContext = reference_.bAecContext = 0;
    microphone_.pAecPartner = nullptr;
  }

  // Processes constant frames on the microphone side; the output samples of every call.
  std::vector<std::vector<int16_t>> run(int32_t frames, int16_t value) {
    std::vector<std::vector<int16_t>> outputs;
    const std::vector<uint8_t> in =
        signals::toDeviceBytes(signals::Samples(microphone_.iFrameSamples, value), true);
    std::vector<uint8_t> out(4096);
    for (int32_t k = 0; k < frames; ++k) {
      uint32_t outBytes = 0;
      EXPECT_FALSE(microphone_.pFrameProcessor->process(in.data(), static_cast<uint32_t>(in.size()),
                                                        out.data(), &outBytes));
      std::vector<int16_t> samples(outBytes / 2);
      for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(out[2 * i] | (out[2 * i + 1] << 8));
      }
      outputs.push_back(samples);
    }
    return outputs;
  }

  ChannelContext& microphone_ = aecChannels[0];
  ChannelContext& reference_ = aecChannels[2];
};

}  // namespace

TEST_F(EchoCancelledCycleTest, EstimateIsSubtractedAtItsPlaceInTheLineFarBehind) {
  microphone_.sAecMode = 2;
  EchoCanceller& canceller = *microphone_.pEchoCanceller;
  for (int32_t i = 0; i < EchoCanceller::kLineSamples; ++i) {
    canceller.asOutputLine[i] = static_cast<int16_t>(i % 1000 - 500);
  }
  canceller.bLineIsEstimate = 1;
  canceller.bLineSkip = 0;
  // The line's sample time runs more than five ring lengths ahead of the cycles output.
  canceller.iLineIndex = 100;
  canceller.iLineCount = 5 * EchoCanceller::kLineSamples + 7;

  const auto outputs = run(12, 5000);
  int64_t time = 0;  // device-sample time of the next output sample
  for (const auto& frame : outputs) {
    for (int16_t sample : frame) {
      const int32_t line = canceller.asOutputLine[(93 + time) % EchoCanceller::kLineSamples];
      ASSERT_EQ(sample, 5000 - line) << "device time " << time;
      ++time;
    }
  }
  EXPECT_EQ(time, 6 * 64);

  canceller.bLineIsEstimate = 0;
  canceller.bLineIsOutput = 1;  // the line is the output itself
  const auto copied = run(1, 5000);
  ASSERT_EQ(copied[0].size(), 64u);
  for (int16_t sample : copied[0]) {
    EXPECT_EQ(sample, canceller.asOutputLine[(93 + time) % EchoCanceller::kLineSamples]);
    ++time;
  }
}

TEST_F(EchoCancelledCycleTest, WithoutModeTheGainFallsOnQuietInputAndFramesAreNotRepeated) {
  microphone_.sAecMode = 0;
  microphone_.sAecMinGain = 64;
  const auto outputs = run(30, 40);  // too quiet for near-end speech
  int32_t expectedGain = 128;
  for (size_t k = 0; k < outputs.size(); ++k) {
    if (k < 6) {
      EXPECT_TRUE(outputs[k].empty()) << k;
      continue;
    }
    expectedGain = std::max(expectedGain - 6, 64);
    ASSERT_EQ(outputs[k].size(), 64u);
    EXPECT_EQ(outputs[k][0], scaleQ7(40, expectedGain)) << "frame " << k;
  }
  EXPECT_EQ(expectedGain, 64);
  EXPECT_EQ(microphone_.pOutputStage->iAecGain, 64);

  // A call without input brings no new cycle: nothing is output, not the last frame again.
  uint8_t out[4096];
  uint32_t outBytes = 99;
  EXPECT_FALSE(microphone_.pFrameProcessor->process(nullptr, 0, out, &outBytes));
  EXPECT_EQ(outBytes, 0u);
  EXPECT_EQ(run(1, 40)[0].size(), 64u) << "and the next frame carries on";

  // The reference side outputs nothing.
  const std::vector<uint8_t> in(64, 0);
  for (int32_t k = 0; k < 10; ++k) {
    EXPECT_FALSE(reference_.pFrameProcessor->process(in.data(), 64, nullptr, &outBytes));
    EXPECT_EQ(outBytes, 0u);
  }
}
