// The tray program's audio side: the real microphone and speaker, the link to the virtual audio
// driver, the two engine channels, registration capture and sample playback. One static
// instance, `waveLib`. Every buffer is a fixed array inside the object.
//
// Threads and locks. The driver loop, input, output and registration threads of the audio side
// share this object. Locks nest in this order: the controller's interface lock; formatMutex;
// channelMutex; then one of speakerRingMutex, the recorder's file mutexes or the tray mutex;
// then printSysErrorMutex; last the error log's mutexes. priorityMutex is taken outside the
// format and channel mutexes. Every wait on these mutexes is without time limit; an operation
// that finds a mutex not yet created goes on without it. The single-byte flags that are atomic
// are written by one thread and polled by another without a lock.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstdint>

#include "app/audio/rate_converter.h"
#include "app/audio/repeated_failure_log.h"

// One entry of a device list.
struct WaveDeviceEntry {
  uint32_t deviceId;  // the system's wave device index
  char name[256];     // product name as the system reports it
};

inline constexpr uint32_t kMaxListedDevices = 10;

// A whole device list, for copying under the list lock.
struct WaveDeviceList {
  WaveDeviceEntry entries[kMaxListedDevices];
  uint32_t count;
};

class WaveLib {
 public:
  WaveLib();
  ~WaveLib();
  WaveLib(const WaveLib&) = delete;
  WaveLib& operator=(const WaveLib&) = delete;

  // Brings up the mutexes, the speaker-ring size, the engine package (once) and the driver
  // link. True when the driver link is up. May be called any number of times.
  bool init();
  // Logs the text of the calling thread's last system error; call right after the failure.
  void printSysError();
  // Asks the status window to repaint; never waits.
  void refreshMainScreen();

  // Driver link.
  bool openDeviceAndDownloadEvents();
  bool downloadEvents();
  void getNewSpeakerFormat();
  void getNewCaptureFormat();
  // Writes one processed channel-0 frame (16-bit mono at channel 0's engine rate) to the
  // capture side. True on failure.
  bool writeOutBuf(uint8_t* data, int32_t length);

  // Driver loop: the control thread that follows the virtual driver while the audio side is on.
  // The controller stops it by setting quitDriverLoop and waiting for driverLoopThreadHandle.
  void startDriverLoopInNewThread(bool filteringOn);
  void driverLoop();

  // Wave devices and formats. A sample-width flag is 1 for 16 bits, 0 for 8 bits.
  bool fillPotentialWaveInDevices();
  bool fillPotentialWaveOutDevices();
  // Copies of the lists, consistent even while an audio thread rebuilds them.
  void copyWaveInDevices(WaveDeviceList* list);
  void copyWaveOutDevices(WaveDeviceList* list);
  void checkAndAdjustNewInFormat(int32_t& rate, uint8_t& sixteenBit);
  void checkAndAdjustNewOutFormat(int32_t& rate, uint8_t& sixteenBit);
  void fillInWaveHeader(int32_t rate, uint8_t sixteenBit);
  void fillOutWaveHeader(int32_t rate, uint8_t sixteenBit, int32_t channels);
  bool openWaveForInput();
  bool openWaveForOutput();

  // Engine channels: 0 the microphone, 1 the far end. The caller of initChannel and
  // closeChannel holds channelMutex; addDataToChannel takes it itself.
  void initChannel(int32_t channel, bool registration);
  void closeChannel(int32_t channel);
  // Runs `length` bytes of the channel's audio through the engine, frame by frame.
  void addDataToChannel(int32_t channel, const uint8_t* data, int32_t length);
  // Reads the profile file of the named speaker into a C-allocated buffer (the caller frees
  // it). True when the file was read whole and the engine's profile check accepts it.
  bool readSpeaker(const char* name, uint8_t** profile, uint32_t* size);

