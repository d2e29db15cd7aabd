// Appending processed far-end frames to the speaker ring: the latency cut, the wrap at the ring's
// end, overflow episodes and the request to empty the speaker buffer.
#include "audio_fixture.h"

namespace {

class SpeakerRingTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    ASSERT_TRUE(wave->init());
    wave->waveOutFormat = sim::pcmFormat(8000, 16);  // channel 1 runs at 8,000 Hz too
    wave->speakerRingCapacity = speakerRingCapacityFor(8000, true);
  }

  // Puts the ring at a fill level with both positions at `at`.
  void placeRing(int32_t at, int32_t filled) {
    wave->speakerRingRead = at;
    wave->speakerRingWrite = (at + filled) % wave->speakerRingCapacity;
    wave->speakerRingFilled = filled;
  }

  // A 64-byte frame whose sample i is i + 1.
  static std::vector<uint8_t> numberedFrame() {
    std::vector<uint8_t> frame;
    for (int i = 1; i <= 32; ++i) {
      frame.push_back(static_cast<uint8_t>(i));
      frame.push_back(0);
    }
    return frame;
  }

  std::vector<int> ringSamples(int32_t at, int count) const {
    std::vector<int> samples;
    for (int i = 0; i < count; ++i) {
      const int32_t byte = (at + 2 * i) % wave->speakerRingCapacity;
      samples.push_back(wave->speakerRing[byte] | (wave->speakerRing[byte + 1] << 8));
    }
    return samples;
  }
};

}  // namespace

// The cut keeps the ring near 50 ms (800 bytes at 8,000 Hz 16-bit). The blocks queued at the
// device do not count: the output thread keeps that queue short.
TEST_F(SpeakerRingTest, ChunksBeyond50MillisecondsAreShortenedTo95Percent) {
  struct Case {
    int queuedBlocks;
    int32_t filled;
    bool cut;
  };
  const Case cases[] = {
      {0, 700, false},  // 700 + 64 <= 800
      {0, 780, true},
      {4, 700, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.queuedBlocks << " blocks queued, " << c.filled << " in the ring");
    for (int i = 0; i < 40; ++i) {
      wave->outHeaders[i] = WAVEHDR{};
      if (i < c.queuedBlocks) {
        wave->outHeaders[i].dwFlags = WHDR_PREPARED | WHDR_INQUEUE;
        wave->outHeaders[i].dwBufferLength = 500;
      }
    }
    placeRing(0, c.filled);
    std::vector<uint8_t> frame = numberedFrame();
    wave->AddNewDataToSpeakerBuffer(frame.data(), 64);
    // Cut: 30 samples kept, samples 19 and 30 lost.
    std::vector<int> expected;
    for (int i = 0; i < 32; ++i) {
      if (!c.cut || (i != 19 && i != 30)) expected.push_back(i + 1);
    }
    EXPECT_EQ(wave->speakerRingFilled, c.filled + 2 * static_cast<int32_t>(expected.size()));
    EXPECT_EQ(ringSamples(c.filled, static_cast<int>(expected.size())), expected);
  }
}

TEST_F(SpeakerRingTest, ChunkCrossingTheEndIsStoredInTwoPieces) {
  placeRing(15980, 0);
  std::vector<uint8_t> frame = numberedFrame();
  wave->AddNewDataToSpeakerBuffer(frame.data(), 64);
  EXPECT_EQ(wave->speakerRingWrite, 44);
  EXPECT_EQ(wave->speakerRingFilled, 64);
  std::vector<int> expected;
  for (int i = 1; i <= 32; ++i) expected.push_back(i);
  EXPECT_EQ(ringSamples(15980, 32), expected);
}

TEST_F(SpeakerRingTest, OverflowEpisodeWarnsOnceAndAsksForAFlushFromIts101stDrop) {
  const std::string warning =
      "Trying to insert too many samples to speaker buffer - ignore new samples";
  HANDLE flush = wave->zeroSpeakerBufferEvent;
  ASSERT_NE(flush, nullptr);
  std::vector<uint8_t> frame = numberedFrame();
  placeRing(0, 15990);
  for (int drop = 1; drop <= 100; ++drop) wave->AddNewDataToSpeakerBuffer(frame.data(), 64);
  EXPECT_EQ(wave->speakerOverflowCount, 100u);
  EXPECT_EQ(WaitForSingleObject(flush, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  wave->AddNewDataToSpeakerBuffer(frame.data(), 64);
  EXPECT_EQ(WaitForSingleObject(flush, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(wave->speakerRingFilled, 15990);
  EXPECT_EQ(messagesOf("WARNING", "WaveLib::AddNewDataToSpeakerBuffer"),
            std::vector<std::string>{warning});

  // A chunk that fits ends the episode; the next drop starts a new one.
  placeRing(0, 0);
  wave->AddNewDataToSpeakerBuffer(frame.data(), 64);
  EXPECT_FALSE(wave->speakerOverflowWarned);
  placeRing(0, 15990);
  wave->AddNewDataToSpeakerBuffer(frame.data(), 64);
  EXPECT_EQ(wave->speakerOverflowCount, 1u);
  EXPECT_EQ(log.count("WARNING in WaveLib::AddNewDataToSpeakerBuffer, " + warning), 2);
}

TEST_F(SpeakerRingTest, RecordingGetsTheWholeChunkBeforeTheCut) {
  wave->recordingActive = 1;
  doubles::resetRecording(8000);
  placeRing(0, 1780);
  std::vector<uint8_t> frame = numberedFrame();
  const std::vector<uint8_t> original = frame;
  wave->AddNewDataToSpeakerBuffer(frame.data(), 64);
  EXPECT_EQ(doubles::recordedSpkBlocks(), std::vector<std::vector<uint8_t>>{original});
}
