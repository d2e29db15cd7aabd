// Recording double of the call recorder: what the microphone path handed to it.
#pragma once

#include <cstdint>
#include <vector>

namespace doubles {

// Sets the recorder's rate and forgets what was written.
void resetRecording(int32_t frequency);
// Each writeMicData call's bytes, oldest first.
std::vector<std::vector<uint8_t>> recordedMicBlocks();

}  // namespace doubles
