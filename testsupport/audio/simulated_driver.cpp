/*
 * Simulates the kernel driver in process behind the DriverPort seam: one device that a single
 * caller at a time can open by its path, answering control codes from state guarded by one mutex.
 * Event downloads duplicate the caller's event handles into one slot per kind, and the test-side
 * setters change formats, activity flags or the speaker queue and then set the matching kept
 * event, as the driver would signal. Every request on the open handle is recorded and counted, and
 * DriverFaults injects failures. Results are worked out under the lock, and the thread's last
 * error is set only after it is released.
 */
#include "testsupport/audio/simulated_driver.h"

#include <algorithm>
#include <cstring>

#include "app/audio/seam/clock.h"
#include "testsupport/audio/scaled_clock.h"

namespace sim {

namespace {

constexpr char kDevicePath[] = "\\\\.\\myTALVENOR";
// The bytes of a WAVEFORMATEX up to and including cbSize; copyFormat copies this many, or fewer
// under a short-format fault.
constexpr DWORD kFormatBytes = 18;

// Pairs a download code with its dereference code and the event slot that both act on.
struct EventRequest {
  DWORD download;
  DWORD dereference;
  DriverEventKind kind;
};

const EventRequest kEventRequests[] = {
    {code::downloadStartStopEvent, code::dereferenceStartStopEvent, DriverEventKind::StartStop},
    {code::downloadSpeakerDataEvent, code::dereferenceSpeakerDataEvent, DriverEventKind::SpeakerData},
    {code::downloadSyncEvent, code::dereferenceSyncEvent, DriverEventKind::Sync},
    {code::downloadSpeakerFormatChangeEvent, code::dereferenceSpeakerFormatChangeEvent,
     DriverEventKind::SpeakerFormatChange},
    {code::downloadCaptureFormatChangeEvent, code::dereferenceCaptureFormatChangeEvent,
     DriverEventKind::CaptureFormatChange},
    {code::downloadZeroSpeakerBufferEvent, code::dereferenceZeroSpeakerBufferEvent,
     DriverEventKind::ZeroSpeakerBuffer},
};

// Slots are indexed by the enum's value, so DriverEventKind values must run from 0 to
// kDriverEventKinds - 1, as reload also assumes.
int indexOf(DriverEventKind kind) { return static_cast<int>(kind); }

}  // namespace

WAVEFORMATEX pcmFormat(DWORD rate, WORD bits, WORD channels) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = channels;
  format.nSamplesPerSec = rate;
  format.wBitsPerSample = bits;
  // For example 16000 Hz, 16 bits and one channel give a block align of 2 and 32000 bytes per
  // second.
  format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format.nAvgBytesPerSec = rate * format.nBlockAlign;
  format.cbSize = 0;
  return format;
}

SimulatedDriver::SimulatedDriver() { reset(); }

// Resetting at destruction closes any device and event handles still open.
SimulatedDriver::~SimulatedDriver() { reset(); }

void SimulatedDriver::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (device_ != nullptr) CloseHandle(device_);
  device_ = nullptr;
  for (HANDLE& event : events_) {
    if (event != nullptr) CloseHandle(event);
    event = nullptr;
  }
  openCount_ = 0;
  closeCount_ = 0;
  // Each reset restores both formats to 16000 Hz, 16-bit PCM.
  captureFormat_ = pcmFormat(16000, 16);
  speakerFormat_ = pcmFormat(16000, 16);
  captureInUse_ = false;
  speakerInUse_ = false;
  speakerQueue_.clear();
  captureSink_.clear();
  requests_.clear();
  counts_.clear();
  unknownRequests_ = 0;
  downloadsSinceFaults_ = 0;
  // Clearing the faults and the download counter means no injected failure carries into the next
  // test.
  faults_ = DriverFaults{};
}

void SimulatedDriver::setFaults(const DriverFaults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
  downloadsSinceFaults_ = 0;
}

// Sets the thread's last error after every lock is released, as the system call would.
BOOL SimulatedDriver::fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE SimulatedDriver::open(const char* path) {
  DWORD error = ERROR_SUCCESS;
  HANDLE device = INVALID_HANDLE_VALUE;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null path, any other path and the absent fault all look like a missing device.
    if (path == nullptr || std::strcmp(path, kDevicePath) != 0 || faults_.absent) {
      error = ERROR_FILE_NOT_FOUND;
    } else if (device_ != nullptr) {
      // While one handle is open a second open fails, since device_ holds only one handle.
      error = ERROR_SHARING_VIOLATION;  // opened without sharing
    } else {
      // A real handle of its own, so that every open gets a distinct value.
      device_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      ++openCount_;
      device = device_;
    }
  }
  // The last error is set after the lock is dropped.
  if (device == INVALID_HANDLE_VALUE) SetLastError(error);
  return device;
}

BOOL SimulatedDriver::close(HANDLE device) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the handle currently open closes; a null or stale handle fails with
    // ERROR_INVALID_HANDLE and leaves the close count unchanged.
    if (device != nullptr && device == device_) {
      CloseHandle(device_);
      device_ = nullptr;
      ++closeCount_;
      return TRUE;
    }
  }
  return fail(ERROR_INVALID_HANDLE);
}

