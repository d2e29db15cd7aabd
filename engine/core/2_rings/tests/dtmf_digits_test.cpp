// DTMF keys through a channel's rings into the digit string, read back through the public entry
// point; and the entry points' refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/tests/channel_feed.h"
#include "engine/engine.h"
#include "testsupport/signals.h"

namespace {

class DtmfDigitsTest : public ::testing::Test {
 protected:
  // Each test leaves channel 0 terminated, so the next test can open it again.
  void TearDown() override { channelTerminate(0); }
};

// A script of keys and gaps at one device rate.
class Script {
 public:
  // Every script starts with 100 ms of silence, the lead-in the tests count from.
  explicit Script(int32_t rate) : rate_(rate) { pause(100); }
  Script& key(char k, int32_t ms = 150) {
    signals::append(s_, signals::dtmf(rate_, k, 8000, 8000, signals::samplesFor(rate_, ms)));
    return *this;
  }
  Script& keys(const std::string& ks, int32_t gapMs) {
    for (char k : ks) key(k).pause(gapMs);
    return *this;
  }
  Script& pause(int32_t ms) {
    signals::append(s_, signals::silence(signals::samplesFor(rate_, ms)));
    return *this;
  }
  // Loud noise: blocks that fail the detector's tests, so a detected key ends.
  Script& noise(int32_t ms) {
    signals::append(s_, signals::noise(static_cast<uint32_t>(s_.size()) + 1, 8000,
                                       signals::samplesFor(rate_, ms)));
    return *this;
  }
  const signals::Samples& samples() const { return s_; }

 private:
  int32_t rate_;
  signals::Samples s_;
};

// getDtmfDigits returns false on success and true on a refusal, as the argument test shows.
std::string digits(int16_t channel = 0) {
  char buffer[100];
  EXPECT_FALSE(getDtmfDigits(channel, buffer, sizeof buffer));
  return buffer;
}

}  // namespace

TEST_F(DtmfDigitsTest, AllSixteenKeysComeBackAtEveryRateAndWidth) {
  struct Case {
    int32_t rate;
    int16_t bits;
  };
  // Device rates from 8 to 64 kHz and 8- or 16-bit samples must give the same string.
  for (const Case& tc : {Case{8000, 16}, Case{48000, 16}, Case{16000, 8}, Case{64000, 8}}) {
    SCOPED_TRACE(testing::Message() << tc.rate << " Hz, " << tc.bits << " bits");
    ChannelContext& c = feed::openChannel(feed::params(tc.rate, tc.bits, true));
    feed::samples(c, Script(tc.rate).keys("0123456789*#ABCD", 100).samples());
    EXPECT_EQ(digits(), "0123456789*#ABCD");
  }
}

TEST_F(DtmfDigitsTest, QuietCyclesAfterADigitStayMarked) {
  ChannelContext& c = feed::openChannel(feed::params(8000, 16, true));
  // The detector's blocks of 92 ticks start with the first cycle it is fed (cycle 6, tick 192).
  // The key fills ticks 800..2031, so its last block is whole and valid; 500 ms of silence follow.
  feed::samples(c, Script(8000).key('5', 154).pause(500).samples());
  const CycleRing& ring = *c.pCycleRing;
  EXPECT_EQ(digits(), "5");
  const int32_t lastCycle = ring.iHead - 1;
  // 2032 / 32 + 1 = 64, the first cycle wholly after the key.
  for (int32_t k = 2032 / 32 + 1; k <= lastCycle; ++k) {
    ASSERT_EQ(ring.records[k].bDtmf, 1) << "cycle " << k << " in the pause";
  }
  EXPECT_EQ(ring.iLastMarkedTime, ring.records[lastCycle].StartIndex);
  // Cycle 10 (ticks 320..351) lies in the 100 ms lead-in.
  EXPECT_EQ(ring.records[10].bDtmf, 0) << "the lead-in";
}

