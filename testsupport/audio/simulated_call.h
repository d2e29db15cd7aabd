// A whole simulated call through the audio side: the simulated devices (a microphone hearing the
// near end and the room's echo of the speaker), the VoIP actor playing the far end into the
// simulated driver, and the real driver loop with the real capture and playback paths. Used by
// the whole-call test and by the sample-call player.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/audio/simulated_voip.h"
#include "testsupport/audio/simulated_wave_devices.h"

class WaveLib;

namespace sim {

struct CallSettings {
  std::vector<AcceptedFormat> microphoneFormats = everyMonoFormat();
  std::vector<AcceptedFormat> speakerFormats = everyMonoFormat();
  NearEndSource nearEnd;
  VoipScript voip;
  bool filtering = true;
  bool echoCancellation = true;
  bool noiseReduction = true;
  DWORD lengthMilliseconds = 5000;  // from the VoIP program's open to its hang-up
  // Called about every 500 ms of the call with the milliseconds played so far.
  std::function<void(DWORD)> progress;
};

struct CallOutcome {
  std::vector<uint8_t> microphone;  // what the microphone delivered, in its open format
  std::vector<uint8_t> virtualMic;  // what the VoIP program heard, in the driver's capture format
  std::vector<uint8_t> speaker;     // what the speaker played, in its open format
  WAVEFORMATEX microphoneFormat{};
  WAVEFORMATEX speakerFormat{};
  uint64_t lostMicrophoneBytes = 0;  // captured while no buffer was queued
  uint64_t farEndSentBytes = 0;      // far end the VoIP program queued in the driver by the hang-up
  uint64_t farEndUnreadBytes = 0;    // of it, left in the driver when the call ended
  bool loopEnded = false;            // the driver loop ended on its quit flag
  // When the microphone heard its bytes, and when each piece reached the virtual microphone.
  std::vector<CaptureTiming> microphoneTimings;
  std::vector<CaptureChunk> virtualMicChunks;
  WAVEFORMATEX virtualMicFormat{};  // the driver's capture format
};

// The device names the call configures.
inline constexpr char kCallMicrophone[] = "Microphone (Simulated)";
inline constexpr char kCallSpeaker[] = "Speakers (Simulated)";

// Runs one call on `wave` from a fresh driver and fresh devices, and stops the driver loop.
CallOutcome runCall(WaveLib& wave, const CallSettings& settings);

// Milliseconds from the moment the microphone heard a sample to the moment the same sample
// position reached the virtual microphone, averaged over the virtual microphone's samples (one
// capture run; where the rates differ, a position is carried over by their ratio). The engine
// gives no output while its output delay fills, so the n-th sample out carries the n-th sample
// in and this is the whole delay through the filter; a shift of the content itself would show as
// a correlation lag on top.
double deliveryDelayMs(const CallOutcome& outcome);

// 16-bit little-endian bytes as samples, and back.
std::vector<int16_t> samplesOf(const std::vector<uint8_t>& bytes);

}  // namespace sim
