// Voiced signals through channelProcess with the segmentation on: the speech status during a
// voice and through its tail, the end of a burst on its time-out, high confidence only against a
// profile that holds the voice's schemas, the amplitude status by the burst percentile, and a
// profile centred on one pitch passing that voice and weakening another. The profile is built by
// hand from schemas the engine makes of the voice, and its bytes are the same in every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/core/tests/main_channel_fixture.h"
#include "engine/engine.h"
#include "engine/separation/6_profile/schema.h"
#include "engine/separation/6_profile/schema_matching.h"
#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "testsupport/channel_settings.h"
#include "testsupport/signals.h"

namespace {

constexpr int32_t kCycle = 32;
constexpr int32_t kSpeakerPeriod = 50;  // 160 Hz
constexpr int32_t kBurstTimeout = 18017;

// A tray-like channel at 8,000 Hz, one cycle a frame, with a clear gap between the silence gain
// (20 %, falling to 10 %) and the gain of speech; no noise suppression, no AGC.
ChannelParams voiceParams(const std::vector<uint8_t>* profile = nullptr) {
  ChannelParams p = settings::segmentation(8000);
  p.sSilenceStartPercent = 20;
  p.sSilenceStepPercent = 5;
  p.sSilenceFloorPercent = 10;
  p.sHoldDecayPercent = 5;
  p.sHoldRate = 4;
  p.sMinGainPercent = 20;
  if (profile != nullptr) p.pProfile = reinterpret_cast<const SpeakerProfile*>(profile->data());
  return p;
}

// What channelProcess reported for one frame; lastTick is the frame's last input tick.
struct FrameStatus {
  int32_t lastTick = 0;
  uint32_t speech = 0;
  uint32_t highConfidence = 0;
  uint32_t amplitude = 0;
};

// Runs samples through channel 0 frame by frame, keeping every status and the output samples.
struct ChannelRun {
  std::vector<FrameStatus> frames;
  signals::Samples output;

  void feed(const signals::Samples& x) {
    const std::vector<uint8_t> bytes = signals::toDeviceBytes(x, true);
    std::vector<uint8_t> out(4096);
    for (size_t at = 0; at + 2 * kCycle <= bytes.size(); at += 2 * kCycle) {
      FrameStatus f;
      f.lastTick = static_cast<int32_t>(frames.size()) * kCycle + kCycle - 1;
      uint32_t outBytes = 0, dtmf = 0, noise = 0, gain = 0;
      ASSERT_FALSE(channelProcess(0, bytes.data() + at, 2 * kCycle, out.data(), &outBytes,
                                  &f.speech, &f.highConfidence, &dtmf, &noise, &f.amplitude, &gain));
      ASSERT_LE(f.highConfidence, f.speech);
      for (uint32_t i = 0; i + 1 < outBytes; i += 2) {
        output.push_back(static_cast<int16_t>(out[i] | (out[i + 1] << 8)));
      }
      frames.push_back(f);
    }
  }
  // Frames whose last tick lies in from..to.
  int32_t count(int32_t from, int32_t to, uint32_t FrameStatus::*field) const {
    int32_t n = 0;
    for (const FrameStatus& f : frames) {
      if (f.lastTick >= from && f.lastTick <= to && f.*field != 0) ++n;
    }
    return n;
  }
  int32_t firstFrame(uint32_t FrameStatus::*field) const {
    for (size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].*field != 0) return static_cast<int32_t>(i);
    }
    return -1;
  }
  // Level of the output in dB over the output ticks from..to-1.
  double outputDb(size_t from, size_t to) const {
    std::vector<double> y(output.begin(), output.end());
    return levelDb(y, from, std::min(to, y.size()));
  }
};

double inputDb(const signals::Samples& x, size_t from, size_t to) {
  std::vector<double> y(x.begin(), x.end());
  return levelDb(y, from, to);
}

// Half a second of silence (schemas need that much audio in the ring), then the voice.
signals::Samples afterSilence(const signals::Samples& voice, int32_t silenceTicks = 8000) {
  signals::Samples x = signals::silence(silenceTicks);
  return signals::append(x, voice);
}

// The cycle of channel 0's ring that holds tick, or -1.
int32_t cycleAt(int32_t tick) {
  const CycleRing& ring = *mainChannels[0].pCycleRing;
  for (int32_t c = 0; c < CycleRing::kCycles; ++c) {
    if (ring.isInWindow(c) && ring.records[c].StartIndex <= tick && tick <= ring.records[c].EndIndex) {
      return c;
    }
  }
  return -1;
}

