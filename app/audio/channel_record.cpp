#include "app/audio/channel_record.h"

ChannelParams channelRecord(int32_t channel, bool registration, bool filtering,
                            const ConfigurationImage& configuration, int32_t rate,
                            int16_t bitsPerSample) {
  const int32_t noiseAggressiveness = configuration.noiseReductionAggressiveness;
  ChannelParams record{};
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
  record.bRegistration = channel == 0 && registration ? 1 : 0;
  record.pProfile = nullptr;
  record.bUseSharedProfile = 0;
  return record;
}
