/*
 * Simulates wave-in and wave-out devices that run on test time from the scaled clock, with the
 * devices listed in input and output tables. open checks and records each request. Every running
 * device then gets a pacer thread that, holding the shared mutex, moves the audio that is due.
 * Capture fills queued buffers from the near-end source: speech plus echoes of what the newest
 * playback device has played. Playback drains queued buffers into the speaker record and the echo
 * line. Finished buffers go back through giveBack, which posts messages to an owner that opened
 * with CALLBACK_THREAD. reset, resetDevice and close stop pacers only after releasing the mutex,
 * because each pacer holds it while it works.
 */
#include "testsupport/audio/simulated_wave_devices.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "testsupport/audio/scaled_clock.h"

namespace sim {

namespace {

// Example: 16,000 Hz mono 16-bit passes only with nBlockAlign 2, nAvgBytesPerSec 32000 and a
// matching entry in device.formats.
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
  // Zeroing first, and copying at most szPname - 1 bytes, leaves the name terminated even when it
  // is truncated.
  std::memset(caps, 0, sizeof *caps);
  caps->wMid = 1;
  caps->wPid = 1;
  caps->vDriverVersion = 0x0100;
  const size_t length = std::min(device.name.size(), sizeof caps->szPname - 1);
  std::memcpy(caps->szPname, device.name.data(), length);
  // The format bits are fixed and do not follow device.formats.
  caps->dwFormats = WAVE_FORMAT_4M16 | WAVE_FORMAT_4M08;
  caps->wChannels = 1;
}

// Longest real pause of a pacing thread between two looks at the clock: bounds how late a
// change it is not woken for (a new clock scale, a stop) is seen.
constexpr double kLongestPacingPauseMs = 20;
// Test times are doubles: a sample that falls due exactly on a millisecond must not be lost to
// the last bit of a sum.
constexpr double kDueSlack = 1e-6;

int16_t toSample(double value) {
  const double scaled = std::floor(value * 32768.0 + 0.5);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

}  // namespace

// Shared by open_ and by the pacer lambda's copy of the pointer, so a device outlives its removal
// from open_ until its pacer ends; the other fields are read and written under mutex_.
struct SimulatedWaveDevices::OpenDevice {
  void* handle;
  bool input;
  UINT id;
  WAVEFORMATEX format;
  DWORD callbackThread;  // 0 without a thread callback
  bool started = false;  // capture: between start and reset; playback: while open
  double startMs = 0;    // test time of the start
  uint64_t bytesDone = 0;    // capture: bytes captured or lost since the start
  uint64_t samplesPlayed = 0;  // playback: samples played since the open, silence included
  DWORD headOffset = 0;        // playback: bytes of the oldest block already played
  std::vector<WAVEHDR*> queued;
  std::atomic<bool> stop{false};
  std::condition_variable wake;  // something was queued, or the device stops
  std::thread pacer;
};

// Eight rates, 8000 to 64000 Hz in steps of 8000, each at 16 and at 8 bits: 16 entries.
std::vector<AcceptedFormat> everyMonoFormat() {
  std::vector<AcceptedFormat> formats;
  for (DWORD rate = 8000; rate <= 64000; rate += 8000) {
    formats.push_back({rate, 16});
    formats.push_back({rate, 8});
  }
  return formats;
}

// stop is set under the mutex, so a pacer between its check and its wait cannot miss the notify.
// The join is skipped on the pacer's own thread, where joining would throw.
void SimulatedWaveDevices::stopPacing(const DevicePtr& device) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    device->stop = true;
  }
  device->wake.notify_all();
  if (device->pacer.joinable() && device->pacer.get_id() != std::this_thread::get_id()) {
    device->pacer.join();
  }
}