BOOL SimulatedDriver::control(HANDLE device, DWORD code, const void* in, DWORD inLength,
                              void* out, DWORD outLength, DWORD* returned) {
  DWORD error = ERROR_SUCCESS;
  BOOL ok = FALSE;
  DWORD count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device == nullptr || device != device_) {
      error = ERROR_INVALID_HANDLE;
    } else {
      // Recorded before the fault check, so requests that fail are also counted.
      requests_.push_back({code, in, inLength, outLength});
      ++counts_[code];
      // A code in failingCodes fails on every call and never reaches answer.
      if (faults_.failingCodes.count(code) != 0) {
        error = ERROR_GEN_FAILURE;
      } else {
        ok = answer(code, in, inLength, out, outLength, &count, &error);
      }
    }
  }
  // Written on failure too, with 0 then.
  if (returned != nullptr) *returned = count;
  return ok ? TRUE : fail(error);
}

BOOL SimulatedDriver::answer(DWORD code, const void* in, DWORD inLength, void* out,
                             DWORD outLength, DWORD* returned, DWORD* error) {
  for (const EventRequest& request : kEventRequests) {
    if (code == request.download) {
      // One counter for every kind of download since setFaults: a failDownloadNumber of 3 fails
      // the third download whatever its kind, and 0 never matches.
      ++downloadsSinceFaults_;
      if (downloadsSinceFaults_ == faults_.failDownloadNumber) {
        *error = ERROR_GEN_FAILURE;
        return FALSE;
      }
      // The handle arrives as the pointer value itself, so any non-zero input length is refused.
      if (inLength != 0) {
        *error = ERROR_INVALID_PARAMETER;
        return FALSE;
      }
      return keepEvent(request.kind, in, error);
    }
    // A dereference succeeds even when its slot holds nothing.
    if (code == request.dereference) {
      dropEvent(request.kind);
      return TRUE;
    }
  }

  switch (code) {
    case code::writeCaptureData: {
      // failCaptureWrites fails that many writes in a row; later writes go through again.
      if (faults_.failCaptureWrites > 0) {
        --faults_.failCaptureWrites;
        *error = ERROR_GEN_FAILURE;
        return FALSE;
      }
      const auto* bytes = static_cast<const uint8_t*>(in);
      // Each write is kept as its own chunk with its arrival time, in tick count and in test-time
      // milliseconds.
      captureSink_.push_back({std::vector<uint8_t>(bytes, bytes + inLength), Clock::tickCount(),
                              scaledClock().testMilliseconds()});
      return TRUE;
    }
    case code::getCaptureFormat:
      return copyFormat(captureFormat_, faults_.failCaptureFormat, faults_.shortCaptureFormat, out,
                        outLength, returned, error);
    case code::getSpeakerFormat:
      return copyFormat(speakerFormat_, faults_.failSpeakerFormat, faults_.shortSpeakerFormat, out,
                        outLength, returned, error);
    case code::queryCaptureActive:
      return copyFlag(captureInUse_, out, outLength, returned, error);
    case code::querySpeakerActive:
      return copyFlag(speakerInUse_, out, outLength, returned, error);
    case code::readSpeakerData: {
      // Only whole sample blocks are handed out: with 2-byte blocks, a 7-byte buffer and 10 queued
      // bytes, 6 bytes are copied and 4 stay queued.
      const DWORD sampleBytes = std::max<DWORD>(1, speakerFormat_.nBlockAlign);
      DWORD count = std::min<DWORD>(outLength, static_cast<DWORD>(speakerQueue_.size()));
      count -= count % sampleBytes;
      if (count > 0) std::memcpy(out, speakerQueue_.data(), count);
      speakerQueue_.erase(speakerQueue_.begin(), speakerQueue_.begin() + count);
      *returned = count;
      return TRUE;
    }
    case code::signalSync:
      // Under the lostEvents fault the request succeeds but no event is set.
      if (!faults_.lostEvents) signal(DriverEventKind::Sync);
      return TRUE;
    case code::detach:
    case code::finalDetach:
      return TRUE;
    default:
      // Codes the simulator does not know are counted on their own, apart from the per-code
      // counts.
      ++unknownRequests_;
      *error = ERROR_INVALID_FUNCTION;
      return FALSE;
  }
}

// The event's handle value arrives as the input pointer itself.
BOOL SimulatedDriver::keepEvent(DriverEventKind kind, const void* in, DWORD* error) {
  HANDLE source = const_cast<void*>(in);
  HANDLE duplicate = nullptr;
  // The duplicate is the simulator's own handle, so the caller may close its event afterwards; a
  // value that is not a handle fails here.
  if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &duplicate, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    *error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  // Any handle kept earlier for the same kind is closed before the new one takes its slot.
  dropEvent(kind);
  events_[indexOf(kind)] = duplicate;
  return TRUE;
}

void SimulatedDriver::dropEvent(DriverEventKind kind) {
  HANDLE& event = events_[indexOf(kind)];
  if (event != nullptr) CloseHandle(event);
  event = nullptr;
}

