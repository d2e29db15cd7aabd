// The registration finish's pitch statistics, from kept self segments given directly: which
// segments count, the trimming of outliers, the spread's limits and the length bins.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/engine.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/separation/5_registration/speaker_registration.h"
#include "testsupport/channel_settings.h"

namespace {

// One kept self segment as the finish reads it. The defaults make a good S_VERB segment with 7
// matches, so a plain length gives a segment that counts.
struct Kept {
  int32_t length;  // of the last match, in ticks
  bool good = true;
  int32_t matches = 7;
  int32_t kind = S_VERB;
};

struct Outcome {
  EngineResult result;
  int32_t centre;
  int32_t spread;
};

// A registration channel whose kept segments are the given ones, finished.
Outcome finishWith(const std::vector<Kept>& kept) {
  PackageParams package{5, nullptr};
  packageInit(&package);
  ChannelParams p = settings::registration(8000);
  EXPECT_EQ(channelInit(0, &p), ENGINE_OK);
  ChannelContext& c = mainChannels[0];
  SpeakerRegistration& r = *c.pSpeakerRegistration;
  for (const Kept& k : kept) {
    // Segments go straight into the registration's kept array, with keptCount advanced by hand, so
    // no collection runs.
    VerbSegment& s = r.keptSegments[r.keptCount++];
    s = VerbSegment{};
    s.kind = k.kind;
    s.Good = k.good ? 1 : 0;
    s.matchCount = k.matches;
    // Lengths (to + from) / 2: the last match carries the length, the others one far away.
    for (int32_t m = 0; m < k.matches; ++m) s.matches[m] = {.to = 99, .from = 99};
    // The last match gives the length by integer halving: for length 40, (41 + 40) / 2 = 40. Every
    // earlier match gives 99.
    s.matches[k.matches - 1] = {.to = k.length + 1, .from = k.length};
  }
  uint32_t size = 0;
  // The pitch centre and spread are read from the profile state after the finish, whatever result
  // it returns.
  Outcome o{registrationFinish(0, &size), c.pSpeakerProfileState->iPitchCentre,
            c.pSpeakerProfileState->iPitchSpread};
  // The finish ends registering even when it fails.
  EXPECT_EQ(c.bRegistering, 0);
  channelTerminate(0);
  return o;
}

// Each value becomes a good S_VERB segment with 7 matches, through Kept's defaults.
std::vector<Kept> lengths(std::initializer_list<int32_t> values) {
  std::vector<Kept> kept;
  for (int32_t v : values) kept.push_back({v});
  return kept;
}

}  // namespace

TEST(RegistrationFinish, PitchCentreAndSpread) {
  struct Case {
    const char* what;
    std::vector<Kept> kept;
    int32_t centre;
    int32_t spread;
  };
  // Three counting lengths (40, 41, 42), then nine segments of length 80. Each of the 80s has
  // exactly one defect: it is not good, or has 6 matches, or is O_VERB. The expected centre of 41
  // shows that none of them counts.
  std::vector<Kept> mixed = lengths({40, 41, 42});
  for (int32_t i = 0; i < 3; ++i) mixed.push_back({80, false});
  for (int32_t i = 0; i < 3; ++i) mixed.push_back({80, true, 6});
  for (int32_t i = 0; i < 3; ++i) mixed.push_back({80, true, 7, O_VERB});
  const Case cases[] = {
      {"the farther 90 is removed, then fewer than 3 stop the trimming", lengths({40, 41, 90}), 40, 5},
      {"equal distances remove both ends", lengths({20, 20, 49, 50, 51, 80, 80}), 50, 5},
      {"a deviation above 7 gives spread 7", lengths({40, 50, 60}), 50, 7},
      {"a length of 8 counts in bin 12", lengths({8, 8, 8}), 12, 5},
      {"a length of 130 counts in bin 100, then lies outside the window", lengths({130, 130, 130, 98, 98, 98}), 98, 5},
      {"only good self segments with enough matches count", mixed, 41, 5},
  };
  for (const Case& c : cases) {
    const Outcome o = finishWith(c.kept);
    // No templates were collected, so every case fails with ENGINE_BAD_CHANNEL. The pitch fields
    // are still checked.
    EXPECT_EQ(o.result, ENGINE_BAD_CHANNEL) << c.what << ": no templates, no profile";
    EXPECT_EQ(o.centre, c.centre) << c.what;
    EXPECT_EQ(o.spread, c.spread) << c.what;
  }
}

TEST(RegistrationFinish, TooFewSegmentsLeaveTheRegistrationRange) {
  // With only two segments, the test expects centre 56 and spread 44 to stay in place.
  const Outcome o = finishWith(lengths({40, 41}));
  EXPECT_EQ(o.result, ENGINE_BAD_CHANNEL);
  EXPECT_EQ(o.centre, 56);
  EXPECT_EQ(o.spread, 44);
}
