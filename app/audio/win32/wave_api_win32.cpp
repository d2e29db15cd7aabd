// The seam on the system: winmm's own calls, through the pointers bindWinmm fills.
#include "app/audio/seam/wave_api.h"

#include "app/audio/win32/system_winmm.h"

// Each method passes its arguments unchanged to the winmm pointer bindWinmm set and returns its
// MMRESULT or count; bindWinmm must have run first.
UINT WaveApi::waveInGetNumDevs() { return winmm.waveInGetNumDevs(); }

// size is the byte size of the caps structure being filled.
MMRESULT WaveApi::waveInGetDevCapsA(UINT_PTR deviceId, LPWAVEINCAPSA caps, UINT size) {
  return winmm.waveInGetDevCapsA(deviceId, caps, size);
}

// flags decide how callback is read, for example as a function, a window, an event or nothing, and
// instance comes back with each callback message.
MMRESULT WaveApi::waveInOpen(LPHWAVEIN handle, UINT deviceId, LPCWAVEFORMATEX format,
                             DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  return winmm.waveInOpen(handle, deviceId, format, callback, instance, flags);
}

// A header must be prepared on this handle before waveInAddBuffer queues it, and unprepared once
// the device hands it back.
MMRESULT WaveApi::waveInPrepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT size) {
  return winmm.waveInPrepareHeader(handle, header, size);
}

MMRESULT WaveApi::waveInAddBuffer(HWAVEIN handle, LPWAVEHDR header, UINT size) {
  return winmm.waveInAddBuffer(handle, header, size);
}

MMRESULT WaveApi::waveInStart(HWAVEIN handle) { return winmm.waveInStart(handle); }

// Stops input and returns every queued buffer marked done, so the buffers can be unprepared before
// waveInClose.
MMRESULT WaveApi::waveInReset(HWAVEIN handle) { return winmm.waveInReset(handle); }

MMRESULT WaveApi::waveInUnprepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT size) {
  return winmm.waveInUnprepareHeader(handle, header, size);
}

MMRESULT WaveApi::waveInClose(HWAVEIN handle) { return winmm.waveInClose(handle); }

UINT WaveApi::waveOutGetNumDevs() { return winmm.waveOutGetNumDevs(); }

MMRESULT WaveApi::waveOutGetDevCapsA(UINT_PTR deviceId, LPWAVEOUTCAPSA caps, UINT size) {
  return winmm.waveOutGetDevCapsA(deviceId, caps, size);
}

// The same open for playback; format describes the samples that waveOutWrite will queue.
MMRESULT WaveApi::waveOutOpen(LPHWAVEOUT handle, UINT deviceId, LPCWAVEFORMATEX format,
                              DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  return winmm.waveOutOpen(handle, deviceId, format, callback, instance, flags);
}

MMRESULT WaveApi::waveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return winmm.waveOutPrepareHeader(handle, header, size);
}

// Queues a prepared header; its buffer must stay alive until the device marks it done.
MMRESULT WaveApi::waveOutWrite(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return winmm.waveOutWrite(handle, header, size);
}

// Stops playback and hands back every pending buffer, after which they can be unprepared and the
// device closed.
MMRESULT WaveApi::waveOutReset(HWAVEOUT handle) { return winmm.waveOutReset(handle); }

MMRESULT WaveApi::waveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return winmm.waveOutUnprepareHeader(handle, header, size);
}

MMRESULT WaveApi::waveOutClose(HWAVEOUT handle) { return winmm.waveOutClose(handle); }
