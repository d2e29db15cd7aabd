// What the controller asks of the audio side beyond the waveLib fields it touches directly
// (quitDriverLoop, driverLoopThreadHandle, the device lists). The tray program binds these to the
// real audio side (audio_side_binding.cpp); the tray tests link a double instead.
#pragma once

#include <cstdint>

// Clears waveLib.quitDriverLoop and starts a new driver-loop thread, storing its handle in
// waveLib.driverLoopThreadHandle; filtering stays fixed for the loop's life.
void startDriverLoopInNewThread(uint8_t audioOn, uint8_t filtering);
// Creates the call recorder's mutexes and starts its scanner thread.
void initCallRecording();
// Hands the selected speaker, the recordings folder and the rate to the next call recording.
void storeRecordingParameters();
