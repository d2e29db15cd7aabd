#include "testsupport/engine_chain/tray_chain.h"

#include <algorithm>
#include <cstring>

#include "testsupport/channel_settings.h"
#include "testsupport/mixed_input.h"
#include "testsupport/sample_voice.h"

namespace tray_chain {

namespace {

constexpr int32_t kProfileRate = 48000;
constexpr size_t kProfileSeconds = 30;
constexpr int32_t kFarEndLeadSeconds = 5;
constexpr size_t kEchoFrames = 10;  // 40 ms

std::vector<uint8_t> registerVoiceA() {
  std::vector<int16_t> voice;
  int32_t rate = 0;
  if (!readWavSamples(sampleVoicePath('a'), voice, rate) || rate != kProfileRate) return {};
  voice.resize(std::min(voice.size(), kProfileSeconds * kProfileRate));
  return registerVoice(voice, rate);
}

int16_t saturated(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

ChannelParams echoRecord(int32_t rate, int32_t channel) {
  ChannelParams p = settings::trayEcho(rate);
  p.sOutputDelay = 2;
  p.sMaxDelayCode = static_cast<int16_t>(channel == 0 ? 0 : 3);
  return p;
}

void feedChannel(const signals::Samples& x, int32_t rate,
                 const std::function<void(const ChannelFrame&)>& onFrame) {
  const size_t frame = static_cast<size_t>(rate) * 32 / 8000;
  ChannelFrame f;
  for (size_t at = 0; at + frame <= x.size(); at += frame) {
    f.failed = channelProcess(0, reinterpret_cast<const uint8_t*>(&x[at]),
                              static_cast<uint32_t>(frame * 2), f.out, &f.outBytes, &f.speech,
                              &f.highConfidence, &f.dtmf, &f.noiseLevel, &f.amplitude, &f.gain);
    onFrame(f);
  }
}

std::vector<uint8_t> registerVoice(const signals::Samples& voice, int32_t rate) {
  std::vector<uint8_t> profile;
  ChannelParams p = settings::registration(rate);
  if (channelInit(0, &p) != ENGINE_OK) return profile;
  feedChannel(voice, rate, [](const ChannelFrame&) {});
  uint32_t size = 0;
  if (registrationFinish(0, &size) == ENGINE_OK) {
    profile.assign(size, 0);
    if (registrationCopyProfile(0, profile.data())) profile.clear();
  }
  channelTerminate(0);
  return profile;
}

const std::vector<uint8_t>& voiceAProfile() {
  static const std::vector<uint8_t> profile = registerVoiceA();
  return profile;
}

bool TrayChain::open(int32_t rate, const std::vector<uint8_t>* profile, int32_t seconds) {
  frameSamples_ = static_cast<size_t>(rate / 250);
  near_ = signals::mixedInput(rate, seconds);
  const size_t lead = std::min(near_.size(), static_cast<size_t>(rate) * kFarEndLeadSeconds);
  signals::Samples far(near_.begin() + static_cast<std::ptrdiff_t>(lead), near_.end());
  far.insert(far.end(), near_.begin(), near_.begin() + static_cast<std::ptrdiff_t>(lead));
  farBytes_ = signals::toDeviceBytes(far, true);
  echoRing_.assign(kEchoFrames * frameSamples_, 0);
  echoAt_ = 0;
  at_ = 0;
  microphoneIn_.assign(frameSamples_ * 2, 0);
  for (int16_t channel = 0; channel < 2; ++channel) {
    ChannelParams main = settings::trayMicrophone(rate, 2);
    if (channel == 0 && profile != nullptr) {
      main.pProfile = reinterpret_cast<const SpeakerProfile*>(profile->data());
    }
    ChannelParams echo = echoRecord(rate, channel);
    if (channelInit(channel, &main) != ENGINE_OK || aecChannelInit(channel, &echo) != ENGINE_OK) {
      return false;
    }
  }
  return true;
}

void TrayChain::close() {
  for (int16_t channel = 0; channel < 2; ++channel) {
    channelTerminate(channel);
    aecChannelTerminate(channel);
  }
}

void TrayChain::processChannel(int16_t channel, const uint8_t* in) {
  ChannelFrame& f = frames_[channel];
  const auto bytes = static_cast<uint32_t>(frameSamples_ * 2);
  f.outBytes = bytes;
  f.speech = f.highConfidence = f.dtmf = f.noiseLevel = f.amplitude = f.gain = f.echoLevel = 0;
  f.failed = channelProcessCombo(channel, in, bytes, f.out, &f.outBytes, &f.speech,
                                 &f.highConfidence, &f.dtmf, &f.noiseLevel, &f.amplitude, &f.gain,
                                 &f.echoLevel);
  // A whole processed frame is the other pair's echo reference.
  if (f.outBytes == bytes) spkAecProcess(static_cast<int16_t>(1 - channel), f.out, bytes);
}

void TrayChain::step() {
  if ((at_ + 1) * frameSamples_ > near_.size()) at_ = 0;
  const size_t first = at_ * frameSamples_;
  processChannel(1, farBytes_.data() + 2 * first);
  // The speaker plays the far end's output (silence while it has none); the microphone hears it
  // 40 ms later over the near end.
  const ChannelFrame& played = frames_[1];
  for (size_t i = 0; i < frameSamples_; ++i) {
    int16_t& echo = echoRing_[echoAt_ + i];
    const int32_t v = saturated(near_[first + i] + echo * 3 / 8);
    microphoneIn_[2 * i] = static_cast<uint8_t>(v & 0xFF);
    microphoneIn_[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    echo = 2 * i + 1 < played.outBytes
               ? static_cast<int16_t>(played.out[2 * i] | (played.out[2 * i + 1] << 8))
               : int16_t{0};
  }
  echoAt_ = (echoAt_ + frameSamples_) % echoRing_.size();
  processChannel(0, microphoneIn_.data());
  ++at_;
}

}  // namespace tray_chain