  // Capture path: the real microphone, its input thread and its mixer. With `registration`
  // no engine channel is used; with a part file name the buffers go unprocessed to that file.
  // A failed start is undone and gives false. Call stopCapture once for each start, with the
  // same registration flag, never while holding channelMutex.
  bool startCapture(bool registration, const char* partFileName);
  void stopCapture(bool registration);
  // Prepares the 40 capture buffers and queues them on waveIn.
  void setupInputAudio();
  // The registration part file: created anew, its handle kept in partFile.
  bool openWaveSampleForWriting(const char* path);
  // One write of all bytes; the system's write result (non-zero on success).
  BOOL checkAndWriteFile(HANDLE file, const uint8_t* data, DWORD length, DWORD* written);

  // Playback path: appends one processed channel-1 frame (16-bit at channel 1's engine rate)
  // to the speaker ring in the playback format. The frame's bytes may be changed.
  void AddNewDataToSpeakerBuffer(uint8_t* data, int32_t length);
  // Moves at most 500 bytes of the ring into output buffer i (output thread only).
  void extractFromSpeakerBuffer(int32_t i);
  // Moves the loaded sound's next at most 500 bytes into output buffer i (output thread only).
  void extractFromFileSample(int32_t i);
  // Prepares the 40 output headers on waveOut and marks them free.
  void setupOutputAudio();
  // Bytes of the blocks the speaker device holds now (queued or playing; output thread only).
  int32_t speakerQueuedBytes() const;
  // Feeds a block handed to the speaker device to the microphone side's echo canceller, in
  // whole frames of channel 0 (called by the output thread; takes channelMutex).
  void feedSpeakerEchoReference(const uint8_t* block, int32_t bytes);
  // The echo reference of one block handed to the speaker device at `nowMs` (Clock time); a
  // device that holds nothing (`deviceEmpty`) first has its silence since it ran dry referred.
  // Output thread only.
  void referSpeakerBlock(const uint8_t* block, int32_t bytes, uint64_t nowMs, bool deviceEmpty);
  // The silence that a speaker device holding nothing has played by `nowMs` since it ran dry,
  // as echo reference, less what the engine's own catch-up has already fed (output thread only;
  // nothing before the first block).
  void referSpeakerSilence(uint64_t nowMs, bool deviceEmpty);
  // Feeds the microphone side's reference the silence that brings it level with the microphone
  // side (the caller holds channelMutex).
  void levelEchoReference();
  // One whole reference frame of channel 0's pair: fed now, or kept back behind those waiting
  // while feeding it would make the engine catch the microphone side up (caller holds
  // channelMutex).
  void referFrame(const uint8_t* frame, int32_t size);
  // Feeds the kept-back reference frames that the microphone side has come up to (caller holds
  // channelMutex; the microphone path calls it after each frame).
  void feedReferenceBacklog(int32_t size);
  void feedOldestReference(int32_t size);
  // Hands one reference frame to the engine, following the engine's own catch-up of the
  // microphone side in `echoSideLeadFrames` (caller holds channelMutex).
  void feedReferenceFrame(const uint8_t* frame, int32_t size);
  // True while one more reference frame would not make the engine catch the microphone side up
  // (it does so before a frame that finds the reference side more than its lag ahead).
  bool referenceMayLead() const;
  // Channel 0's frame size while its echo reference is fed, else 0 (caller holds channelMutex).
  int32_t echoReferenceFrameBytes() const;
  // Opens the speaker device and starts the output thread: far-end audio through channel 1, or
  // with `forSample` the loaded sound. A failed start is undone and gives false.
  bool startSpeaker(bool forSample);
  void stopSpeaker(bool forSample);
  // Plays the WAV file "..\\audio\\<name>" under the home folder through the output path and
  // returns once it has been played (or given up on).
  void playSampleFile(const char* name);

