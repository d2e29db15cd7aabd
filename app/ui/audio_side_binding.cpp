// The tray program's binding of the controller's audio-side operations to waveLib (driver loop,
// registration capture) and the call recorder.
#include "app/audio/recording.h"
#include "app/audio/recording_handoff.h"
#include "app/audio/wave_lib.h"
#include "app/common/detached_thread.h"
#include "app/controller/audio_side.h"

void startDriverLoopInNewThread(uint8_t, uint8_t filtering) {
  waveLib.startDriverLoopInNewThread(filtering != 0);
}
// The recorder's set-up, then the scanner that hands finished calls to the recording converter
// for as long as the program runs (its handle is not kept). The scanner is started here rather
// than by the recorder itself so that the recorder's tests run without one.
void initCallRecording() {
  recording.init();
  startDetachedThread(lookForRecordingFilesThread, nullptr);
}
void storeRecordingParameters() { recording.storeNewParameters(); }

void startRegistrationLoopInNewThread() { waveLib.startRegistrationLoopInNewThread(); }
void stopRegistrationLoop() { waveLib.stopRegistrationLoop(); }
bool buildProfileFromRecording(const char* rawPath, uint8_t** profile, uint32_t* size) {
  return waveLib.buildProfileFromRecording(rawPath, profile, size);
}