// Devices are taken out under the lock but their pacers are joined without it, since each pacer
// needs mutex_ to reach its stop check.
void SimulatedWaveDevices::reset() {
  std::vector<DevicePtr> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing.swap(open_);
    writesBlock_ = false;
  }
  // A playback queue call parked on writesBlock_ is released here; it then finds no device and
  // returns MMSYSERR_INVALHANDLE.
  writesReleased_.notify_all();
  for (const DevicePtr& device : closing) stopPacing(device);
  std::lock_guard<std::mutex> lock(mutex_);
  inputs_.clear();
  outputs_.clear();
  inputQueries_.clear();
  outputQueries_.clear();
  inputOpens_.clear();
  outputOpens_.clear();
  source_ = NearEndSource{};
  captured_.clear();
  captureTimings_.clear();
  lostBytes_ = 0;
  speaker_.clear();
  written_ = 0;
  returned_ = 0;
  playLimit_.reset();
  failedPosts_ = 0;
  echoLine_.clear();
  echoDevice_ = nullptr;
  echoRate_ = 0;
  echoStartMs_ = 0;
}

void SimulatedWaveDevices::setInputDevices(const std::vector<SimulatedWaveDevice>& devices) {
  std::lock_guard<std::mutex> lock(mutex_);
  inputs_ = devices;
}

void SimulatedWaveDevices::setOutputDevices(const std::vector<SimulatedWaveDevice>& devices) {
  std::lock_guard<std::mutex> lock(mutex_);
  outputs_ = devices;
}

void SimulatedWaveDevices::setNearEndSource(const NearEndSource& source) {
  std::lock_guard<std::mutex> lock(mutex_);
  source_ = source;
}

// The pacers are woken so that a changed limit is seen at once rather than after up to
// kLongestPacingPauseMs; playUpTo lowers the count by one for each finished playback block.
void SimulatedWaveDevices::limitPlayback(std::optional<int> blocks) {
  std::lock_guard<std::mutex> lock(mutex_);
  playLimit_ = blocks;
  for (const DevicePtr& device : open_) device->wake.notify_all();
}

// While set, every playback queue call waits inside queue, with the mutex released, until this is
// cleared or reset runs.
void SimulatedWaveDevices::setWritesBlock(bool block) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writesBlock_ = block;
  }
  writesReleased_.notify_all();
}

const std::vector<SimulatedWaveDevice>& SimulatedWaveDevices::table(bool input) const {
  return input ? inputs_ : outputs_;
}

// The table can be replaced with a shorter one after the open; the entry is then null and the
// fault counters are skipped.
SimulatedWaveDevice* SimulatedWaveDevices::tableEntry(const OpenDevice& device) {
  std::vector<SimulatedWaveDevice>& devices = device.input ? inputs_ : outputs_;
  return device.id < devices.size() ? &devices[device.id] : nullptr;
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
  // A query is checked and recorded in its own list but creates no device; failOpen and a null
  // handle matter only for real opens.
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

  // Handles are counter values stepping by 0x10, so they never repeat within a run.
  auto device = std::make_shared<OpenDevice>();
  device->handle = reinterpret_cast<void*>(nextHandle_);
  device->input = input;
  device->id = id;
  device->format = *format;
  device->callbackThread = 0;
  nextHandle_ += 0x10;
  // Only CALLBACK_THREAD is honoured; with any other callback kind, notify sends nothing.
  if ((flags & CALLBACK_TYPEMASK) == CALLBACK_THREAD) {
    device->callbackThread = static_cast<DWORD>(callback);
  }
  if (!input) {
    // A playback device plays from its open on; the newest one is what the room echoes.
    device->started = true;
    device->startMs = scaledClock().testMilliseconds();
    // Echo for the new device is measured from its own open time, so the earlier device's played
    // samples are dropped.
    echoLine_.clear();
    echoDevice_ = device.get();
    echoRate_ = format->nSamplesPerSec;
    echoStartMs_ = device->startMs;
    device->pacer = std::thread([this, device] { pace(device); });
  }
  open_.push_back(device);
  *handle = device->handle;
  // The open message is posted while mutex_ is held, before the handle is returned.
  notify(*device, input ? MM_WIM_OPEN : MM_WOM_OPEN, 0);
  return MMSYSERR_NOERROR;
}

