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
  int registrationStarts = 0;
  int registrationStops = 0;        // stops that found a running registration thread
  int lastSecondReported = 0;       // the progress the running registration thread last reported
  int profileBuilds = 0;            // engine runs over a joined recording
  std::string lastRecording;        // bytes of the last joined recording handed to the engine
};

// What the registration thread records and what the engine makes of it. Part n's file holds
// partBytes[n] bytes of partByte(n, i); missingPart (0 to 2) is not written. A recording of fewer
// than minimumSpeech bytes gives no profile; otherwise the profile is profileBytes bytes of
// profileByte(i).
struct RegistrationScript {
  uint32_t partBytes[3] = {960, 960, 960};
  int missingPart = -1;
  uint32_t minimumSpeech = 1;
  uint32_t profileBytes = 100;
  uint32_t secondMs = 1;  // length of one of the part's 60 "seconds"
};
inline uint8_t partByte(int part, uint32_t i) { return static_cast<uint8_t>(part * 37 + i * 3); }
inline uint8_t profileByte(uint32_t i) { return static_cast<uint8_t>(i * 7 + 1); }
void setRegistrationScript(const RegistrationScript& script);

// Forgets every call; the capture and playback device lists become those given.
void resetAudioSide(const std::vector<std::string>& captureDevices = {"Microphone"},
                    const std::vector<std::string>& playbackDevices = {"Speakers"});
AudioSideCalls audioSideCalls();
// How long a driver loop takes to end after its quit flag is set, and whether it then sets
// driverLoopEnded.
void setDriverLoopStopDelay(uint32_t milliseconds);

}  // namespace doubles
