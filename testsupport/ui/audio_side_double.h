// Double of the audio side for the tray program's tests, linked instead of the audio library:
// waveLib and recording with the operations the controller calls, and a driver loop that only
// waits for its quit flag. What was asked of it is counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace doubles {

struct AudioSideCalls {
  int driverLoopStarts = 0;
  std::vector<uint8_t> filteringFlags;  // the filtering flag of each start
  int recordingInits = 0;
  int recordingParameterStores = 0;
};

// Forgets every call; the capture and playback device lists become those given.
void resetAudioSide(const std::vector<std::string>& captureDevices = {"Microphone"},
                    const std::vector<std::string>& playbackDevices = {"Speakers"});
AudioSideCalls audioSideCalls();
// How long a driver loop takes to end after its quit flag is set, and whether it then sets
// driverLoopEnded.
void setDriverLoopStopDelay(uint32_t milliseconds);

}  // namespace doubles
