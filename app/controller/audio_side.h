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

// Registration capture. Clears waveLib.stopRegistration and starts the registration thread,
// which records the three parts named after guiInterface.registrationName and
// registrationStep and reports through the controller's registration callbacks.
void startRegistrationLoopInNewThread();
// Sets waveLib.stopRegistration and waits for a running registration thread to end.
void stopRegistrationLoop();
// Takes waveLib's channel mutex, opens engine channel 0 in registration mode, feeds it the
// headerless 16-bit recording at rawPath and closes the channel again. True when the engine
// built a profile: *profile then holds a C-allocated copy of *size bytes, owned by the caller.
bool buildProfileFromRecording(const char* rawPath, uint8_t** profile, uint32_t* size);