TEST_F(DtmfDigitsTest, RepeatRestartAndLengthRules) {
  struct Case {
    const char* name;
    Script script;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"the same key across a pause", Script(8000).key('5').pause(200).key('5'), "5"},
      {"the same key across noise", Script(8000).key('5').noise(300).key('5'), "5"},
      {"keys in turn", Script(8000).key('5').pause(100).key('6').pause(100).key('5'), "565"},
      {"a long key gives one digit", Script(8000).key('8', 1500), "8"},
      {"noise under two seconds keeps the string",
       Script(8000).key('1').pause(100).key('2').noise(1500).key('3'), "123"},
      {"two seconds without a detection restart it",
       Script(8000).key('1').pause(100).key('2').noise(2500).key('3'), "3"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ChannelContext& c = feed::openChannel(feed::params(8000, 16, true));
    feed::samples(c, tc.script.samples());
    EXPECT_EQ(digits(), tc.expected);
  }
}

TEST_F(DtmfDigitsTest, TheStringStopsAtNinetyNineDigits) {
  ChannelContext& c = feed::openChannel(feed::params(8000, 16, true));
  feed::samples(c, Script(8000).key('1').pause(100).samples());
  ASSERT_EQ(digits(), "1");
  std::string long98;
  while (long98.size() < 98) long98 = (long98.size() % 2 ? "2" : "1") + long98;
  // The string is written straight into the ring's buffer, giving 98 digits before more keys
  // arrive.
  std::strcpy(c.pCycleRing->szDtmfDigits, long98.c_str());
  ASSERT_EQ(long98.back(), '1');

  Script more(8000);
  more.key('2').pause(100).key('3').pause(100);
  feed::samples(c, more.samples());
  // The '2' makes 99 digits; the '3' after it is dropped.
  EXPECT_EQ(digits(), long98 + "2");
}

TEST_F(DtmfDigitsTest, GetDtmfDigitsChecksItsArgumentsFirst) {
  ChannelContext& c = feed::openChannel(feed::params(8000, 16, true));
  feed::samples(c, Script(8000).keys("123", 100).samples());
  ASSERT_STREQ(c.pCycleRing->szDtmfDigits, "123");
  // Channel 1 is terminated so it counts as closed in the checks below.
  channelTerminate(1);

  char buffer[8];
  auto call = [&](int16_t channel, int32_t size) {
    std::memset(buffer, 'x', sizeof buffer);
    return getDtmfDigits(channel, buffer, size);
  };
  // Refusals return true.
  EXPECT_TRUE(getDtmfDigits(0, nullptr, 10)) << "null buffer";
  EXPECT_TRUE(call(0, 0));
  EXPECT_EQ(buffer[0], 'x') << "nothing written for a size below 1";
  EXPECT_TRUE(call(0, -4));
  EXPECT_EQ(buffer[0], 'x');
  for (int16_t channel : {int16_t{2}, int16_t{-1}, int16_t{1}}) {
    EXPECT_TRUE(call(channel, 8)) << channel;
    // A bad or closed channel still writes an empty string when the size allows.
    EXPECT_EQ(buffer[0], '\0') << channel;
  }
  // "123" needs 4 bytes with its NUL; the call refuses and leaves an empty string.
  EXPECT_TRUE(call(0, 3)) << "no room for the NUL";
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_FALSE(call(0, 4));
  EXPECT_STREQ(buffer, "123");
  EXPECT_EQ(buffer[4], 'x') << "nothing beyond the NUL";
}