// Schemas channel 0 builds of the cycles ending from..to, at the three noise-removal levels that
// matching uses, without near-copies.
std::vector<Schema> schemasOf(int32_t from, int32_t to) {
  ChannelContext& c = mainChannels[0];
  SchemaMatching& m = *c.pSchemaMatching;
  std::vector<Schema> kept;
  for (int32_t tick = from; tick <= to; tick += kCycle) {
    const int32_t cycle = cycleAt(tick);
    EXPECT_GE(cycle, 0) << tick;
    for (float level : {0.0f, 0.5f, 0.8f}) {
      Schema s;
      if (!m.buildSchema(s, cycle, level, &c.pOutputStage->noiseEstimate)) continue;
      float score = 0.0f;
      const bool known = std::any_of(kept.begin(), kept.end(), [&](const Schema& k) {
        return m.compare(SchemaMatching::kSchemaMode, s, k, 0, score);
      });
      if (!known) kept.push_back(s);
    }
  }
  return kept;
}

// A profile with no histograms or templates: the pitch statistics and the schemas.
std::vector<uint8_t> handBuiltProfile(int32_t centre, int32_t spread, const std::vector<Schema>& schemas) {
  const int32_t nS = static_cast<int32_t>(schemas.size());
  std::vector<uint8_t> p(static_cast<size_t>(speakerProfileBytes(0, nS, 0)), 0);
  writeLe16(&p[kProfileVersionOffset], kProfileVersion);
  writeLe32(&p[kProfilePitchCentreOffset], centre);
  writeLe32(&p[kProfilePitchSpreadOffset], spread);
  writeListHeader(&p[kHistogramListOffset], 0, 0);
  writeListHeader(&p[kSchemaListOffset], nS > 0 ? 1 : 0, nS);
  auto model = std::make_unique<SeparationModel>();
  clearSeparationModel(*model);
  for (uint16_t& k : model->keyLookup) k = kAbsentKey;
  writeSeparationModel(&p[kModelOffset], *model, 0);
  for (int32_t i = 0; i < nS; ++i) writeSchema(&p[schemaArrayOffset(0) + kSchemaBytes * i], schemas[i]);
  return p;
}

