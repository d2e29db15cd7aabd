// The tray program's binding of the controller's audio-side operations to waveLib and the call
// recorder. The driver loop is not offered by the audio library yet; until it is, its start only
// keeps the flag, and the program runs with the audio side off.
#include "app/audio/recording.h"
#include "app/audio/wave_lib.h"
#include "app/controller/audio_side.h"

void startDriverLoopInNewThread(uint8_t, uint8_t) { waveLib.quitDriverLoop = 0; }
void initCallRecording() { recording.init(); }
void storeRecordingParameters() { recording.storeNewParameters(); }
