// The tray program's binding of the controller's audio-side operations to waveLib and the call
// recorder.
#include "app/audio/recording.h"
#include "app/audio/wave_lib.h"
#include "app/controller/audio_side.h"

void startDriverLoopInNewThread(uint8_t, uint8_t filtering) {
  waveLib.startDriverLoopInNewThread(filtering != 0);
}
void initCallRecording() { recording.init(); }
void storeRecordingParameters() { recording.storeNewParameters(); }
