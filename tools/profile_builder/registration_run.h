// The engine's registration over a recording: the registration channel's settings and the run of
// a file's samples through engine channel 0 into a speaker profile. The profile builder runs it
// over a speaker's WAV file and the tray program over the joined registration parts, so that one
// recording gives one profile whichever program registers it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/engine.h"

// The registration channel's settings (all but the rate, registration and profile fields).
void initRegistrationChannelParams(ChannelParams& params);

// The whole record of a registration channel at a rate and sample width: registration mode, no
// profile.
ChannelParams registrationChannelRecord(int32_t rate, int16_t bitsPerSample);

// The 16-bit samples of the buffer a frame of frameSamples is processed in, in place: room for
// the frame and for the engine's whole output, whichever is larger.
uint32_t frameBufferSamples(uint32_t frameSamples);

enum class RegistrationRun { kBuilt, kNoMemory, kFrameFailed, kFinishFailed, kCopyFailed };

// Runs the 16-bit samples of file from byte samplesOffset to its end through engine channel 0,
// which the caller has opened in registration mode, one engine cycle of frameSamples a call;
// then finishes the registration and copies the profile into a zero-filled buffer from the C
// allocator. Only on kBuilt are *profile (owned by the caller, who frees it) and *size set. The
// caller closes the channel.
RegistrationRun runRegistration(std::FILE* file, long samplesOffset, uint32_t frameSamples,
                                uint8_t** profile, uint32_t* size);
