/*
 * Fills the engine's channel records from the configuration image. channelRecord sets fixed values
 * plus two fields derived from the noise-reduction aggressiveness; for channel 0 in registration
 * it returns the profile builder's record whole. echoCancellerRecord overwrites only the
 * echo-canceller fields of a record it is given.
 */
#include "app/audio/channel_record.h"

#include "tools/profile_builder/registration_run.h"

ChannelParams channelRecord(int32_t channel, bool registration, bool filtering,
                            const ConfigurationImage& configuration, int32_t rate,
                            int16_t bitsPerSample) {
  if (channel == 0 && registration) return registrationChannelRecord(rate, bitsPerSample);
  const int32_t noiseAggressiveness = configuration.noiseReductionAggressiveness;
  ChannelParams record{};
  // Aggressiveness 2 gives this field 2 and sLevel 11; 1 gives 2 and 9; any other value, 0 for
  // instance, gives 0 and 7.
  record.iSbtLevel = noiseAggressiveness == 1 || noiseAggressiveness == 2 ? 2 : 0;
  record.sBitsPerSample = bitsPerSample;
  record.iSampleRate = rate;
  record.sFrameCycles = 1;
  record.sLookAheadMs = 0;
  record.bDtmf = 1;
  record.bNoiseSuppression = 1;
  record.sSilenceStartPercent = 40;
  record.sSilenceStepPercent = 5;
  record.sSilenceFloorPercent = 100;
  record.sHoldDecayPercent = 10;
  record.sHoldRate = 1;
  record.sMinGainPercent = 100;
  record.sGainOffsetPercent = 0;
  record.sOutputDelay = 6;
  record.sAggressiveness = 2;
  record.sLevel = noiseAggressiveness == 2 ? 11 : noiseAggressiveness == 1 ? 9 : 7;
  record.bHoldCap = 0;
  record.bBypass = filtering ? 0 : 1;
  record.bNoSegmentation = 0;
  record.bAgc = 0;
  record.bRegistration = 0;
  record.pProfile = nullptr;
  record.bUseSharedProfile = 0;
  return record;
}

void echoCancellerRecord(int32_t channel, const ConfigurationImage& configuration,
                         ChannelParams* record) {
  const int32_t echoAggressiveness = configuration.echoCancellationAggressiveness;
  // Mild means any aggressiveness other than 1 or 2. Only channel 0 uses it, where it makes
  // parameter C 10 instead of 15.
  const bool mildEcho = echoAggressiveness != 1 && echoAggressiveness != 2;
  record->iSbtLevel = 2;
  record->sOutputDelay = 2;
  record->sAecMode = 8;
  // Both lags come to 15 frames, one more than the lead a side may take.
  record->sReferenceLagFrames = kEchoSideLeadFrames + 1;
  record->sMicrophoneLagFrames = kEchoSideLeadFrames + 1;
  record->sAecParamA = 6;
  record->sAecParamB = 10;
  record->sAecParamC = channel == 0 && mildEcho ? 10 : 15;
  record->sAecParamD = 10;
  record->sAecRatioHighPercent = 100;
  record->sAecRatioLowPercent = 1;
  // Channel 0: aggressiveness 2 gives code 1, anything else 0. Channel 1: 2 gives 5, 1 gives 3,
  // anything else 1.
  if (channel == 0) {
    record->sMaxDelayCode = echoAggressiveness == 2 ? 1 : 0;
  } else {
    record->sMaxDelayCode = echoAggressiveness == 2 ? 5 : echoAggressiveness == 1 ? 3 : 1;
  }
  record->sMinDelayCode = 0;
  record->iAecParamE = 2000;
  record->iAecParamF = 2000;
  record->sAecMinGainPercent = 0;
  record->sComfortNoisePercent = 100;
}
