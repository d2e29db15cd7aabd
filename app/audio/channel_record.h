// The engine's channel record as the tray program fills it for its two channels.
#pragma once

#include <cstdint>

#include "app/controller/configuration_image.h"
#include "engine/engine.h"

// The record of channel 0 (the microphone) or 1 (the far end) at the given rate and sample
// width. `filtering` off sets the engine's bypass; registration applies to channel 0 only.
ChannelParams channelRecord(int32_t channel, bool registration, bool filtering,
                            const ConfigurationImage& configuration, int32_t rate,
                            int16_t bitsPerSample);

// Turns the record that channelInit has taken (and written back to) into the record of the
// same channel's echo-canceller pair.
void echoCancellerRecord(int32_t channel, const ConfigurationImage& configuration,
                         ChannelParams* record);
