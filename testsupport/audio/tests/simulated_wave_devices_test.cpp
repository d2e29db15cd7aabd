// The simulated wave devices keep winmm's rules for buffers: prepared before queued, no
// unprepare or close while queued, reset gives every buffer back; thread callbacks are posted.
#include <gtest/gtest.h>

#include "app/audio/seam/wave_api.h"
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
  EXPECT_EQ(WaveApi::waveInStart(in), MMSYSERR_NOERROR);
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