// 64-bit FNV-1a of the bytes.
uint64_t digest(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

class VoicePipelineTest : public MainChannelTest {
 protected:
  void open(const std::vector<uint8_t>* profile = nullptr) {
    ChannelParams p = voiceParams(profile);
    if (profile != nullptr) {
      ASSERT_FALSE(checkProfile(p.pProfile, profile->size()));
    }
    ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
  }
  const VerbSegmentation& segmentation() const { return *mainChannels[0].pVerbSegmentation; }

  // The speaker's profile: schemas of the voice made by a channel without a profile, centred on
  // the voice's period.
  std::vector<uint8_t> speakerProfile() {
    open();
    ChannelRun r;
    r.feed(afterSilence(signals::voiced(kSpeakerPeriod, 8000, 6000, 0.998)));
    const std::vector<Schema> schemas = schemasOf(8000 + 1600, 8000 + 5900);
    EXPECT_GT(schemas.size(), 0u);
    channelTerminate(0);
    return handBuiltProfile(kSpeakerPeriod, 5, schemas);
  }
};

// A voice of the speaker's period with half a second of silence before it and three seconds
// after, ending on a cycle boundary or inside a cycle.
TEST_F(VoicePipelineTest, SpeechDuringTheVoiceAndThroughItsTailUntilTheBurstTimesOut) {
  for (int32_t voiceTicks : {8000, 8000 + 13}) {
    SCOPED_TRACE(voiceTicks);
    open();
    const int32_t voiceStart = 8000;
    const int32_t voiceEnd = voiceStart + voiceTicks - 1;
    signals::Samples x = afterSilence(signals::voiced(kSpeakerPeriod, 8000, voiceTicks, 0.998), voiceStart);
    signals::append(x, signals::silence(24000));
    ChannelRun r;
    r.feed(x);

    // The last self segment ends with the voice's last period (its last match may claim a whole
    // period after the last pulse).
    const int32_t lastSelf = segmentation().lastSelfToIdx;
    EXPECT_LE(lastSelf, voiceEnd + kSpeakerPeriod + kCycle);
    EXPECT_GT(lastSelf, voiceEnd - 2 * kSpeakerPeriod);

    // Nothing before the voice; speech from its first cycles (output delay and the matches a
    // segment needs) through the silent tail for as long as the burst lasts, high confidence with
    // it. The burst ends in the first frame more than 18,017 ticks after the last self segment:
    // high confidence ends in that frame, and speech one frame later, as that frame's output cycle
    // was still joined to the tail before the burst ended.
    const int32_t first = r.firstFrame(&FrameStatus::speech);
    ASSERT_GE(first, 0);
    EXPECT_GE(r.frames[first].lastTick, voiceStart);
    EXPECT_LT(r.frames[first].lastTick, voiceStart + 16 * kCycle);
    for (size_t i = static_cast<size_t>(first); i < r.frames.size(); ++i) {
      const FrameStatus& f = r.frames[i];
      const int32_t since = f.lastTick - lastSelf;
      EXPECT_EQ(f.highConfidence, since <= kBurstTimeout ? 1u : 0u) << "frame ending at " << f.lastTick;
      EXPECT_EQ(f.speech, since <= kBurstTimeout + kCycle ? 1u : 0u) << "frame ending at " << f.lastTick;
    }
    // Frames and segments end on cycle ends, so the frames around the time-out end 18,016 and
    // 18,048 ticks after the last self segment.
    EXPECT_EQ(segmentation().bInBurst, 0);
    EXPECT_EQ(r.count(lastSelf + 18016, lastSelf + 18016, &FrameStatus::highConfidence), 1);
    EXPECT_EQ(r.count(lastSelf + 18048, lastSelf + 18048, &FrameStatus::highConfidence), 0);
    channelTerminate(0);
  }
}

// With schemas in the profile a self segment is confirmed only when one of its cycles matches a
// profile schema; without any, the window and noise tests confirm it.
TEST_F(VoicePipelineTest, HighConfidenceOnlyAgainstTheVoicesOwnSchemas) {
  const std::vector<uint8_t> own = speakerProfile();
  ASSERT_GT(readProfileCounts(own.data()).schemas, 0);
  Schema first, flat;
  readSchema(&own[schemaArrayOffset(0)], first);
  flat.count = first.count;  // schemas of another length never match
  for (int32_t k = 5; k < flat.count; ++k) flat.mags[k] = 50;
  flat.normaliser = 100;
  const std::vector<uint8_t> foreign = handBuiltProfile(kSpeakerPeriod, 5, {flat});

  struct Case {
    const char* what;
    const std::vector<uint8_t>* profile;
    bool confirmed;
  } cases[] = {
      {"no profile", nullptr, true},
      {"the voice's own schemas", &own, true},
      {"a foreign schema", &foreign, false},
  };
  const signals::Samples x = afterSilence(signals::voiced(kSpeakerPeriod, 8000, 8000, 0.998));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    open(k.profile);
    ChannelRun r;
    r.feed(x);
    const int32_t speech = r.count(0, 1 << 30, &FrameStatus::speech);
    EXPECT_GT(speech, 230);  // the voice lasts 250 frames
    EXPECT_EQ(r.count(0, 1 << 30, &FrameStatus::highConfidence), k.confirmed ? speech : 0);
    channelTerminate(0);
  }
}

// The profile's bytes, and what a channel loaded with it writes back, are the same in every
// build: the schemas come from the engine's own spectra of the voice.
TEST_F(VoicePipelineTest, ProfileBytesAreTheSameInEveryBuild) {
  const std::vector<uint8_t> profile = speakerProfile();
  EXPECT_EQ(readProfileCounts(profile.data()).schemas, 10);
  EXPECT_EQ(digest(profile), 0x9ddc86502c7d767aull);

  open(&profile);
  ChannelContext& c = mainChannels[0];
  std::vector<uint8_t> written(c.profileSize(), 0);
  writeLe16(&written[kProfileVersionOffset], kProfileVersion);
  writeLe32(&written[kProfilePitchCentreOffset], c.pSpeakerProfileState->iPitchCentre);
  writeLe32(&written[kProfilePitchSpreadOffset], c.pSpeakerProfileState->iPitchSpread);
  c.pVerbSegmentation->storeProfile(written.data());
  c.pSchemaMatching->storeProfile(written.data());
  c.pSourceSeparation->storeProfile(written.data());
  EXPECT_EQ(written, profile);
}