  // Registration capture: the loop records the three parts named after the controller's
  // registrationName and registrationStep on a thread of its own (registrationThreadHandle),
  // reports each second and each part to the controller and plays the ding after each part. The
  // controller stops it by stopRegistrationLoop, which waits for the thread.
  void startRegistrationLoopInNewThread();
  void stopRegistrationLoop();
  void registrationLoop();
  // Runs a headerless 16-bit recording through engine channel 0, which the caller has opened in
  // registration mode and closes afterwards, holding channelMutex. True when the engine built a
  // profile: *profile then holds *size bytes from the C allocator, owned by the caller.
  bool processRegistrationFile(const char* path, uint8_t** profile, uint32_t* size);
  // The whole run over the joined recording: takes channelMutex, opens channel 0 in registration
  // mode at the registration's capture format, processes the file and closes the channel.
  bool buildProfileFromRecording(const char* rawPath, uint8_t** profile, uint32_t* size);

  // Mixer of the capture device: finds the recording destination's microphone source, and
  // makes it the multiplexer's only selected item.
  bool getMicLineID(HMIXER mixer, MIXERLINEA* line, DWORD* lineId);
  void selectMic();

  // Process priority: requester 0 is capture, 1 playback; level 0 normal, 1 high, 2 very high.
  // The process class follows the higher of the two levels.
  void changeProcessPriority(int32_t requester, int32_t level);

  // Converts a block of mono PCM between rates and widths; see rate_converter.h. A block of a
  // steady stream names the stream, which carries its position to the next block.
  bool freqDataConvert(const uint8_t* input, int32_t inputBytes, uint8_t* output, int32_t capacity,
                       int32_t inputRate, bool input16Bit, int32_t outputRate, bool output16Bit,
                       const uint8_t** result, int32_t* resultBytes,
                       RateConverterStream* stream = nullptr);

  // The steady streams through the converter, started afresh with each start of their path.
  RateConverterStream micToDriverStream;
  RateConverterStream micToRecordingStream;
  RateConverterStream farEndStream;  // from the driver into channel 1
  RateConverterStream farEndToSpeakerStream;
  RateConverterStream farEndToRecordingStream;
  RateConverterStream speakerToReferenceStream;  // played far end into channel 0's format

  // Conversion buffer of the microphone path.
  uint8_t micConvertBuffer[970] = {};

  // Speaker ring: processed far-end audio waiting for the real speaker.
  uint8_t speakerRing[192000] = {};
  int32_t speakerRingFilled = 0;
  int32_t speakerRingRead = 0;
  int32_t speakerRingWrite = 0;

  // State flags.
  std::atomic<uint8_t> speakerActive = 0;    // the virtual speaker is in use
  std::atomic<uint8_t> captureActive = 0;    // the virtual microphone is in use
  std::atomic<uint8_t> recordingActive = 0;  // the call recording runs with the capture
  std::atomic<uint8_t> speakerReady = 0;     // speaker device open and output thread running
  std::atomic<uint8_t> samplePlayback = 0;   // a sound file is being played
  uint8_t packageInitDone = 0;           // the engine package is initialised

  // Tray indication and overflow count.
  uint32_t trayState = 0;
  uint32_t trayFrameCount = 0;
  uint32_t speakerOverflowCount = 0;

  // Device lists (the virtual device's own entries left out). Published whole under
  // deviceListLock; other threads read them through the copy operations.
  WaveDeviceEntry waveInDevices[kMaxListedDevices] = {};
  uint32_t waveInDeviceCount = 0;
  WaveDeviceEntry waveOutDevices[kMaxListedDevices] = {};
  uint32_t waveOutDeviceCount = 0;

  // Start-up and stop flags.
  uint8_t initDone = 0;               // the driver link was once brought up
  HANDLE outputDataEvent = nullptr;   // wakes the output thread; not given to the driver
  std::atomic<uint8_t> captureStopping = 0;
  std::atomic<uint8_t> speakerStopping = 0;
  std::atomic<uint8_t> outputThreadEnded = 0;
  std::atomic<uint8_t> inputThreadEnded = 0;
  std::atomic<uint8_t> quitDriverLoop = 0;
  uint8_t filtering = 0;
  std::atomic<uint8_t> stopRegistration = 0;

