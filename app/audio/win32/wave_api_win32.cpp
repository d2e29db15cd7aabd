#include "app/audio/seam/wave_api.h"

UINT WaveApi::waveInGetNumDevs() { return ::waveInGetNumDevs(); }

MMRESULT WaveApi::waveInGetDevCapsA(UINT_PTR deviceId, LPWAVEINCAPSA caps, UINT size) {
  return ::waveInGetDevCapsA(deviceId, caps, size);
}

MMRESULT WaveApi::waveInOpen(LPHWAVEIN handle, UINT deviceId, LPCWAVEFORMATEX format,
                             DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  return ::waveInOpen(handle, deviceId, format, callback, instance, flags);
}

MMRESULT WaveApi::waveInPrepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT size) {
  return ::waveInPrepareHeader(handle, header, size);
}

MMRESULT WaveApi::waveInAddBuffer(HWAVEIN handle, LPWAVEHDR header, UINT size) {
  return ::waveInAddBuffer(handle, header, size);
}

MMRESULT WaveApi::waveInStart(HWAVEIN handle) { return ::waveInStart(handle); }

MMRESULT WaveApi::waveInReset(HWAVEIN handle) { return ::waveInReset(handle); }

MMRESULT WaveApi::waveInUnprepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT size) {
  return ::waveInUnprepareHeader(handle, header, size);
}

MMRESULT WaveApi::waveInClose(HWAVEIN handle) { return ::waveInClose(handle); }

UINT WaveApi::waveOutGetNumDevs() { return ::waveOutGetNumDevs(); }

MMRESULT WaveApi::waveOutGetDevCapsA(UINT_PTR deviceId, LPWAVEOUTCAPSA caps, UINT size) {
  return ::waveOutGetDevCapsA(deviceId, caps, size);
}

MMRESULT WaveApi::waveOutOpen(LPHWAVEOUT handle, UINT deviceId, LPCWAVEFORMATEX format,
                              DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  return ::waveOutOpen(handle, deviceId, format, callback, instance, flags);
}

MMRESULT WaveApi::waveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return ::waveOutPrepareHeader(handle, header, size);
}

MMRESULT WaveApi::waveOutWrite(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return ::waveOutWrite(handle, header, size);
}

MMRESULT WaveApi::waveOutReset(HWAVEOUT handle) { return ::waveOutReset(handle); }

MMRESULT WaveApi::waveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return ::waveOutUnprepareHeader(handle, header, size);
}

MMRESULT WaveApi::waveOutClose(HWAVEOUT handle) { return ::waveOutClose(handle); }
