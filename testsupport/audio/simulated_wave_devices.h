// Stand-in of the system's wave devices, reached through the WaveApi seam: device tables with
// product names (the virtual device's own entries among them) and the formats each device
// accepts, format queries, opens, buffer bookkeeping and closes with winmm's result codes, and
// switches for failing calls. Capture and playback do not move audio.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <mutex>
#include <string>
#include <vector>

namespace sim {

// A PCM format a device accepts.
struct AcceptedFormat {
  DWORD rate;
  WORD bits;
  WORD channels = 1;
};

struct SimulatedWaveDevice {
  std::string name;                     // cut to 31 characters, as the system reports it
  std::vector<AcceptedFormat> formats;  // every other format is refused with WAVERR_BADFORMAT
  bool failCapabilities = false;
  bool failOpen = false;                // real opens fail with MMSYSERR_ALLOCATED
};

// Every PCM format of 8,000 to 64,000 Hz in steps of 8,000, 8 and 16 bits, mono.
std::vector<AcceptedFormat> everyMonoFormat();

// One call of an open function.
struct WaveOpenRecord {
  UINT deviceId;
  WAVEFORMATEX format;
  DWORD_PTR callback;
  DWORD flags;
  MMRESULT result;
};

class SimulatedWaveDevices {
 public:
  // No devices, nothing open, records empty.
  void reset();
  void setInputDevices(const std::vector<SimulatedWaveDevice>& devices);
  void setOutputDevices(const std::vector<SimulatedWaveDevice>& devices);

  // The calls of both directions, as the seam forwards them.
  UINT inputCount();
  UINT outputCount();
  MMRESULT inputCapabilities(UINT_PTR id, WAVEINCAPSA* caps, UINT size);
  MMRESULT outputCapabilities(UINT_PTR id, WAVEOUTCAPSA* caps, UINT size);
  MMRESULT open(bool input, void** handle, UINT id, const WAVEFORMATEX* format,
                DWORD_PTR callback, DWORD flags);
  MMRESULT prepare(bool input, void* handle, WAVEHDR* header, UINT size);
  MMRESULT unprepare(bool input, void* handle, WAVEHDR* header, UINT size);
  MMRESULT queue(bool input, void* handle, WAVEHDR* header, UINT size);
  MMRESULT start(void* handle);
  MMRESULT resetDevice(bool input, void* handle);
  MMRESULT close(bool input, void* handle);

  // Format queries and opens as they were asked for, per direction.
  std::vector<WaveOpenRecord> queries(bool input) const;
  std::vector<WaveOpenRecord> opens(bool input) const;
  // Devices open now, per direction.
  int openDevices(bool input) const;

 private:
  struct OpenDevice {
    void* handle;
    bool input;
    UINT id;
    DWORD callbackThread;  // 0 without a thread callback
    bool started;
    std::vector<WAVEHDR*> queued;
  };

  const std::vector<SimulatedWaveDevice>& table(bool input) const;
  OpenDevice* find(bool input, void* handle);
  void notify(const OpenDevice& device, UINT message, LPARAM header) const;

  mutable std::mutex mutex_;
  std::vector<SimulatedWaveDevice> inputs_;
  std::vector<SimulatedWaveDevice> outputs_;
  std::vector<OpenDevice> open_;
  std::vector<WaveOpenRecord> inputQueries_;
  std::vector<WaveOpenRecord> outputQueries_;
  std::vector<WaveOpenRecord> inputOpens_;
  std::vector<WaveOpenRecord> outputOpens_;
  uintptr_t nextHandle_ = 0x5000;
};

SimulatedWaveDevices& simulatedWaveDevices();

}  // namespace sim