  // Real devices.
  HWAVEOUT waveOut = nullptr;
  HWAVEIN waveIn = nullptr;
  WAVEHDR inHeaders[40] = {};
  WAVEHDR outHeaders[40] = {};
  HANDLE partFile = nullptr;
  HANDLE inputThreadReady = nullptr;  // set by a new input thread once it has a message queue

  // Driver link: the device and the six events handed to the driver.
  HANDLE driverDevice = INVALID_HANDLE_VALUE;
  HANDLE startStopEvent = nullptr;            // auto-reset
  HANDLE speakerDataEvent = nullptr;          // auto-reset
  HANDLE syncEvent = nullptr;                 // auto-reset
  HANDLE speakerFormatChangeEvent = nullptr;  // manual reset
  HANDLE captureFormatChangeEvent = nullptr;  // manual reset
  HANDLE zeroSpeakerBufferEvent = nullptr;    // manual reset
  WAVEFORMATEX driverCaptureFormat = {};
  WAVEFORMATEX driverSpeakerFormat = {};
  RepeatedFailureLog driverOpenFailures;  // the failed opens of the driver since it last opened

  // Activity since the driver loop's last sync check.
  std::atomic<uint8_t> micCaptured = 0;
  std::atomic<uint8_t> micDelivered = 0;

  // Engine frames of channel 0 and 1. A frame buffer holds the engine's largest output.
  int32_t frameBytes[2] = {};
  int32_t frameFill[2] = {};
  uint8_t frames[2][4096] = {};

  // Mixer of the open capture device.
  HMIXER mixerHandle = nullptr;
  MIXERLINEA mixerLine = {};
  MIXERCONTROLA mixerControl = {};
  MIXERLINECONTROLSA mixerLineControls = {};
  MIXERCONTROLDETAILS mixerControlDetails = {};

  // Locks and threads.
  HANDLE speakerRingMutex = nullptr;
  HANDLE formatMutex = nullptr;
  HANDLE printSysErrorMutex = nullptr;
  HANDLE inputThreadHandle = nullptr;
  HANDLE outputThreadHandle = nullptr;
  HANDLE driverLoopThreadHandle = nullptr;
  HANDLE registrationThreadHandle = nullptr;
  DWORD inputThreadId = 0;

  // Formats and buffers of the real devices.
  WAVEFORMATEX waveInFormat = {};
  WAVEFORMATEX waveOutFormat = {};
  uint8_t inBuffers[40][512] = {};
  uint8_t outBuffers[40][512] = {};

  // Far-end conversion buffers.
  uint8_t speakerReadBuffer[1000] = {};
  uint8_t speakerOverflowWarned = 0;
  uint8_t speakerConvertBuffer[24000] = {};
  uint8_t speakerDataConvertBuffer[24000] = {};
  uint8_t speakerRecordConvertBuffer[96002] = {};
  // The echo reference of what the speaker is handed, gathered into channel 0's frames.
  uint8_t speakerReferenceConvertBuffer[4096] = {};
  uint8_t speakerReferenceFrame[768] = {};
  int32_t speakerReferenceFill = 0;
  // The speaker device's timeline as the reference holds it: samples of the playback format
  // handed to the device, or fed as its silence, since the device last started from empty at
  // `speakerTimelineStartMs` (Clock time); -1 before the first block.
  int64_t speakerTimelineSamples = -1;
  uint64_t speakerTimelineStartMs = 0;
  // The engine's own catch-up of channel 0's pair, followed frame by frame: how many frames the
  // microphone side has run ahead of the reference side, and the frames of silence the engine
  // has fed the reference side so far, of which `referenceCatchUpCounted` are accounted for;
  // `referenceCatchUpCredit` is what of them no silence of the device has used up yet, in
  // samples of the playback format.
  int32_t echoSideLeadFrames = 0;
  int64_t referenceCatchUpFrames = 0;
  int64_t referenceCatchUpCounted = 0;
  int64_t referenceCatchUpCredit = 0;
  // Reference frames of channel 0's pair kept back while the reference side already leads the
  // microphone side by the engine's lag: fed as the microphone side comes up, since the engine
  // would otherwise catch the microphone side up with silence and throw away a frame of the
  // user's voice that it had delayed.
  static constexpr int32_t kReferenceBacklogFrames = 128;
  uint8_t referenceBacklog[kReferenceBacklogFrames][sizeof speakerReferenceFrame] = {};
  int32_t referenceBacklogFirst = 0;
  int32_t referenceBacklogCount = 0;

