// The real capture and playback devices: their lists (the virtual device left out) and opening
// the configured one.
#include <cstring>

#include "app/audio/audio_guard.h"
#include "app/audio/seam/wave_api.h"
#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"

namespace {

// The virtual device's own entries carry the product word (case-sensitive).
constexpr char kProductWord[] = "Talvenor";

// Appends one device unless it is the virtual one; false once the list is full.
bool addDevice(WaveDeviceList* list, UINT id, const char* productName, size_t nameBytes) {
  // The buffer is zeroed and szPname is far shorter than 255 bytes, so the copied name is always
  // terminated even if szPname has no terminator.
  char name[256] = {};
  std::memcpy(name, productName, nameBytes < sizeof name - 1 ? nameBytes : sizeof name - 1);
  // Skipping the virtual device returns true, so the caller's scan goes on.
  if (std::strstr(name, kProductWord) != nullptr) return true;
  // A full list returns false, and the caller stops scanning; devices past kMaxListedDevices are
  // dropped.
  if (list->count == kMaxListedDevices) return false;
  WaveDeviceEntry& entry = list->entries[list->count++];
  entry.deviceId = id;
  std::memcpy(entry.name, name, sizeof entry.name);
  return true;
}

// The whole array and the count are written under one exclusive lock, so a reader sees both from
// the same rebuild.
void publish(SRWLOCK* lock, const WaveDeviceList& list, WaveDeviceEntry* entries, uint32_t* count) {
  AcquireSRWLockExclusive(lock);
  std::memcpy(entries, list.entries, sizeof list.entries);
  *count = list.count;
  ReleaseSRWLockExclusive(lock);
}

// A shared lock lets several readers copy at once while keeping out a publish in progress.
void copyList(SRWLOCK* lock, const WaveDeviceEntry* entries, const uint32_t* count,
              WaveDeviceList* list) {
  AcquireSRWLockShared(lock);
  std::memcpy(list->entries, entries, sizeof list->entries);
  list->count = *count;
  ReleaseSRWLockShared(lock);
}

}  // namespace

// The list is built apart and published whole, so that a reader on another thread never sees
// it half built.
bool WaveLib::rebuildWaveInDevices(WaveDeviceList* list) {
  *list = WaveDeviceList{};
  // A device whose caps query fails is skipped, so deviceId is the system's device index, not the
  // position in the list.
  const UINT devices = WaveApi::waveInGetNumDevs();
  for (UINT id = 0; id < devices; ++id) {
    WAVEINCAPSA caps{};
    if (WaveApi::waveInGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
    if (!addDevice(list, id, caps.szPname, sizeof caps.szPname)) break;
  }
  // The list is published even when empty, so readers see that no device exists rather than an
  // older list.
  publish(&deviceListLock, *list, waveInDevices, &waveInDeviceCount);
  if (list->count == 0) {
    logLine(LogLevel::Error, "WaveLib::fillPotentialWaveInDevices", "Unable to find input device\n");
    return false;
  }
  return true;
}

bool WaveLib::rebuildWaveOutDevices(WaveDeviceList* list) {
  *list = WaveDeviceList{};
  const UINT devices = WaveApi::waveOutGetNumDevs();
  for (UINT id = 0; id < devices; ++id) {
    WAVEOUTCAPSA caps{};
    if (WaveApi::waveOutGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
    if (!addDevice(list, id, caps.szPname, sizeof caps.szPname)) break;
  }
  publish(&deviceListLock, *list, waveOutDevices, &waveOutDeviceCount);
  if (list->count == 0) {
    logLine(LogLevel::Error, "WaveLib::fillPotentialWaveOutDevices",
            "Unable to find output device while\n");
    return false;
  }
  return true;
}

bool WaveLib::fillPotentialWaveInDevices() {
  bool found = false;
  // found starts false, so the result is false unless the rebuild inside guardedAudio sets it.
  guardedAudio("WaveLib::fillPotentialWaveInDevices", [&] {
    WaveDeviceList list;
    found = rebuildWaveInDevices(&list);
  });
  return found;
}

bool WaveLib::fillPotentialWaveOutDevices() {
  bool found = false;
  guardedAudio("WaveLib::fillPotentialWaveOutDevices", [&] {
    WaveDeviceList list;
    found = rebuildWaveOutDevices(&list);
  });
  return found;
}

void WaveLib::copyWaveInDevices(WaveDeviceList* list) {
  copyList(&deviceListLock, waveInDevices, &waveInDeviceCount, list);
}

void WaveLib::copyWaveOutDevices(WaveDeviceList* list) {
  copyList(&deviceListLock, waveOutDevices, &waveOutDeviceCount, list);
}

// Opens the first configured device that accepts the open; two devices of the same name are
// both tried.
bool WaveLib::openWaveForInput() {
  const char* const name = "WaveLib::openWaveForInput";
  bool opened = false;
  guardedAudio(name, [&] {
    WaveDeviceList list;
    // The rebuild also refreshes the published list; if it is empty, its own error line is the
    // only one written.
    if (!rebuildWaveInDevices(&list)) return;
    const char* configured = guiInterface.configuration.audioInDevice;
    // The loop stops at the first device that opens; names must match exactly, case included.
    for (uint32_t i = 0; i < list.count && !opened; ++i) {
      if (std::strcmp(list.entries[i].name, configured) != 0) continue;
      HWAVEIN device = nullptr;
      // CALLBACK_THREAD sends the wave-in messages to the thread inputThreadId; WAVE_FORMAT_DIRECT
      // refuses the open if the device needs a format conversion.
      if (WaveApi::waveInOpen(&device, list.entries[i].deviceId, &waveInFormat, inputThreadId, 0,
                              CALLBACK_THREAD | WAVE_FORMAT_DIRECT) == MMSYSERR_NOERROR) {
        waveIn = device;
        opened = true;
      }
    }
    // Reached when no entry has the configured name, or every entry with that name refused the
    // open.
    if (!opened) logLine(LogLevel::Error, name, "error in creating wave in\n");
  });
  return opened;
}

bool WaveLib::openWaveForOutput() {
  const char* const name = "WaveLib::openWaveForOutput";
  bool opened = false;
  guardedAudio(name, [&] {
    WaveDeviceList list;
    if (!rebuildWaveOutDevices(&list)) return;
    const char* configured = guiInterface.configuration.audioOutDevice;
    for (uint32_t i = 0; i < list.count && !opened; ++i) {
      if (std::strcmp(list.entries[i].name, configured) != 0) continue;
      HWAVEOUT device = nullptr;
      // Output is opened with no callback, and likewise only if the device takes the format
      // without conversion.
      if (WaveApi::waveOutOpen(&device, list.entries[i].deviceId, &waveOutFormat, 0, 0,
                               WAVE_FORMAT_DIRECT) == MMSYSERR_NOERROR) {
        waveOut = device;
        opened = true;
      }
    }
    if (!opened) logLine(LogLevel::Error, name, "error in creating wave out\n");
  });
  return opened;
}
