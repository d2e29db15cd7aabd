#include "testsupport/audio/simulated_wave_devices.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

bool accepts(const SimulatedWaveDevice& device, const WAVEFORMATEX& format) {
  if (format.wFormatTag != WAVE_FORMAT_PCM) return false;
  // A record whose derived fields do not agree is refused, as the system does.
  if (format.nBlockAlign != format.nChannels * format.wBitsPerSample / 8) return false;
  if (format.nAvgBytesPerSec != format.nSamplesPerSec * format.nBlockAlign) return false;
  for (const AcceptedFormat& accepted : device.formats) {
    if (accepted.rate == format.nSamplesPerSec && accepted.bits == format.wBitsPerSample &&
        accepted.channels == format.nChannels) {
      return true;
    }
  }
  return false;
}

template <typename Caps>
void fillCapabilities(const SimulatedWaveDevice& device, Caps* caps) {
  std::memset(caps, 0, sizeof *caps);
  caps->wMid = 1;
  caps->wPid = 1;
  caps->vDriverVersion = 0x0100;
  const size_t length = std::min(device.name.size(), sizeof caps->szPname - 1);
  std::memcpy(caps->szPname, device.name.data(), length);
  caps->dwFormats = WAVE_FORMAT_4M16 | WAVE_FORMAT_4M08;
  caps->wChannels = 1;
}

}  // namespace

std::vector<AcceptedFormat> everyMonoFormat() {
  std::vector<AcceptedFormat> formats;
  for (DWORD rate = 8000; rate <= 64000; rate += 8000) {
    formats.push_back({rate, 16});
    formats.push_back({rate, 8});
  }
  return formats;
}

void SimulatedWaveDevices::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  inputs_.clear();
  outputs_.clear();
  open_.clear();
  inputQueries_.clear();
  outputQueries_.clear();
  inputOpens_.clear();
  outputOpens_.clear();
}

void SimulatedWaveDevices::setInputDevices(const std::vector<SimulatedWaveDevice>& devices) {
  std::lock_guard<std::mutex> lock(mutex_);
  inputs_ = devices;
}

void SimulatedWaveDevices::setOutputDevices(const std::vector<SimulatedWaveDevice>& devices) {
  std::lock_guard<std::mutex> lock(mutex_);
  outputs_ = devices;
}

const std::vector<SimulatedWaveDevice>& SimulatedWaveDevices::table(bool input) const {
  return input ? inputs_ : outputs_;
}

UINT SimulatedWaveDevices::inputCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<UINT>(inputs_.size());
}

UINT SimulatedWaveDevices::outputCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<UINT>(outputs_.size());
}

MMRESULT SimulatedWaveDevices::inputCapabilities(UINT_PTR id, WAVEINCAPSA* caps, UINT size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (id >= inputs_.size()) return MMSYSERR_BADDEVICEID;
  if (caps == nullptr || size < sizeof *caps) return MMSYSERR_INVALPARAM;
  if (inputs_[id].failCapabilities) return MMSYSERR_NODRIVER;
  fillCapabilities(inputs_[id], caps);
  return MMSYSERR_NOERROR;
}

MMRESULT SimulatedWaveDevices::outputCapabilities(UINT_PTR id, WAVEOUTCAPSA* caps, UINT size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (id >= outputs_.size()) return MMSYSERR_BADDEVICEID;
  if (caps == nullptr || size < sizeof *caps) return MMSYSERR_INVALPARAM;
  if (outputs_[id].failCapabilities) return MMSYSERR_NODRIVER;
  fillCapabilities(outputs_[id], caps);
  caps->dwSupport = 0;
  return MMSYSERR_NOERROR;
}

