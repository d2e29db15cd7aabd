#include "testsupport/audio/simulated_call.h"

#include <cstring>

#include "app/audio/seam/clock.h"
#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "testsupport/audio/simulated_driver.h"

namespace sim {

namespace {

void configure(const CallSettings& settings) {
  ConfigurationImage& configuration = guiInterface.configuration;
  std::strcpy(configuration.audioInDevice, kCallMicrophone);
  std::strcpy(configuration.audioOutDevice, kCallSpeaker);
  configuration.echoCancellation = settings.echoCancellation ? 1 : 0;
  configuration.noiseReduction = settings.noiseReduction ? 1 : 0;
  configuration.incomingEchoCancellation = 0;
  configuration.incomingNoiseReduction = 0;
}

}  // namespace

std::vector<int16_t> samplesOf(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return samples;
}

CallOutcome runCall(WaveLib& wave, const CallSettings& settings) {
  SimulatedWaveDevices& devices = simulatedWaveDevices();
  devices.setInputDevices({{kCallMicrophone, settings.microphoneFormats}});
  devices.setOutputDevices({{kCallSpeaker, settings.speakerFormats}});
  devices.setNearEndSource(settings.nearEnd);
  configure(settings);

  wave.startDriverLoopInNewThread(settings.filtering);
  SimulatedVoip voip;
  voip.call(settings.voip);
  const uint64_t begin = Clock::monotonicMilliseconds();
  uint64_t reported = 0;
  for (;;) {
    const uint64_t played = Clock::monotonicMilliseconds() - begin;
    if (played >= settings.lengthMilliseconds) break;
    if (settings.progress && played >= reported + 500) {
      reported = played;
      settings.progress(static_cast<DWORD>(played));
    }
    Sleep(10);
  }
  CallOutcome outcome;
  outcome.microphoneFormat = wave.waveInFormat;
  outcome.speakerFormat = wave.waveOutFormat;
  voip.hangUp();
  // The driver loop stops both paths when the driver reports the devices closed.
  const DWORD hungUp = GetTickCount();
  while ((wave.captureActive || wave.speakerActive) && GetTickCount() - hungUp < 20000) Sleep(10);
  wave.quitDriverLoop = 1;
  if (wave.driverLoopThreadHandle != nullptr) {
    WaitForSingleObject(wave.driverLoopThreadHandle, 30000);
    CloseHandle(wave.driverLoopThreadHandle);
    wave.driverLoopThreadHandle = nullptr;
  }
  outcome.loopEnded = guiInterface.driverLoopEnded != 0;
  outcome.microphone = devices.capturedBytes();
  outcome.lostMicrophoneBytes = devices.capturedLostBytes();
  outcome.speaker = devices.speakerBytes();
  outcome.virtualMic = simulatedDriver().captureBytes();
  return outcome;
}

}  // namespace sim
