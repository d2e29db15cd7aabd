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

// The tray program's microphone channel with its echo-canceller block (mode 8, lags of 15 frames).
inline ChannelParams trayEcho(int32_t rate) {
  ChannelParams p = trayMicrophone(rate, 2);
  p.sAecMode = 8;
  p.sReferenceLagFrames = 15;
  p.sMicrophoneLagFrames = 15;
  p.sAecParamA = 6;
  p.sAecParamB = 10;
  p.sAecParamC = 15;
  p.sAecParamD = 10;
  p.sAecRatioHighPercent = 100;
  p.sAecRatioLowPercent = 1;
  p.iAecParamE = 2000;
  p.iAecParamF = 2000;
  p.sAecMinGainPercent = 0;
  p.sComfortNoisePercent = 100;
  return p;
}

}  // namespace settings