MMRESULT SimulatedWaveDevices::open(bool input, void** handle, UINT id,
                                    const WAVEFORMATEX* format, DWORD_PTR callback, DWORD flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
  WaveOpenRecord record{id, format != nullptr ? *format : WAVEFORMATEX{}, callback, flags,
                        MMSYSERR_NOERROR};
  const std::vector<SimulatedWaveDevice>& devices = table(input);
  if (id >= devices.size()) {
    record.result = MMSYSERR_BADDEVICEID;
  } else if (format == nullptr) {
    record.result = MMSYSERR_INVALPARAM;
  } else if (!accepts(devices[id], *format)) {
    record.result = WAVERR_BADFORMAT;
  } else if (!query && devices[id].failOpen) {
    record.result = MMSYSERR_ALLOCATED;
  } else if (!query && handle == nullptr) {
    record.result = MMSYSERR_INVALPARAM;
  }

  if (query) {
    (input ? inputQueries_ : outputQueries_).push_back(record);
    return record.result;
  }
  (input ? inputOpens_ : outputOpens_).push_back(record);
  if (record.result != MMSYSERR_NOERROR) return record.result;

  OpenDevice device{reinterpret_cast<void*>(nextHandle_), input, id, 0, false, {}};
  nextHandle_ += 0x10;
  if ((flags & CALLBACK_TYPEMASK) == CALLBACK_THREAD) device.callbackThread = static_cast<DWORD>(callback);
  open_.push_back(device);
  *handle = device.handle;
  notify(device, input ? MM_WIM_OPEN : MM_WOM_OPEN, 0);
  return MMSYSERR_NOERROR;
}

SimulatedWaveDevices::OpenDevice* SimulatedWaveDevices::find(bool input, void* handle) {
  for (OpenDevice& device : open_) {
    if (device.handle == handle && device.input == input) return &device;
  }
  return nullptr;
}

void SimulatedWaveDevices::notify(const OpenDevice& device, UINT message, LPARAM header) const {
  if (device.callbackThread != 0) {
    PostThreadMessageA(device.callbackThread, message, reinterpret_cast<WPARAM>(device.handle), header);
  }
}

MMRESULT SimulatedWaveDevices::prepare(bool input, void* handle, WAVEHDR* header, UINT size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (find(input, handle) == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof *header) return MMSYSERR_INVALPARAM;
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT SimulatedWaveDevices::unprepare(bool input, void* handle, WAVEHDR* header, UINT size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (find(input, handle) == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof *header) return MMSYSERR_INVALPARAM;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT SimulatedWaveDevices::queue(bool input, void* handle, WAVEHDR* header, UINT size) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDevice* device = find(input, handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof *header) return MMSYSERR_INVALPARAM;
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags = (header->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
  if (input) header->dwBytesRecorded = 0;
  device->queued.push_back(header);
  return MMSYSERR_NOERROR;
}

MMRESULT SimulatedWaveDevices::start(void* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDevice* device = find(true, handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  device->started = true;
  return MMSYSERR_NOERROR;
}

// Every queued buffer is given back, marked done.
MMRESULT SimulatedWaveDevices::resetDevice(bool input, void* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDevice* device = find(input, handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  device->started = false;
  for (WAVEHDR* header : device->queued) {
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    notify(*device, input ? MM_WIM_DATA : MM_WOM_DONE, reinterpret_cast<LPARAM>(header));
  }
  device->queued.clear();
  return MMSYSERR_NOERROR;
}

MMRESULT SimulatedWaveDevices::close(bool input, void* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDevice* device = find(input, handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (!device->queued.empty()) return WAVERR_STILLPLAYING;
  notify(*device, input ? MM_WIM_CLOSE : MM_WOM_CLOSE, 0);
  open_.erase(open_.begin() + (device - open_.data()));
  return MMSYSERR_NOERROR;
}

std::vector<WaveOpenRecord> SimulatedWaveDevices::queries(bool input) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return input ? inputQueries_ : outputQueries_;
}

std::vector<WaveOpenRecord> SimulatedWaveDevices::opens(bool input) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return input ? inputOpens_ : outputOpens_;
}

int SimulatedWaveDevices::openDevices(bool input) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(open_.begin(), open_.end(),
                                        [input](const OpenDevice& d) { return d.input == input; }));
}

SimulatedWaveDevices& simulatedWaveDevices() {
  static SimulatedWaveDevices devices;
  return devices;
}

}  // namespace sim
