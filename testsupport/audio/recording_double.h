// Recording double of the call recorder for the tests of the audio paths: what they handed to
// it, and what start answers.
#pragma once

#include <cstdint>
#include <vector>

namespace doubles {

struct RecordingCalls {
  int starts = 0;
  int stops = 0;
};

// Sets the recorder's rate, forgets what was written and called, and makes start succeed.
void resetRecording(int32_t frequency);
void setRecordingStartResult(bool result);
RecordingCalls recordingCalls();
// Each writeMicData / writeSpkData call's bytes, oldest first.
std::vector<std::vector<uint8_t>> recordedMicBlocks();
std::vector<std::vector<uint8_t>> recordedSpkBlocks();

}  // namespace doubles
