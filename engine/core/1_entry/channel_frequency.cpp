/*
 * Returns a main channel's sample rate, or 0 for any other channel number.
 */
#include "engine/core/1_entry/channel_context.h"
#include "engine/engine.h"

int32_t channelFrequency(int16_t channel) {
  if (channel != 0 && channel != 1) return 0;
  return mainChannels[channel].iFrequency;
}