  // Sample playback.
  int32_t sampleSize = 0;
  std::atomic<int32_t> samplePosition = 0;  // advanced by the output thread, polled by the player
  uint8_t* sampleData = nullptr;

  // Ring size, channels and priority.
  int32_t speakerRingCapacity = 0;
  HANDLE channelMutex = nullptr;
  uint8_t channelInitialised[2] = {};
  uint32_t frameFailures[2] = {};  // failed engine frame calls since the channel's initialisation
  uint8_t aecWarningShown = 0;
  HANDLE priorityMutex = nullptr;

  // Guards the publishing and copying of the device lists (the zero state is unlocked).
  SRWLOCK deviceListLock = SRWLOCK_INIT;

 private:
  void updateEchoAgreement(int32_t channel, bool* agree);
  void processFrame(int32_t channel, bool agree, char* stage);
  void updateTrayState(uint32_t speech, uint32_t highConfidence, uint32_t dtmf);
  bool rebuildWaveInDevices(WaveDeviceList* list);
  bool rebuildWaveOutDevices(WaveDeviceList* list);
  bool audioThreadRunning() const;
  void releaseEvent(HANDLE* event, DWORD dereference, const char* failure, bool close);
};

extern WaveLib waveLib;

// Thread procedures of the capture and playback paths; the parameter is the WaveLib object.
DWORD WINAPI inputThread(LPVOID parameter);
DWORD WINAPI outputThread(LPVOID parameter);

// Bytes of one engine frame (one 4 ms cycle) at a rate and sample width, made even.
int32_t engineFrameBytes(int32_t rate, int32_t bitsPerSample);

// Bytes of the speaker ring in use for a playback format: one second of mono audio, at most
// 192,000, made even.
int32_t speakerRingCapacityFor(int64_t rate, bool sixteenBit);

// Bytes of audio in one output buffer handed to the speaker device.
inline constexpr int32_t kSpeakerBlockBytes = 500;

// The speaker's reserve: the whole blocks of 500 bytes that hold at least 40 ms of the playback
// format. A speaker device that holds nothing starts playing only once this much is waiting.
int32_t speakerReserveBytes(const WAVEFORMATEX& format);

// The most the output thread queues at the speaker device: its reserve and one block more. The
// rest waits in the speaker ring, where the latency cut keeps it short, so that what the device
// holds (and thereby how far the echo reference leads the speaker) stays steady.
int32_t speakerQueueLimitBytes(const WAVEFORMATEX& format);

// The output thread's wait for the reserve of a device that holds nothing. The reserve waits
// only for far end that is still coming: once the ring has not grown for the reserve's own
// time, the far end has paused or ended, and the whole blocks in the ring play rather than wait
// for the next far end (or, at the end of a call, for good).
class SpeakerReserveWait {
 public:
  // True when blocks may go to a device that holds `queued` bytes while the ring holds `filled`
  // at `nowMs` (the seam's monotonic clock). Called once per pass of the output thread.
  bool mayPlay(int32_t queued, int32_t filled, const WAVEFORMATEX& format, uint64_t nowMs);
  // The ring's fill once the pass has taken its blocks.
  void taken(int32_t filled) { lastFilled_ = filled; }

 private:
  int32_t lastFilled_ = 0;
  uint64_t grewAtMs_ = 0;
};
