// The tray program's binding of the controller's audio-side operations to waveLib and the call
// recorder.
#include "app/audio/recording.h"
#include "app/audio/recording_handoff.h"
#include "app/audio/wave_lib.h"
#include "app/controller/audio_side.h"
#include "engine/core/glob.h"

void startDriverLoopInNewThread(uint8_t, uint8_t filtering) {
  waveLib.startDriverLoopInNewThread(filtering != 0);
}
// The recorder's set-up, then the scanner that hands finished calls to the recording converter
// for as long as the program runs (its handle is not kept). The scanner is started here rather
// than by the recorder itself so that the recorder's tests run without one.
void initCallRecording() {
  recording.init();
  const HANDLE scanner = CreateThread(nullptr, 0, lookForRecordingFilesThread, nullptr, 0, nullptr);
  if (scanner != nullptr) CloseHandle(scanner);
}
void storeRecordingParameters() { recording.storeNewParameters(); }

// Registration capture is not in the audio library yet: no registration thread can be started,
// which the wizard shows as a recording page that keeps its first prompt; no profile is built.
void startRegistrationLoopInNewThread() {
  logLine(LogLevel::Error, "WaveLib::startRegistrationLoopInNewThread", "error in creating thread\n");
}
void stopRegistrationLoop() {}
bool buildProfileFromRecording(const char*, uint8_t**, uint32_t*) { return false; }