SimulatedWaveDevices::DevicePtr SimulatedWaveDevices::find(bool input, void* handle) {
  for (const DevicePtr& device : open_) {
    if (device->handle == handle && device->input == input) return device;
  }
  return nullptr;
}

// Nothing is sent without a callback thread; each PostThreadMessageA failure is counted for
// failedPosts.
void SimulatedWaveDevices::notify(const OpenDevice& device, UINT message, LPARAM header) const {
  if (device.callbackThread != 0 &&
      !PostThreadMessageA(device.callbackThread, message, reinterpret_cast<WPARAM>(device.handle),
                          header)) {
    ++failedPosts_;
  }
}

// Marks a buffer done and tells the owner, as the system does when it hands one back.
void SimulatedWaveDevices::giveBack(OpenDevice& device, WAVEHDR* header) {
  // The flags are final before the message is posted, so the owner never sees a returned header
  // still marked in queue.
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  ++returned_;
  notify(device, device.input ? MM_WIM_DATA : MM_WOM_DONE, reinterpret_cast<LPARAM>(header));
}

MMRESULT SimulatedWaveDevices::prepare(bool input, void* handle, WAVEHDR* header, UINT size) {
  std::lock_guard<std::mutex> lock(mutex_);
  DevicePtr device = find(input, handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof *header) return MMSYSERR_INVALPARAM;
  SimulatedWaveDevice* entry = tableEntry(*device);
  // The fault counts down: with 2, the next two prepares fail with MMSYSERR_NOMEM and the third
  // succeeds.
  if (entry != nullptr && entry->failPrepares > 0) {
    --entry->failPrepares;
    return MMSYSERR_NOMEM;
  }
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT SimulatedWaveDevices::unprepare(bool input, void* handle, WAVEHDR* header, UINT size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (find(input, handle) == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof *header) return MMSYSERR_INVALPARAM;
  // A queued header cannot be unprepared; resetDevice or playback must give it back first.
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT SimulatedWaveDevices::queue(bool input, void* handle, WAVEHDR* header, UINT size) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Only playback writes wait on the switch, and they wait before the handle is looked up; capture
  // buffers never wait.
  if (!input) writesReleased_.wait(lock, [this] { return !writesBlock_; });
  DevicePtr device = find(input, handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof *header) return MMSYSERR_INVALPARAM;
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  SimulatedWaveDevice* entry = tableEntry(*device);
  if (entry != nullptr && entry->failQueues > 0) {
    --entry->failQueues;
    return MMSYSERR_ERROR;
  }
  header->dwFlags = (header->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
  if (input) {
    // A capture buffer stays empty until captureUpTo fills it whole.
    header->dwBytesRecorded = 0;
  } else {
    ++written_;
  }
  // The device's pacing thread sleeps while nothing is queued: what fell due meanwhile (lost
  // audio, or silence played) is settled up to now before the new buffer counts.
  if (device->queued.empty() && device->started) {
    const double now = scaledClock().testMilliseconds();
    if (input) {
      captureUpTo(*device, now);
    } else {
      playUpTo(*device, now);
    }
  }
  device->queued.push_back(header);
  device->wake.notify_all();
  return MMSYSERR_NOERROR;
}

// Only capture devices start here; playback devices started at open. failStart is checked before
// the already-started case, so a repeated start also fails while it is set.
MMRESULT SimulatedWaveDevices::start(void* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  DevicePtr device = find(true, handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  SimulatedWaveDevice* entry = tableEntry(*device);
  if (entry != nullptr && entry->failStart) return MMSYSERR_ERROR;
  if (device->started) return MMSYSERR_NOERROR;
  if (device->pacer.joinable()) return MMSYSERR_ERROR;  // a reset pacer not yet joined
  device->started = true;
  device->stop = false;
  // bytesDone is zeroed so capture timing restarts from this start.
  device->startMs = scaledClock().testMilliseconds();
  device->bytesDone = 0;
  device->pacer = std::thread([this, device] { pace(device); });
  return MMSYSERR_NOERROR;
}

// Every queued buffer is given back, marked done; a capture device stops recording.
MMRESULT SimulatedWaveDevices::resetDevice(bool input, void* handle) {
  DevicePtr stopped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    DevicePtr device = find(input, handle);
    if (device == nullptr) return MMSYSERR_INVALHANDLE;
    // Buffers are given back in queue order.
    for (WAVEHDR* header : device->queued) giveBack(*device, header);
    device->queued.clear();
    // Clearing headOffset keeps a partly played block's offset from applying to the next buffer
    // queued.
    device->headOffset = 0;
    // Playback devices stay started and keep pacing; only capture stops.
    if (input && device->started) {
      device->started = false;
      stopped = device;
    }
  }
  if (stopped != nullptr) stopPacing(stopped);
  return MMSYSERR_NOERROR;
}

MMRESULT SimulatedWaveDevices::close(bool input, void* handle) {
  DevicePtr closed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed = find(input, handle);
    if (closed == nullptr) return MMSYSERR_INVALHANDLE;
    // Close is refused while buffers are queued, so resetDevice has to come first.
    if (!closed->queued.empty()) return WAVERR_STILLPLAYING;
    closed->started = false;
    // Later captures stop advancing this device, but echoLine_ and echoRate_ stay, so capture
    // still echoes what it played.
    if (echoDevice_ == closed.get()) echoDevice_ = nullptr;
    notify(*closed, input ? MM_WIM_CLOSE : MM_WOM_CLOSE, 0);
    open_.erase(std::find(open_.begin(), open_.end(), closed));
  }
  stopPacing(closed);
  return MMSYSERR_NOERROR;
}

// The pacing thread of one device: moves all the audio that is due by now, then sleeps until
// the next buffer or block falls due (or one is queued, or the device stops).
void SimulatedWaveDevices::pace(DevicePtr device) {
  // The pacer holds mutex_ throughout, releasing it only inside wait_for.
  std::unique_lock<std::mutex> lock(mutex_);
  while (!device->stop && device->started) {
    const double now = scaledClock().testMilliseconds();
    if (device->input) {
      captureUpTo(*device, now);
    } else {
      playUpTo(*device, now);
    }
    double pauseMs = kLongestPacingPauseMs;
    // While playback is held no due time is computed, and the pacer checks again after
    // kLongestPacingPauseMs.
    const bool held = !device->input && playbackHeld();
    if (const std::optional<double> due = held ? std::nullopt : nextDueMs(*device)) {
      // The test-time wait is converted to real time at the current clock scale and kept between 1
      // and 20 ms.
      pauseMs = std::clamp(scaledClock().realMillisecondsFor(*due - now), 1.0, kLongestPacingPauseMs);
    }
    device->wake.wait_for(lock, std::chrono::microseconds(static_cast<int64_t>(pauseMs * 1000.0)));
  }
}

// Capture is due when the front buffer's whole blocks are all captured: at 32000 bytes per second,
// bytesDone 0 and a 640-byte buffer, that is startMs + 20. Playback is due when the rest of the
// front buffer has played, with a partial sample rounded up: 640 bytes, headOffset 320 and align 2
// leave 160 samples, 10 ms at 16,000 Hz.
std::optional<double> SimulatedWaveDevices::nextDueMs(const OpenDevice& device) {
  if (device.queued.empty()) return std::nullopt;
  const WORD align = std::max<WORD>(1, device.format.nBlockAlign);
  const DWORD length = device.queued.front()->dwBufferLength;
  if (device.input) {
    const uint64_t doneAt = device.bytesDone + length / align * align;
    return device.startMs + static_cast<double>(doneAt) * 1000.0 / device.format.nAvgBytesPerSec;
  }
  const uint64_t left = (length - std::min(length, device.headOffset) + align - 1) / align;
  return device.startMs + static_cast<double>(device.samplesPlayed + left) * 1000.0 / device.format.nSamplesPerSec;
}

// The device's sample index maps to the source's rate, so at a device rate of 16,000 and a source
// rate of 8,000, index 100 reads speech[50]. Past the end the speech is silent unless loop is set.
// Each echo tap reads the echo line at atMs minus the delay and tap spacing, measured from
// echoStartMs_, with gains of echoGain, echoGain·decay, and so on; a time outside what was played
// adds nothing.
double SimulatedWaveDevices::nearEndSample(const OpenDevice& device, uint64_t index) const {
  const uint64_t rate = device.format.nSamplesPerSec;
  double value = 0;
  if (!source_.speech.empty() && source_.rate > 0) {
    uint64_t at = index * source_.rate / rate;
    if (source_.loop) at %= source_.speech.size();
    if (at < source_.speech.size()) value = source_.speech[at] / 32768.0;
  }
  if (source_.echoGain != 0 && echoRate_ > 0) {
    const double atMs = device.startMs + static_cast<double>(index) * 1000.0 / static_cast<double>(rate);
    double gain = source_.echoGain;
    for (int tap = 0; tap < source_.echoTaps; ++tap) {
      const double playedMs =
          atMs - source_.echoDelayMs - tap * source_.echoTapSpacingMs - echoStartMs_;
      // kDueSlack stops a time exactly on a sample boundary from flooring to the sample before it.
      const double played = std::floor(playedMs * echoRate_ / 1000.0 + kDueSlack);
      if (played >= 0 && played < static_cast<double>(echoLine_.size())) {
        value += gain * echoLine_[static_cast<size_t>(played)];
      }
      gain *= source_.echoDecay;
    }
  }
  return value;
}

void SimulatedWaveDevices::captureUpTo(OpenDevice& device, double testMs) {
  const WORD align = device.format.nBlockAlign;
  const bool sixteenBit = device.format.wBitsPerSample == 16;
  // Due bytes are rounded down to whole blocks: 10.5 ms at 32000 bytes per second gives 336.
  const auto due = static_cast<uint64_t>((testMs - device.startMs) *
                                             device.format.nAvgBytesPerSec / 1000.0 + kDueSlack) /
                   align * align;
  // The echo is read from what the speaker has played by now, however late its pacer runs.
  if (echoDevice_ != nullptr && device.bytesDone < due) playUpTo(*echoDevice_, testMs);
  while (device.bytesDone < due) {
    // With no buffer queued, the due audio is lost and counted, and bytesDone jumps ahead so the
    // next buffer starts at the present.
    if (device.queued.empty()) {
      lostBytes_ += due - device.bytesDone;
      device.bytesDone = due;
      return;
    }
    WAVEHDR* header = device.queued.front();
    // Bytes beyond the last whole block are left unwritten and not counted.
    const DWORD length = header->dwBufferLength / align * align;
    // A buffer is filled only once its whole length is due, so captured audio arrives a whole
    // buffer at a time.
    if (device.bytesDone + length > due) return;
    auto* out = reinterpret_cast<uint8_t*>(header->lpData);
    for (DWORD byte = 0; byte < length; byte += align) {
      const uint64_t index = (device.bytesDone + byte) / align;
      const int16_t sample = toSample(nearEndSample(device, index));
      for (WORD channel = 0; channel < device.format.nChannels; ++channel) {
        if (sixteenBit) {
          out[byte + 2 * channel] = static_cast<uint8_t>(sample & 0xFF);
          out[byte + 2 * channel + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
        } else {
          // 8-bit capture stores the top byte offset to unsigned, so a sample of 0 becomes 128.
          out[byte + channel] = static_cast<uint8_t>((sample >> 8) + 128);
        }
      }
    }
    header->dwBytesRecorded = length;
    const DWORD rate = device.format.nSamplesPerSec;
    // Each timing holds the buffer's offset into captured_, the test time of its first sample, and
    // the rate.
    captureTimings_.push_back({captured_.size(),
                               device.startMs + static_cast<double>(device.bytesDone / align) * 1000.0 / rate, rate});
    captured_.insert(captured_.end(), out, out + length);
    device.bytesDone += length;
    device.queued.erase(device.queued.begin());
    giveBack(device, header);
  }
}

void SimulatedWaveDevices::playUpTo(OpenDevice& device, double testMs) {
  const WORD align = device.format.nBlockAlign;
  const bool sixteenBit = device.format.wBitsPerSample == 16;
  const bool echoes = echoDevice_ == &device;
  // For playback, due counts samples rather than bytes.
  const auto due = static_cast<uint64_t>((testMs - device.startMs) *
                                             device.format.nSamplesPerSec / 1000.0 + kDueSlack);
  while (device.samplesPlayed < due && !playbackHeld()) {
    if (device.queued.empty()) {
      // With nothing queued, silence plays: the echo line grows by zeros so it keeps one entry per
      // sample since the open, while speaker_ gets nothing.
      if (echoes) echoLine_.resize(echoLine_.size() + (due - device.samplesPlayed), 0.0f);
      device.samplesPlayed = due;
      return;
    }
    WAVEHDR* header = device.queued.front();
    const DWORD left = header->dwBufferLength - device.headOffset;
    // At most the due samples' bytes are taken: 5 samples due at 16 bits with 100 bytes left takes
    // 10. A remnant shorter than a block is taken whole so the buffer can finish.
    DWORD take = static_cast<DWORD>(std::min<uint64_t>(left, (due - device.samplesPlayed) * align));
    if (left < align) take = left;
    const auto* in = reinterpret_cast<const uint8_t*>(header->lpData) + device.headOffset;
    // speaker_ gets the raw bytes, any partial tail included, while only whole blocks count as
    // played samples.
    speaker_.insert(speaker_.end(), in, in + take);
    for (DWORD byte = 0; byte + align <= take; byte += align) {
      const double value = sixteenBit ? static_cast<int16_t>(in[byte] | (in[byte + 1] << 8)) / 32768.0
                                      : (in[byte] - 128) / 128.0;
      if (echoes) echoLine_.push_back(static_cast<float>(value));
      ++device.samplesPlayed;
    }
    device.headOffset += take;
    if (device.headOffset >= header->dwBufferLength) {
      device.headOffset = 0;
      device.queued.erase(device.queued.begin());
      giveBack(device, header);
      // Each finished block uses up one from the play limit when a limit is set.
      if (playLimit_) --*playLimit_;
    }
  }
}

std::vector<WaveOpenRecord> SimulatedWaveDevices::queries(bool input) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return input ? inputQueries_ : outputQueries_;
}

std::vector<WaveOpenRecord> SimulatedWaveDevices::opens(bool input) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return input ? inputOpens_ : outputOpens_;
}

// Counts only devices still in open_; a closed one whose pacer is still ending is not counted.
int SimulatedWaveDevices::openDevices(bool input) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(open_.begin(), open_.end(),
                                        [input](const DevicePtr& d) { return d->input == input; }));
}

std::vector<uint8_t> SimulatedWaveDevices::capturedBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return captured_;
}

std::vector<CaptureTiming> SimulatedWaveDevices::captureTimings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return captureTimings_;
}

uint64_t SimulatedWaveDevices::capturedLostBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lostBytes_;
}

std::vector<uint8_t> SimulatedWaveDevices::speakerBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return speaker_;
}

int SimulatedWaveDevices::writtenBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

int SimulatedWaveDevices::returnedBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return returned_;
}

int SimulatedWaveDevices::failedPosts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failedPosts_;
}

// One process-wide instance, built on first use, serves every seam call and test.
SimulatedWaveDevices& simulatedWaveDevices() {
  static SimulatedWaveDevices devices;
  return devices;
}

}  // namespace sim