// Each burst's best amplitude goes into the histogram when the burst ends; the status is the
// amplitude of the bin 10 % from the top (the top bin until there are ten bursts).
TEST_F(VoicePipelineTest, AmplitudeStatusFollowsTheBurstPercentile) {
  open();
  auto binValue = [](uint32_t amplitude) {
    return static_cast<uint32_t>(std::min<int32_t>((static_cast<int32_t>(amplitude) + 328) / 656, 99) * 65024 / 99);
  };
  const int32_t peaks[] = {8000, 12000, 3000, 3000, 3000, 3000, 3000, 3000, 3000, 3000};
  std::vector<uint32_t> inBurst, after;
  ChannelRun r;
  r.feed(signals::silence(8000));
  for (int32_t peak : peaks) {
    const size_t from = r.frames.size();
    r.feed(signals::voiced(kSpeakerPeriod, peak, 2400, 0.998));
    r.feed(signals::silence(20000));
    uint32_t best = 0;
    for (size_t i = from; i < r.frames.size(); ++i) {
      if (r.frames[i].highConfidence) best = std::max(best, r.frames[i].amplitude);
    }
    ASSERT_EQ(r.frames.back().speech, 0u) << "the burst has ended";
    inBurst.push_back(best);
    after.push_back(r.frames.back().amplitude);
  }
  // While a confirmed burst runs the status is its best segment amplitude, a peak-to-peak of the
  // voice (8,000 gave 15,273 here, in bin 23 worth 15,106).
  EXPECT_GT(inBurst[0], 14000u);
  EXPECT_LT(inBurst[0], 16500u);
  EXPECT_EQ(after[0], binValue(inBurst[0]));
  // A louder burst shows its own amplitude while it runs and raises the status after it.
  EXPECT_GT(inBurst[1], after[0]);
  EXPECT_EQ(after[1], binValue(inBurst[1]));
  // Quieter bursts show the earlier bursts' amplitude and leave it as it is, until the tenth
  // burst, after which the loudest burst is above the percentile and the second one sets it.
  for (size_t b = 2; b < 9; ++b) {
    EXPECT_EQ(inBurst[b], after[1]) << b;
    EXPECT_EQ(after[b], after[1]) << b;
  }
  EXPECT_EQ(after[9], binValue(inBurst[0]));
}

// A profile centred on the speaker's period: the speaker's voice is passed as speech at its own
// level; a voice of 400 Hz is judged another voice and weakened to the silence gain, unless it
// follows the speaker within a burst.
TEST_F(VoicePipelineTest, ProfilePitchPassesTheSpeakerAndWeakensAnotherVoiceOutsideABurst) {
  const std::vector<uint8_t> profile = speakerProfile();
  const signals::Samples speaker = signals::voiced(kSpeakerPeriod, 8000, 8000, 0.998);
  const signals::Samples other = signals::voiced(20, 8000, 8000, 0.998);
  signals::Samples both = signals::voiced(kSpeakerPeriod, 8000, 4000, 0.998);
  signals::append(both, signals::voiced(20, 8000, 4000, 0.998));

  struct Case {
    const char* what;
    const signals::Samples* voice;
    bool passed;
  } cases[] = {
      {"the speaker", &speaker, true},
      {"another voice", &other, false},
      {"another voice inside the speaker's burst", &both, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    open(&profile);
    const signals::Samples x = afterSilence(*k.voice);
    ChannelRun r;
    r.feed(x);
    // The second half of the voice, where the other voice of the last case speaks.
    const double in = inputDb(x, 12200, 15800);
    const double out = r.outputDb(12200, 15800);
    if (k.passed) {
      EXPECT_EQ(r.count(12200, 16000, &FrameStatus::speech), (16000 - 12192) / kCycle);
      EXPECT_NEAR(out, in, 1.0);
    } else {
      EXPECT_EQ(r.count(0, 1 << 30, &FrameStatus::speech), 0);
      EXPECT_LT(out, in - 12.0);
      const VerbSegmentation& v = segmentation();
      ASSERT_GT(v.segmentCount, 0);
      for (int32_t i = 0; i < v.segmentCount; ++i) EXPECT_EQ(v.psSegments[i].kind, O_VERB);
    }
    channelTerminate(0);
  }
}

}  // namespace
