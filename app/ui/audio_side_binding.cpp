// The tray program's binding of the controller's audio-side operations to waveLib and recording.
// The call recorder's set-up and briefing are not bound yet: those two calls do nothing, and
// calls are recorded only as far as the recorder itself does without them.
#include "app/audio/recording.h"
#include "app/audio/wave_lib.h"
#include "app/controller/audio_side.h"

void startDriverLoopInNewThread(uint8_t, uint8_t filtering) {
  waveLib.startDriverLoopInNewThread(filtering != 0);
}
void initCallRecording() {}
void storeRecordingParameters() {}
