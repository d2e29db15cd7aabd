// The engine console: channel formats, named parameters and the console loop.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/1_entry/cli.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/core/tests/channel_feed.h"
#include "engine/engine.h"

namespace {

// A console over a string: lines split at line ends, longer lines cut as a terminal driver would.
class StringConsole : public ConsoleStream {
 public:
  explicit StringConsole(std::string input) : input_(std::move(input)) {}
  bool readLine(char* line, size_t size) override {
    if (at_ >= input_.size()) return false;
    size_t end = input_.find('\n', at_);
    if (end == std::string::npos) end = input_.size();
    // The line is cut to size - 1 characters, leaving room for the terminator. The rest of an
    // overlong line is skipped because at_ moves past its line end.
    const std::string whole = input_.substr(at_, end - at_).substr(0, size - 1);
    std::memcpy(line, whole.c_str(), whole.size() + 1);
    at_ = end + 1;
    return true;
  }
  // Everything printed is collected so a test can compare the whole transcript.
  void print(const char* text) override { printed += text; }
  std::string printed;

 private:
  std::string input_;
  size_t at_ = 0;
};

class CliTest : public ::testing::Test {
 protected:
  // audioDirectory is global and the console tests change it, so it is saved here and restored in
  // TearDown.
  void SetUp() override { std::snprintf(saved, sizeof saved, "%s", audioDirectory); }
  void TearDown() override {
    channelTerminate(0);
    std::snprintf(audioDirectory, sizeof audioDirectory, "%s", saved);
    // Puts channel 0 back to 8 kHz, 16-bit, with the frame, look-ahead and amplitude values the
    // tests change. setRate is called only after all of them are set.
    Cli::setMainChannelFormat(8000, true);
    mainChannels[0].iFrameTicks = 32;
    mainChannels[0].iLookAheadTicks = 0;
    mainChannels[0].iMinAmplitudeForPotentialSegment = 500;
    mainChannels[0].setRate();
  }

  std::string get(const char* name) {
    char text[300];
    cli.getParameter(name, text, sizeof text);
    return text;
  }

  // Runs the console over the given input and returns what it printed.
  std::string console(const std::string& input) {
    StringConsole stream(input);
    cli.run(stream);
    return stream.printed;
  }

  char saved[256];
};

}  // namespace

TEST_F(CliTest, ChannelFormatIsClampedAndSizesFollow) {
  auto far = std::make_unique<ChannelContext>();
  // Rates are clamped to 8000..64000. At 64 kHz a 32-tick frame is 8 samples per tick, 256
  // samples.
  Cli::setChannelFormat(far.get(), 4000, false);
  EXPECT_EQ(far->iFrequency, 8000);
  EXPECT_EQ(far->bSixteenBit, 0);
  Cli::setChannelFormat(far.get(), 96000, true);
  EXPECT_EQ(far->iFrequency, 64000);
  EXPECT_EQ(far->iFrameSamples, 256);

  ChannelContext& c = feed::openChannel(feed::params(8000));
  // 48 kHz is 6 samples per tick at 8 ticks per ms, so a 32-tick frame is 192 samples.
  Cli::setMainChannelFormat(48000, false);
  EXPECT_EQ(c.iFrequency, 48000);
  EXPECT_EQ(c.bSixteenBit, 0);
  EXPECT_EQ(c.iFrameSamples, 192);
  EXPECT_EQ(c.pSampleRing->iRateFactor, 6) << "the tick map follows the rate";
}

