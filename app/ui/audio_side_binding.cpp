// The tray program's binding of the controller's audio-side operations to waveLib and recording.
// The audio library does not offer the driver loop's start and the call recorder yet; until it
// does, the program runs with the audio side off: these calls only keep its flags, and the
// recorder object below drops what it is given. Both go when the audio library brings them.
#include "app/audio/recording.h"
#include "app/audio/wave_lib.h"
#include "app/controller/audio_side.h"

Recording recording;
void Recording::writeMicData(const uint8_t*, int32_t) {}

void startDriverLoopInNewThread(uint8_t, uint8_t) { waveLib.quitDriverLoop = 0; }
void initCallRecording() {}
void storeRecordingParameters() {}

// Registration capture is not in the audio library yet: no registration thread can be started,
// which the wizard shows as a recording page that keeps its first prompt; no profile is built.
#include "engine/core/glob.h"

void startRegistrationLoopInNewThread() {
  logLine(LogLevel::Error, "WaveLib::startRegistrationLoopInNewThread", "error in creating thread\n");
}
void stopRegistrationLoop() {}
bool buildProfileFromRecording(const char*, uint8_t**, uint32_t*) { return false; }
