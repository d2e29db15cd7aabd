// The whole chain as the tray program runs it, for the whole-chain digest test and the chain
// benchmark: channel 0 (the microphone, with a speaker profile) and channel 1 (the far end to the
// speaker), each through channelProcessCombo with its echo-canceller pair, and each channel's
// whole processed frame handed to the other pair as its echo reference. The near end is the
// minute of mixed input; the far end is the same mix five seconds on, and the microphone also
// hears what the speaker played 40 ms earlier at three eighths of its level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/engine.h"
#include "testsupport/signals.h"

namespace tray_chain {

// The tray's echo-canceller record of a channel (default echo aggressiveness) at rate.
ChannelParams echoRecord(int32_t rate, int32_t channel);

// What one channel returned for a frame: the call's result, the output bytes and the status
// values (zero where the call wrote none, as the tray counts them).
struct ChannelFrame {
  bool failed = false;
  uint32_t outBytes = 0;
  uint32_t speech = 0, highConfidence = 0, dtmf = 0, noiseLevel = 0, amplitude = 0, gain = 0;
  uint32_t echoLevel = 0;
  uint8_t out[4096];
};

// Feeds the samples at rate through channel 0, opened by the caller, one engine cycle a
// channelProcess call, and hands each frame's results to onFrame.
void feedChannel(const signals::Samples& x, int32_t rate,
                 const std::function<void(const ChannelFrame&)>& onFrame);

// The profile a registration of the samples at rate makes through channel 0, on the profile
// builder's registration channel; empty when the registration fails.
std::vector<uint8_t> registerVoice(const signals::Samples& voice, int32_t rate);

// Voice A's profile, registered at 48,000 Hz from the first 30 seconds of the build's sample
// voice, once per process; empty when the recording is missing or the registration fails.
const std::vector<uint8_t>& voiceAProfile();

class TrayChain {
 public:
  // Opens both channels and both pairs at rate, channel 0 with the profile (none when null);
  // false when an initialisation fails. The input is made here.
  bool open(int32_t rate, const std::vector<uint8_t>* profile, int32_t seconds = 60);
  // Terminates both channels and both pairs.
  void close();
  // One 4 ms frame of each channel, the far end first. The input starts again at its end (the
  // echo path runs on).
  void step();
  size_t frameCount() const { return near_.size() / frameSamples_; }
  const ChannelFrame& microphone() const { return frames_[0]; }
  const ChannelFrame& speaker() const { return frames_[1]; }

 private:
  void processChannel(int16_t channel, const uint8_t* in);

  size_t frameSamples_ = 0;
  signals::Samples near_;
  std::vector<uint8_t> farBytes_;
  std::vector<int16_t> echoRing_;  // what the speaker played, the last 40 ms
  size_t echoAt_ = 0;
  size_t at_ = 0;
  std::vector<uint8_t> microphoneIn_;
  ChannelFrame frames_[2];
};

}  // namespace tray_chain
