// The WaveApi seam of the test build: every call goes to the simulated wave devices.
#include "app/audio/seam/wave_api.h"
#include "testsupport/audio/simulated_wave_devices.h"

namespace {

sim::SimulatedWaveDevices& devices() { return sim::simulatedWaveDevices(); }

template <typename Handle>
MMRESULT openDevice(bool input, Handle* handle, UINT deviceId, LPCWAVEFORMATEX format,
                    DWORD_PTR callback, DWORD flags) {
  void* opened = nullptr;
  const MMRESULT result =
      devices().open(input, handle != nullptr ? &opened : nullptr, deviceId, format, callback, flags);
  if (result == MMSYSERR_NOERROR && handle != nullptr && opened != nullptr) {
    *handle = static_cast<Handle>(opened);
  }
  return result;
}

}  // namespace

UINT WaveApi::waveInGetNumDevs() { return devices().inputCount(); }

MMRESULT WaveApi::waveInGetDevCapsA(UINT_PTR deviceId, LPWAVEINCAPSA caps, UINT size) {
  return devices().inputCapabilities(deviceId, caps, size);
}

MMRESULT WaveApi::waveInOpen(LPHWAVEIN handle, UINT deviceId, LPCWAVEFORMATEX format,
                             DWORD_PTR callback, DWORD_PTR, DWORD flags) {
  return openDevice(true, handle, deviceId, format, callback, flags);
}

MMRESULT WaveApi::waveInPrepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT size) {
  return devices().prepare(true, handle, header, size);
}

MMRESULT WaveApi::waveInAddBuffer(HWAVEIN handle, LPWAVEHDR header, UINT size) {
  return devices().queue(true, handle, header, size);
}

MMRESULT WaveApi::waveInStart(HWAVEIN handle) { return devices().start(handle); }

MMRESULT WaveApi::waveInReset(HWAVEIN handle) { return devices().resetDevice(true, handle); }

MMRESULT WaveApi::waveInUnprepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT size) {
  return devices().unprepare(true, handle, header, size);
}

MMRESULT WaveApi::waveInClose(HWAVEIN handle) { return devices().close(true, handle); }

UINT WaveApi::waveOutGetNumDevs() { return devices().outputCount(); }

MMRESULT WaveApi::waveOutGetDevCapsA(UINT_PTR deviceId, LPWAVEOUTCAPSA caps, UINT size) {
  return devices().outputCapabilities(deviceId, caps, size);
}

MMRESULT WaveApi::waveOutOpen(LPHWAVEOUT handle, UINT deviceId, LPCWAVEFORMATEX format,
                              DWORD_PTR callback, DWORD_PTR, DWORD flags) {
  return openDevice(false, handle, deviceId, format, callback, flags);
}

MMRESULT WaveApi::waveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return devices().prepare(false, handle, header, size);
}

MMRESULT WaveApi::waveOutWrite(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return devices().queue(false, handle, header, size);
}

MMRESULT WaveApi::waveOutReset(HWAVEOUT handle) { return devices().resetDevice(false, handle); }

MMRESULT WaveApi::waveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return devices().unprepare(false, handle, header, size);
}

MMRESULT WaveApi::waveOutClose(HWAVEOUT handle) { return devices().close(false, handle); }
