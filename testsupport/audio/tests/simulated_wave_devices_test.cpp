// The simulated wave devices keep winmm's rules for buffers: prepared before queued, no
// unprepare or close while queued, reset gives every buffer back; thread callbacks are posted.
// They move audio at the format's byte rate on the test clock: capture from the near-end source
// (with the room's echo of the speaker), playback into the speaker sink.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/audio/seam/wave_api.h"
#include "testsupport/audio/scaled_clock.h"
#include "testsupport/audio/simulated_wave_devices.h"

namespace {

bool nextMessage(UINT message, MSG* out) {
  return PeekMessageA(out, nullptr, message, message, PM_REMOVE) != 0;
}

}  // namespace

TEST(SimulatedWaveDevices, CaptureBuffersFollowTheSystemsRules) {
  sim::simulatedWaveDevices().reset();
  sim::simulatedWaveDevices().setInputDevices({{"Mic", sim::everyMonoFormat()}});
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);

  WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
  EXPECT_EQ(WaveApi::waveInOpen(nullptr, 0, &format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  format.nAvgBytesPerSec = 1;  // inconsistent record
  EXPECT_EQ(WaveApi::waveInOpen(nullptr, 0, &format, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
  format.nAvgBytesPerSec = 32000;
  EXPECT_EQ(WaveApi::waveInOpen(nullptr, 1, &format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_BADDEVICEID);

  HWAVEIN in = nullptr;
  ASSERT_EQ(WaveApi::waveInOpen(&in, 0, &format, GetCurrentThreadId(), 0, CALLBACK_THREAD),
            MMSYSERR_NOERROR);
  EXPECT_TRUE(nextMessage(MM_WIM_OPEN, &message));

  uint8_t data[500];
  WAVEHDR header{};
  header.lpData = reinterpret_cast<LPSTR>(data);
  header.dwBufferLength = sizeof data;
  EXPECT_EQ(WaveApi::waveInAddBuffer(in, &header, sizeof header), WAVERR_UNPREPARED);
  EXPECT_EQ(WaveApi::waveInPrepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveApi::waveInAddBuffer(in, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveApi::waveInUnprepareHeader(in, &header, sizeof header), WAVERR_STILLPLAYING);
  EXPECT_EQ(WaveApi::waveInClose(in), WAVERR_STILLPLAYING);

  EXPECT_EQ(WaveApi::waveInReset(in), MMSYSERR_NOERROR);
  EXPECT_TRUE(header.dwFlags & WHDR_DONE);
  ASSERT_TRUE(nextMessage(MM_WIM_DATA, &message));
  EXPECT_EQ(reinterpret_cast<WAVEHDR*>(message.lParam), &header);
  EXPECT_EQ(WaveApi::waveInUnprepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveApi::waveInClose(in), MMSYSERR_NOERROR);
  EXPECT_TRUE(nextMessage(MM_WIM_CLOSE, &message));
  EXPECT_EQ(WaveApi::waveInClose(in), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(sim::simulatedWaveDevices().openDevices(true), 0);
}

TEST(SimulatedWaveDevices, SwitchesFailCapabilitiesAndOpens) {
  sim::SimulatedWaveDevice broken{"Speakers", sim::everyMonoFormat()};
  broken.failCapabilities = true;
  broken.failOpen = true;
  sim::simulatedWaveDevices().reset();
  sim::simulatedWaveDevices().setOutputDevices({broken});
  WAVEOUTCAPSA caps{};
  EXPECT_NE(WaveApi::waveOutGetDevCapsA(0, &caps, sizeof caps), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
  EXPECT_EQ(WaveApi::waveOutOpen(nullptr, 0, &format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  HWAVEOUT out = nullptr;
  EXPECT_EQ(WaveApi::waveOutOpen(&out, 0, &format, 0, 0, 0), MMSYSERR_ALLOCATED);
  EXPECT_EQ(out, nullptr);
}

namespace {

constexpr DWORD kBlock = 500;

// A capture device at 8,000 Hz 16-bit with 40 buffers, its messages on this thread.
class PacedCapture {
 public:
  explicit PacedCapture(const WAVEFORMATEX& format) {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_EQ(WaveApi::waveInOpen(&in, 0, &format, GetCurrentThreadId(), 0, CALLBACK_THREAD),
              MMSYSERR_NOERROR);
    for (int i = 0; i < 40; ++i) {
      headers[i].lpData = reinterpret_cast<LPSTR>(data[i]);
      headers[i].dwBufferLength = kBlock;
      WaveApi::waveInPrepareHeader(in, &headers[i], sizeof(WAVEHDR));
      WaveApi::waveInAddBuffer(in, &headers[i], sizeof(WAVEHDR));
    }
  }
  // Moves the held test clock on by `testMs` and lets the pacing threads catch up (a real
  // pause), taking the filled buffers and giving them back meanwhile.
  void advance(DWORD testMs) {
    sim::scaledClock().advance(testMs);
    MSG message;
    for (int pass = 0; pass < 30; ++pass) {
      while (PeekMessageA(&message, nullptr, MM_WIM_DATA, MM_WIM_DATA, PM_REMOVE)) {
        auto* header = reinterpret_cast<WAVEHDR*>(message.lParam);
        received += header->dwBytesRecorded;
        WaveApi::waveInAddBuffer(in, header, sizeof(WAVEHDR));
      }
      Sleep(1);
    }
  }
  ~PacedCapture() {
    WaveApi::waveInReset(in);
    for (WAVEHDR& header : headers) WaveApi::waveInUnprepareHeader(in, &header, sizeof header);
    WaveApi::waveInClose(in);
  }

  HWAVEIN in = nullptr;
  WAVEHDR headers[40] = {};
  uint8_t data[40][512] = {};
  uint64_t received = 0;
};

int16_t sampleAt(const std::vector<uint8_t>& bytes, size_t index) {
  return static_cast<int16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

}  // namespace

TEST(SimulatedWaveDevices, CaptureRunsAtTheByteRateFromTheNearEndSource) {
  sim::SimulatedWaveDevices& devices = sim::simulatedWaveDevices();
  devices.reset();
  devices.setInputDevices({{"Mic", sim::everyMonoFormat()}});
  sim::NearEndSource source;
  source.rate = 16000;  // read at 8,000 Hz: every second sample
  for (int i = 0; i < 160000; ++i) source.speech.push_back(static_cast<int16_t>(i * 7 - 20000));
  devices.setNearEndSource(source);
  sim::scaledClock().reset();
  sim::scaledClock().holdTime();  // the test moves time, so late threads cannot blur the count

  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  PacedCapture capture(format);
  ASSERT_EQ(WaveApi::waveInStart(capture.in), MMSYSERR_NOERROR);
  for (int step = 0; step < 40; ++step) capture.advance(100);

  // Four seconds of 16,000 bytes a second, in whole buffers, however the pacing thread was
  // scheduled.
  EXPECT_EQ(capture.received, 64000u);
  EXPECT_EQ(devices.capturedLostBytes(), 0u);
  const std::vector<uint8_t> bytes = devices.capturedBytes();
  ASSERT_GE(bytes.size(), 2000u);
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(sampleAt(bytes, i), source.speech[2 * i]) << i;
}

TEST(SimulatedWaveDevices, PlaybackConsumesBlocksAtTheByteRateAndTheRoomEchoesThem) {
  sim::SimulatedWaveDevices& devices = sim::simulatedWaveDevices();
  devices.reset();
  devices.setInputDevices({{"Mic", sim::everyMonoFormat()}});
  devices.setOutputDevices({{"Speakers", sim::everyMonoFormat()}});
  sim::NearEndSource room;
  room.echoGain = 0.5;
  room.echoDelayMs = 40;
  devices.setNearEndSource(room);
  sim::scaledClock().reset();
  sim::scaledClock().holdTime();

  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  PacedCapture capture(format);
  ASSERT_EQ(WaveApi::waveInStart(capture.in), MMSYSERR_NOERROR);

  HWAVEOUT out = nullptr;
  ASSERT_EQ(WaveApi::waveOutOpen(&out, 0, &format, 0, 0, 0), MMSYSERR_NOERROR);
  std::vector<uint8_t> tone(3200);  // 200 ms of a constant 8,000
  for (size_t i = 0; i < tone.size(); i += 2) tone[i + 1] = 0x1F;  // 0x1F00 = 7,936
  WAVEHDR block{};
  block.lpData = reinterpret_cast<LPSTR>(tone.data());
  block.dwBufferLength = static_cast<DWORD>(tone.size());
  ASSERT_EQ(WaveApi::waveOutPrepareHeader(out, &block, sizeof block), MMSYSERR_NOERROR);
  ASSERT_EQ(WaveApi::waveOutWrite(out, &block, sizeof block), MMSYSERR_NOERROR);

  capture.advance(100);
  EXPECT_FALSE(block.dwFlags & WHDR_DONE);
  EXPECT_EQ(WaveApi::waveOutUnprepareHeader(out, &block, sizeof block), WAVERR_STILLPLAYING);
  EXPECT_EQ(WaveApi::waveOutClose(out), WAVERR_STILLPLAYING);
  capture.advance(300);
  EXPECT_TRUE(block.dwFlags & WHDR_DONE);
  EXPECT_EQ(devices.speakerBytes(), tone);

  // The microphone heard the tone at half its level for its 200 ms (1,600 samples), 40 ms
  // after it was played.
  const std::vector<uint8_t> heard = devices.capturedBytes();
  int echoed = 0;
  for (size_t i = 0; i < heard.size() / 2; ++i) {
    const int16_t sample = sampleAt(heard, i);
    if (sample == 3968) {
      ++echoed;
      EXPECT_GE(i, 320u);
    } else {
      EXPECT_EQ(sample, 0) << i;
    }
  }
  EXPECT_EQ(echoed, 1600);
  EXPECT_EQ(WaveApi::waveOutUnprepareHeader(out, &block, sizeof block), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveApi::waveOutClose(out), MMSYSERR_NOERROR);
}

TEST(SimulatedWaveDevices, PlaybackResetGivesQueuedBlocksBackAndSwitchesFailCalls) {
  sim::SimulatedWaveDevice speakers{"Speakers", sim::everyMonoFormat()};
  speakers.failPrepares = 1;
  speakers.failQueues = 1;
  sim::SimulatedWaveDevices& devices = sim::simulatedWaveDevices();
  devices.reset();
  devices.setOutputDevices({speakers});
  sim::scaledClock().reset();
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  HWAVEOUT out = nullptr;
  ASSERT_EQ(WaveApi::waveOutOpen(&out, 0, &format, 0, 0, 0), MMSYSERR_NOERROR);
  std::vector<uint8_t> second(16000);
  WAVEHDR block{};
  block.lpData = reinterpret_cast<LPSTR>(second.data());
  block.dwBufferLength = static_cast<DWORD>(second.size());
  EXPECT_EQ(WaveApi::waveOutPrepareHeader(out, &block, sizeof block), MMSYSERR_NOMEM);
  EXPECT_EQ(WaveApi::waveOutPrepareHeader(out, &block, sizeof block), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveApi::waveOutWrite(out, &block, sizeof block), MMSYSERR_ERROR);
  EXPECT_EQ(WaveApi::waveOutWrite(out, &block, sizeof block), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveApi::waveOutReset(out), MMSYSERR_NOERROR);
  EXPECT_TRUE(block.dwFlags & WHDR_DONE);
  EXPECT_LT(devices.speakerBytes().size(), second.size());
  EXPECT_EQ(WaveApi::waveOutUnprepareHeader(out, &block, sizeof block), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveApi::waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(devices.writtenBlocks(), 1);
}

// A limited device plays its blocks and then holds the rest, however much time passes.
TEST(SimulatedWaveDevices, LimitedPlaybackHoldsTheRestUntilLifted) {
  sim::SimulatedWaveDevices& devices = sim::simulatedWaveDevices();
  devices.reset();
  devices.setOutputDevices({{"Speakers", sim::everyMonoFormat()}});
  sim::scaledClock().reset();
  sim::scaledClock().holdTime();
  devices.limitPlayback(1);
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  HWAVEOUT out = nullptr;
  ASSERT_EQ(WaveApi::waveOutOpen(&out, 0, &format, 0, 0, 0), MMSYSERR_NOERROR);
  uint8_t data[2][kBlock] = {};
  WAVEHDR blocks[2] = {};
  for (int i = 0; i < 2; ++i) {
    blocks[i].lpData = reinterpret_cast<LPSTR>(data[i]);
    blocks[i].dwBufferLength = kBlock;
    ASSERT_EQ(WaveApi::waveOutPrepareHeader(out, &blocks[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(WaveApi::waveOutWrite(out, &blocks[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  auto settles = [&](int returned) {
    for (int i = 0; i < 1000 && devices.returnedBlocks() < returned; ++i) Sleep(1);
    Sleep(30);  // the pacing thread's longest pause: a block that should not play would have
    return devices.returnedBlocks() == returned;
  };

  sim::scaledClock().advance(1000);  // sixteen blocks' time
  EXPECT_TRUE(settles(1));
  EXPECT_EQ(devices.speakerBytes().size(), kBlock);
  devices.limitPlayback(std::nullopt);
  EXPECT_TRUE(settles(2));
  EXPECT_EQ(devices.speakerBytes().size(), 2 * kBlock);
  for (WAVEHDR& block : blocks) WaveApi::waveOutUnprepareHeader(out, &block, sizeof block);
  EXPECT_EQ(WaveApi::waveOutClose(out), MMSYSERR_NOERROR);
}