TEST_F(DtmfDigitsTest, ChannelProcessRefusesMoreThanOneFrame) {
  struct Case {
    int32_t rate;
    int16_t bits, cycles;
    uint32_t frameBytes;
  };
  // Frame bytes = frame samples × bytes per sample: 64 × 2, 192 × 1 and 2048 × 2.
  const Case cases[] = {{16000, 16, 1, 128}, {48000, 8, 1, 192}, {64000, 16, 8, 4096}};
  std::vector<uint8_t> in(8192, 0);
  std::vector<uint8_t> out(4096);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.rate);
    ChannelParams p = feed::params(tc.rate, tc.bits);
    p.sFrameCycles = tc.cycles;
    ChannelContext& c = feed::openChannel(p);
    ASSERT_EQ(static_cast<uint32_t>(c.iFrameSamples) * (tc.bits / 8), tc.frameBytes);
    // One byte over, two frames, and the largest buffer are all refused.
    for (uint32_t n : {tc.frameBytes + 1, tc.frameBytes * 2, 8192u}) {
      uint32_t outBytes = 99, speech = 0, high = 0, dtmf = 0, noise = 0, amplitude = 0, gain = 0;
      EXPECT_TRUE(channelProcess(0, in.data(), n, out.data(), &outBytes, &speech, &high, &dtmf,
                                 &noise, &amplitude, &gain))
          << n;
      // The output byte count, preset to 99, is cleared on refusal.
      EXPECT_EQ(outBytes, 0u);
      EXPECT_EQ(c.pSampleRing->writePosition(), 0) << "nothing reached the ring";
    }
  }
}

// The tray program's microphone channel through the public entry points: every key comes back
// whatever the substitution-test level, and the DTMF status is raised while a key sounds.
TEST_F(DtmfDigitsTest, SubstitutionTestsKeepEveryKey) {
  struct Timing {
    int32_t keyMs, gapMs;
  };
  const std::string keys = "0123456789*#ABCD";
  for (int32_t rate : {8000, 16000, 48000}) {
    for (const Timing timing : {Timing{150, 100}, Timing{300, 300}}) {
      Script script(rate);
      for (char k : keys) script.key(k, timing.keyMs).pause(timing.gapMs);
      const signals::Samples& input = script.samples();
      for (int32_t level : {0, 1, 2, 10}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, keys of " << timing.keyMs << " ms, level "
                                        << level);
        ChannelParams p = settings::trayMicrophone(rate, level);
        // The package is initialised before each channel so every level starts from the same
        // state.
        PackageParams package{5, nullptr};
        ASSERT_EQ(packageInit(&package), ENGINE_OK);
        ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
        const ChannelContext& c = mainChannels[0];
        const auto frame = static_cast<size_t>(c.iFrameSamples);
        // Per key: whether a frame taken in while it sounds reports the DTMF status.
        const size_t lead = static_cast<size_t>(signals::samplesFor(rate, 100));
        const size_t period =
            static_cast<size_t>(signals::samplesFor(rate, timing.keyMs + timing.gapMs));
        const size_t keySamples = static_cast<size_t>(signals::samplesFor(rate, timing.keyMs));
        std::string raised(keys.size(), '0');
        uint32_t statusBeforeFirstKey = 0;
        std::vector<uint8_t> out(4096);
        // Only whole frames are fed; a trailing partial frame is dropped.
        for (size_t at = 0; at + frame <= input.size(); at += frame) {
          const signals::Samples part(input.begin() + static_cast<std::ptrdiff_t>(at),
                                      input.begin() + static_cast<std::ptrdiff_t>(at + frame));
          const std::vector<uint8_t> in = signals::toDeviceBytes(part, true);
          uint32_t outBytes = 0, speech = 0, high = 0, dtmf = 0, noise = 0, amp = 0, gain = 0;
          ASSERT_FALSE(channelProcess(0, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                      &outBytes, &speech, &high, &dtmf, &noise, &amp, &gain));
          // A frame wholly inside the 100 ms lead-in must not raise the status.
          if (at + frame <= lead) statusBeforeFirstKey |= dtmf;
          // Only frames wholly within a key's sounding part count. At 8 kHz with 150/100 ms the
          // period is 2000 samples and the key part 1200, so a frame at offset 800 + 2000j + r
          // counts for key j when r + frame ≤ 1200.
          if (at >= lead && (at - lead) % period + frame <= keySamples && dtmf) {
            raised[(at - lead) / period] = '1';
          }
        }
        EXPECT_EQ(digits(), keys);
        EXPECT_EQ(statusBeforeFirstKey, 0u);
        EXPECT_EQ(raised, std::string(keys.size(), '1'));
      }
    }
  }
}