void SimulatedDriver::signal(DriverEventKind kind) {
  // A kind with no downloaded event is not signalled at all.
  if (HANDLE event = events_[indexOf(kind)]) SetEvent(event);
}

BOOL SimulatedDriver::copyFormat(const WAVEFORMATEX& format, bool failing, DWORD shortLength,
                                 void* out, DWORD outLength, DWORD* returned, DWORD* error) const {
  if (failing) {
    *error = ERROR_GEN_FAILURE;
    return FALSE;
  }
  // The buffer is checked against the full 18 bytes even when a short copy is configured.
  if (outLength < kFormatBytes || out == nullptr) {
    *error = ERROR_INSUFFICIENT_BUFFER;
    return FALSE;
  }
  // A short length of 0 means the full 18 bytes; larger values are cut down to 18.
  const DWORD length = shortLength != 0 ? std::min(shortLength, kFormatBytes) : kFormatBytes;
  std::memcpy(out, &format, length);
  *returned = length;
  return TRUE;
}

BOOL SimulatedDriver::copyFlag(bool flag, void* out, DWORD outLength, DWORD* returned,
                               DWORD* error) const {
  if (faults_.failActivityQueries) {
    *error = ERROR_GEN_FAILURE;
    return FALSE;
  }
  // This fault succeeds with nothing written, leaving the returned count at 0.
  if (faults_.emptyActivityQueries) return TRUE;
  if (outLength < 1 || out == nullptr) {
    *error = ERROR_INSUFFICIENT_BUFFER;
    return FALSE;
  }
  *static_cast<uint8_t*>(out) = flag ? 1 : 0;
  *returned = 1;
  return TRUE;
}

void SimulatedDriver::setCaptureFormat(const WAVEFORMATEX& format) {
  std::lock_guard<std::mutex> lock(mutex_);
  captureFormat_ = format;
  signal(DriverEventKind::CaptureFormatChange);
}

void SimulatedDriver::setSpeakerFormat(const WAVEFORMATEX& format) {
  std::lock_guard<std::mutex> lock(mutex_);
  speakerFormat_ = format;
  signal(DriverEventKind::SpeakerFormatChange);
}

void SimulatedDriver::setCaptureInUse(bool inUse) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Setting the same state again signals nothing, so only real changes set the event.
  if (captureInUse_ == inUse) return;
  captureInUse_ = inUse;
  signal(DriverEventKind::StartStop);
}

void SimulatedDriver::setSpeakerInUse(bool inUse) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (speakerInUse_ == inUse) return;
  speakerInUse_ = inUse;
  signal(DriverEventKind::StartStop);
}

void SimulatedDriver::queueSpeakerBytes(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  speakerQueue_.insert(speakerQueue_.end(), bytes.begin(), bytes.end());
  // Empty input neither queues anything nor signals.
  if (!bytes.empty()) signal(DriverEventKind::SpeakerData);
}

void SimulatedDriver::requestFlush() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Unread bytes are discarded before the event is signalled.
  speakerQueue_.clear();
  signal(DriverEventKind::ZeroSpeakerBuffer);
}

void SimulatedDriver::reload() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Closes every kept event as a reloaded driver would forget them; the device handle stays open.
  for (int i = 0; i < kDriverEventKinds; ++i) dropEvent(static_cast<DriverEventKind>(i));
}

bool SimulatedDriver::isOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_ != nullptr;
}

int SimulatedDriver::openCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openCount_;
}

int SimulatedDriver::closeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closeCount_;
}

int SimulatedDriver::requestCount(DWORD code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = counts_.find(code);
  return found == counts_.end() ? 0 : found->second;
}

int SimulatedDriver::unknownRequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unknownRequests_;
}

std::vector<DriverRequestRecord> SimulatedDriver::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<DWORD> SimulatedDriver::requestCodes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DWORD> codes;
  for (const DriverRequestRecord& r : requests_) codes.push_back(r.code);
  return codes;
}

void SimulatedDriver::clearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
  // Open and close counts are kept; only the request log and its counts start over.
  counts_.clear();
  unknownRequests_ = 0;
}

HANDLE SimulatedDriver::keptEvent(DriverEventKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_[indexOf(kind)];
}

std::vector<CaptureChunk> SimulatedDriver::captureChunks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return captureSink_;
}

std::vector<uint8_t> SimulatedDriver::captureBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> all;
  for (const CaptureChunk& chunk : captureSink_) all.insert(all.end(), chunk.bytes.begin(), chunk.bytes.end());
  return all;
}

size_t SimulatedDriver::queuedSpeakerBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return speakerQueue_.size();
}

WAVEFORMATEX SimulatedDriver::captureFormat() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return captureFormat_;
}

WAVEFORMATEX SimulatedDriver::speakerFormat() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return speakerFormat_;
}

SimulatedDriver& simulatedDriver() {
  // Function-local static: built on first use, and reset again by its destructor at exit.
  static SimulatedDriver driver;
  return driver;
}

}  // namespace sim
