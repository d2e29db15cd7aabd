// Channel settings shared by the engine's tests and benchmarks.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace settings {

// A plain 16-bit channel with segmentation on: one cycle a frame, the shortest output delay,
// noise-reduction level 10; nothing else switched on.
inline ChannelParams segmentation(int32_t rate) {
  ChannelParams p{};
  p.sBitsPerSample = 16;
  p.iSampleRate = rate;
  p.sFrameCycles = 1;
  p.sOutputDelay = 6;
  p.sLevel = 10;
  return p;
}

// The tray program's microphone channel: DTMF detection and suppression on, substitution tests
// at sbtLevel.
inline ChannelParams trayMicrophone(int32_t rate, int32_t sbtLevel) {
  ChannelParams p{};
  p.iSbtLevel = sbtLevel;
  p.sBitsPerSample = 16;
  p.iSampleRate = rate;
  p.sFrameCycles = 1;
  p.bDtmf = 1;
  p.bNoiseSuppression = 1;
  p.sSilenceStartPercent = 40;
  p.sSilenceStepPercent = 5;
  p.sSilenceFloorPercent = 100;
  p.sHoldDecayPercent = 10;
  p.sHoldRate = 1;
  p.sMinGainPercent = 100;
  p.sOutputDelay = 6;
  p.sAggressiveness = 2;
  p.sLevel = 11;
  return p;
}

// Level-12 suppression, no segmentation and unity silence gain: every cycle is a silence cycle
// whose only change is the suppression.
inline ChannelParams suppressionOnly(int32_t rate, bool suppression) {
  ChannelParams p{};
  p.sBitsPerSample = 16;
  p.iSampleRate = rate;
  p.sFrameCycles = 1;
  p.bNoiseSuppression = suppression ? 1 : 0;
  p.sSilenceStartPercent = 100;
  p.sSilenceFloorPercent = 100;
  p.sMinGainPercent = 100;
  p.sOutputDelay = 6;
  p.sLevel = 12;
  p.bNoSegmentation = 1;
  return p;
}

// The speaker profile builder's registration channel: substitution tests at level 1, noise
// suppression on, registration mode.
inline ChannelParams registration(int32_t rate) {
  ChannelParams p{};
  p.iSbtLevel = 1;
  p.sBitsPerSample = 16;
  p.iSampleRate = rate;
  p.sFrameCycles = 1;
  p.bNoiseSuppression = 1;
  p.sSilenceStepPercent = 5;
  p.sSilenceFloorPercent = 100;
  p.sHoldDecayPercent = 40;
  p.sHoldRate = 1;
  p.sMinGainPercent = 100;
  p.sOutputDelay = 6;
  p.sAggressiveness = 2;
  p.sLevel = 10;
  p.iAgcTarget = 32000;
  p.iAgcMinPercent = 50;
  p.iAgcMaxPercent = 500;
  p.bRegistration = 1;
  return p;
}

}  // namespace settings
