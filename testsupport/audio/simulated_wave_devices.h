// Stand-in of the system's wave devices, reached through the WaveApi seam: device tables with
// product names (the virtual device's own entries among them) and the formats each device
// accepts, format queries, opens, buffer bookkeeping and closes with winmm's result codes, and
// switches for failing calls.
//
// The devices move audio in test time (the scaled clock). A started capture device fills its
// oldest queued buffer from the near-end source whenever the clock has passed the buffer's
// worth of audio, marks it done and posts MM_WIM_DATA to its callback thread; an open playback
// device consumes its queued blocks at the format's byte rate into the speaker sink and marks
// each one done (silence plays while nothing is queued). Each device's pacing thread sleeps
// until its next buffer or block falls due on the test clock, or until one is queued to a device
// that had none (audio due meanwhile is first counted lost, or played as silence), so the
// simulation takes little of the processor from the audio side it drives. Pacing catches up
// with the clock, so the long-run rate is exact however late the pacing threads wake. The
// near-end source is near-end speech plus a room echo of what the speaker played.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
  bool failStart = false;               // waveInStart fails with MMSYSERR_ERROR
  int failPrepares = 0;                 // so many next prepares fail with MMSYSERR_NOMEM
  int failQueues = 0;                   // so many next add-buffer / write calls fail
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

// What the microphone hears: near-end speech (16-bit mono at its own rate, silence after its
// end unless it loops) and the room's echo of the speaker: each of `echoTaps` reflections is
// the played sound `echoDelayMs` + k × `echoTapSpacingMs` earlier, at `echoGain` × decay^k.
struct NearEndSource {
  std::vector<int16_t> speech;
  DWORD rate = 16000;
  bool loop = false;
  double echoGain = 0;
  double echoDelayMs = 40;
  int echoTaps = 1;
  double echoTapSpacingMs = 5;
  double echoDecay = 0.5;
};

// When a stretch of the captured bytes was heard: the bytes from `offset` on in capturedBytes()
// (one filled buffer), whose first sample was heard at test time `firstSampleMs` and the rest
// one sample period apart at `rate`.
struct CaptureTiming {
  size_t offset;
  double firstSampleMs;
  DWORD rate;
};

class SimulatedWaveDevices {
 public:
  // No devices, nothing open, records, sinks and source empty; the pacing threads end.
  void reset();
  void setInputDevices(const std::vector<SimulatedWaveDevice>& devices);
  void setOutputDevices(const std::vector<SimulatedWaveDevice>& devices);
  void setNearEndSource(const NearEndSource& source);
  // While set, playback writes block in the call until cleared (a device driver that hangs).
  void setWritesBlock(bool block);
  // Playback devices play `blocks` more blocks and then hold what is queued, playing nothing
  // (not even silence) while test time runs on, until a new limit; none (as after reset) plays
  // freely, catching up with the clock. Lets a test keep a device from running dry however late
  // the test's own steps come.
  void limitPlayback(std::optional<int> blocks);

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

  // Every byte the capture devices put into buffers, in order (across opens since reset).
  std::vector<uint8_t> capturedBytes() const;
  // When each filled buffer's audio was heard, oldest first.
  std::vector<CaptureTiming> captureTimings() const;
  // Capture audio lost because no buffer was queued, in bytes.
  uint64_t capturedLostBytes() const;
  // Every byte the playback devices consumed from written blocks, in order.
  std::vector<uint8_t> speakerBytes() const;
  // Blocks written to playback devices, and headers handed back done (played or reset).
  int writtenBlocks() const;
  int returnedBlocks() const;
  // Callback messages the system refused to post (the thread had no message queue, or had
  // ended).
  int failedPosts() const;

 private:
  struct OpenDevice;
  using DevicePtr = std::shared_ptr<OpenDevice>;

  const std::vector<SimulatedWaveDevice>& table(bool input) const;
  SimulatedWaveDevice* tableEntry(const OpenDevice& device);
  DevicePtr find(bool input, void* handle);
  void notify(const OpenDevice& device, UINT message, LPARAM header) const;
  void giveBack(OpenDevice& device, WAVEHDR* header);
  void pace(DevicePtr device);
  void captureUpTo(OpenDevice& device, double testMs);
  void playUpTo(OpenDevice& device, double testMs);
  double nearEndSample(const OpenDevice& device, uint64_t sampleIndex) const;
  void stopPacing(const DevicePtr& device);
  bool playbackHeld() const { return playLimit_.has_value() && *playLimit_ <= 0; }
  // Test time at which the device's next buffer (capture) or block (playback) is done; none
  // while nothing is queued.
  static std::optional<double> nextDueMs(const OpenDevice& device);

  mutable std::mutex mutex_;
  std::condition_variable writesReleased_;
  bool writesBlock_ = false;
  std::vector<SimulatedWaveDevice> inputs_;
  std::vector<SimulatedWaveDevice> outputs_;
  std::vector<DevicePtr> open_;
  std::vector<WaveOpenRecord> inputQueries_;
  std::vector<WaveOpenRecord> outputQueries_;
  std::vector<WaveOpenRecord> inputOpens_;
  std::vector<WaveOpenRecord> outputOpens_;
  NearEndSource source_;
  std::vector<uint8_t> captured_;
  std::vector<CaptureTiming> captureTimings_;
  uint64_t lostBytes_ = 0;
  std::vector<uint8_t> speaker_;
  int written_ = 0;
  int returned_ = 0;
  std::optional<int> playLimit_;  // blocks playback devices may still play; none: no limit
  mutable int failedPosts_ = 0;
  // What the speaker played (silence included), as samples of -1..1 at `echoRate_`, starting
  // at test time `echoStartMs_`; the capture side reads its echo from it.
  std::vector<float> echoLine_;
  OpenDevice* echoDevice_ = nullptr;  // the playback device the room echoes
  DWORD echoRate_ = 0;
  double echoStartMs_ = 0;
  uintptr_t nextHandle_ = 0x5000;
};

SimulatedWaveDevices& simulatedWaveDevices();

}  // namespace sim