TEST_F(CliTest, ParametersReadAndSetTheFirstMainChannel) {
  ChannelContext& c = feed::openChannel(feed::params(16000));
  // Read-only names answer too, and an unknown name is echoed back. Every value read ends in a
  // space.
  EXPECT_EQ(get("NewLine"), "\n");
  EXPECT_EQ(get("Sync"), "Sync ");
  EXPECT_EQ(get("AudioDirectory"), "..\\audio\\ ");
  EXPECT_EQ(get("Frequency"), "16000 ");
  EXPECT_EQ(get("BitsPerSample"), "16 ");
  EXPECT_EQ(get("FrameBufferSize"), "4 ");
  EXPECT_EQ(get("MaxDelayBufferSize"), "24 ");
  EXPECT_EQ(get("LastRegistrationFile"), "None ");
  EXPECT_EQ(get("StatusRegistration"), "false ");
  EXPECT_EQ(get("NoSuchThing"), "NoSuchThing ");

  struct Case {
    const char* name;
    const char* value;
    const char* readBack;
  };
  // Sizes are in milliseconds at 8 ticks each, so the tick limits become 32 ms, 4 ms and 12 ms.
  // The delay is at most 50 cycles of 4 ms each.
  const Case cases[] = {
      {"MinAmplitudeForPotentialSegment", "750", "750 "},
      {"FrameBufferSize", "12", "12 "},
      {"FrameBufferSize", "100", "32 "},  // at most 256 ticks
      {"FrameBufferSize", "1", "4 "},     // at least 32 ticks
      {"LookAheadBufferSize", "5", "5 "},
      {"LookAheadBufferSize", "50", "12 "},  // at most 96 ticks
      {"LookAheadBufferSize", "-8", "0 "},
      {"MaxDelayBufferSize", "40", "40 "},
      {"MaxDelayBufferSize", "1000", "200 "},  // at most 50 cycles
      {"Frequency", "24000", "24000 "},
      {"BitsPerSample", "8", "8 "},
      {"BitsPerSample", "16", "16 "},
      {"AudioDirectory", "D:\\voices\\", "D:\\voices\\ "},
  };
  for (const Case& tc : cases) {
    EXPECT_FALSE(cli.setParameter(tc.name, tc.value)) << tc.name << "=" << tc.value;
    EXPECT_EQ(get(tc.name), tc.readBack) << tc.name << "=" << tc.value;
  }
  EXPECT_EQ(c.iFrameSamples, 3 * 32) << "4 ms at 24 kHz";
  EXPECT_EQ(c.pOutputStage->iHistoryCycles, 4);

  // Sync and StatusRegistration cannot be set, nor can unknown names; setParameter returns true on
  // refusal.
  for (const char* refused : {"Sync", "StatusRegistration", "Nope"}) {
    EXPECT_TRUE(cli.setParameter(refused, "1")) << refused;
  }
  // Empty text, trailing junk, a lone sign and an out-of-range number are all refused, and the
  // last good value of 750 remains.
  for (const char* bad : {"", "12x", "-", "99999999999"}) {
    EXPECT_TRUE(cli.setParameter("MinAmplitudeForPotentialSegment", bad)) << bad;
  }
  EXPECT_EQ(c.iMinAmplitudeForPotentialSegment, 750);
}

TEST_F(CliTest, AudioDirectoryNeverOverrunsItsBuffer) {
  // The 255-character folder is kept whole. The 400-character one is refused outright rather than
  // cut.
  const std::string fits(255, 'a');
  EXPECT_FALSE(cli.setParameter("AudioDirectory", fits.c_str()));
  EXPECT_EQ(std::string(audioDirectory), fits);
  const std::string tooLong(400, 'b');
  EXPECT_TRUE(cli.setParameter("AudioDirectory", tooLong.c_str()));
  EXPECT_EQ(std::string(audioDirectory), fits) << "a folder that does not fit is refused";
}

TEST_F(CliTest, DelayNeedsAnInitialisedChannel) {
  // Setting the delay is refused once channel 0 has been terminated.
  channelTerminate(0);
  EXPECT_TRUE(cli.setParameter("MaxDelayBufferSize", "40"));
}

TEST_F(CliTest, ConsoleLoop) {
  feed::openChannel(feed::params(8000));
  const std::string longLine = std::string(300, 'F') + "\n";
  // Each line is preceded by the prompt. A bare name prints its value, while the assignment,
  // myClean, firstscan and the empty line print nothing. Sync prints a refusal. The 300-character
  // line is cut to 255 and echoed as an unknown name, and a last prompt appears before input runs
  // out.
  EXPECT_EQ(console("Frequency\nFrequency=16000\nFrequency\nmyClean\nfirstscan\n\nSync=3\n" +
                    longLine + "BitsPerSample"),
            "aaa->8000 aaa->aaa->16000 aaa->aaa->aaa->aaa->cannot set Sync\naaa->" +
                std::string(255, 'F') + " aaa->16 aaa->");
}
