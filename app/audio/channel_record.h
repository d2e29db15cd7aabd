// The engine's channel record as the tray program fills it for its two channels.
#pragma once

#include <cstdint>

#include "app/controller/configuration_image.h"
#include "engine/engine.h"

// The record of channel 0 (the microphone) or 1 (the far end) at the given rate and sample
// width. `filtering` off sets the engine's bypass. Registration applies to channel 0 only and
// takes the profile builder's registration settings, so that a recording gives the same profile
// in both programs, whatever the user's filter settings.
ChannelParams channelRecord(int32_t channel, bool registration, bool filtering,
                            const ConfigurationImage& configuration, int32_t rate,
                            int16_t bitsPerSample);

// How far, in frames, one side of an echo-canceller pair may run ahead of the other before the
// engine feeds the other side silence: the lag the pair's record sets, less one.
inline constexpr int32_t kEchoSideLeadFrames = 14;

// Turns the record that channelInit has taken (and written back to) into the record of the
// same channel's echo-canceller pair.
void echoCancellerRecord(int32_t channel, const ConfigurationImage& configuration,
                         ChannelParams* record);
