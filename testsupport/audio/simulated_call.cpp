/*
 * Runs one whole call against the real WaveLib driver loop. runCall points the simulated wave
 * devices and the configuration at the two named simulated devices, starts the driver loop thread,
 * and lets a SimulatedVoip play the far end for the set length. It then hangs up, waits for both
 * paths to stop and the loop thread to end, and gathers what each simulated side saw.
 * deliveryDelayMs compares when the microphone heard each sample with when the matching position
 * reached the virtual microphone.
 */
#include "testsupport/audio/simulated_call.h"

#include <algorithm>
#include <cstring>

#include "app/audio/seam/clock.h"
#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "testsupport/audio/simulated_driver.h"

namespace sim {

namespace {

void configure(const CallSettings& settings) {
  // Writes into the shared guiInterface that the driver loop reads; incoming echo cancellation and
  // noise reduction are always switched off here.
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
    // Low byte first; a trailing odd byte is dropped by the halved size above.
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return samples;
}

double deliveryDelayMs(const CallOutcome& outcome) {
  const std::vector<CaptureTiming>& heard = outcome.microphoneTimings;
  // A block align of 0 would stall the byte loop below and divide by zero, so 1 is the least value
  // used.
  const WORD micAlign = std::max<WORD>(1, outcome.microphoneFormat.nBlockAlign);
  const WORD outAlign = std::max<WORD>(1, outcome.virtualMicFormat.nBlockAlign);
  const uint64_t micRate = outcome.microphoneFormat.nSamplesPerSec;
  const uint64_t outRate = outcome.virtualMicFormat.nSamplesPerSec;
  if (heard.empty() || micRate == 0 || outRate == 0) return 0;
  double sum = 0;
  uint64_t counted = 0;
  uint64_t position = 0;  // of the virtual microphone's samples
  size_t timing = 0;
  for (const CaptureChunk& chunk : outcome.virtualMicChunks) {
    for (size_t byte = 0; byte + outAlign <= chunk.bytes.size(); byte += outAlign, ++position) {
      // Carries an output sample position over to a microphone byte offset by the rate ratio: at
      // 48000 Hz in and 16000 Hz out, output sample 10 is microphone sample 30, byte 60 for 2-byte
      // blocks.
      const size_t micByte = static_cast<size_t>(position * micRate / outRate) * micAlign;
      while (timing + 1 < heard.size() && heard[timing + 1].offset <= micByte) ++timing;
      // The current timing covers bytes up to the next timing's offset, or up to the end of what
      // the microphone delivered.
      const size_t end = timing + 1 < heard.size() ? heard[timing + 1].offset : outcome.microphone.size();
      // Positions before the first timing or past the delivered bytes are skipped and left out of
      // the average.
      if (micByte < heard[timing].offset || micByte >= end) continue;
      // The heard time is the timing's first-sample time plus the whole samples into it at that
      // timing's own rate, so 160 samples at 16000 Hz add 10 ms.
      const double heardMs = heard[timing].firstSampleMs +
                             static_cast<double>((micByte - heard[timing].offset) / micAlign) * 1000.0 /
                                 static_cast<double>(heard[timing].rate);
      // Every sample of a chunk shares the chunk's arrival time.
      sum += chunk.arrivalMs - heardMs;
      ++counted;
    }
  }
  return counted > 0 ? sum / static_cast<double>(counted) : 0;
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
  // The length is measured on the Clock seam, which may be the scaled test clock, while the poll
  // below sleeps 10 real milliseconds.
  const uint64_t begin = Clock::monotonicMilliseconds();
  uint64_t reported = 0;
  for (;;) {
    const uint64_t played = Clock::monotonicMilliseconds() - begin;
    if (played >= settings.lengthMilliseconds) break;
    // Reports at most once per 500 ms of played time, counted from the last report rather than
    // from a fixed grid.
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
  outcome.farEndSentBytes = voip.sentBytes();
  // The driver loop stops both paths when the driver reports the devices closed.
  const DWORD hungUp = GetTickCount();
  while ((wave.captureActive || wave.speakerActive) && GetTickCount() - hungUp < 20000) Sleep(10);
  // The quit flag is set only after both paths have stopped or 20 seconds have passed, and the
  // loop thread then gets up to 30 seconds to end.
  wave.quitDriverLoop = 1;
  if (wave.driverLoopThreadHandle != nullptr) {
    WaitForSingleObject(wave.driverLoopThreadHandle, 30000);
    CloseHandle(wave.driverLoopThreadHandle);
    // Cleared so that a later call on the same WaveLib does not wait on or close a stale handle.
    wave.driverLoopThreadHandle = nullptr;
  }
  // Read only after the thread wait, so it reflects how the loop ended.
  outcome.loopEnded = guiInterface.driverLoopEnded != 0;
  outcome.microphone = devices.capturedBytes();
  outcome.lostMicrophoneBytes = devices.capturedLostBytes();
  outcome.speaker = devices.speakerBytes();
  outcome.farEndUnreadBytes = simulatedDriver().queuedSpeakerBytes();
  outcome.microphoneTimings = devices.captureTimings();
  outcome.virtualMic = simulatedDriver().captureBytes();
  outcome.virtualMicChunks = simulatedDriver().captureChunks();
  outcome.virtualMicFormat = wave.driverCaptureFormat;
  return outcome;
}

}  // namespace sim
