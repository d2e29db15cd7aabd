// The tray program's binding of the controller's audio-side operations to waveLib and the call
// recorder. The driver loop is not offered by the audio library yet; until it is, its start only
// keeps the flag, and the program runs with the audio side off.
#include "app/audio/recording.h"
#include "app/audio/wave_lib.h"
#include "app/controller/audio_side.h"
#include "engine/core/glob.h"

void startDriverLoopInNewThread(uint8_t, uint8_t) { waveLib.quitDriverLoop = 0; }
void initCallRecording() { recording.init(); }
void storeRecordingParameters() { recording.storeNewParameters(); }

// Registration capture is not in the audio library yet: no registration thread can be started,
// which the wizard shows as a recording page that keeps its first prompt; no profile is built.
void startRegistrationLoopInNewThread() {
  logLine(LogLevel::Error, "WaveLib::startRegistrationLoopInNewThread", "error in creating thread\n");
}
void stopRegistrationLoop() {}
bool buildProfileFromRecording(const char*, uint8_t**, uint32_t*) { return false; }
