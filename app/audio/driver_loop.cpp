// The driver loop: the audio side's control thread. It brings the audio side up, then follows
// the virtual driver's events: it starts and stops the capture and playback paths as the VoIP
// program opens and closes the virtual devices, carries the far end's audio into engine
// channel 1, and about every half second checks that the driver and the capture path are alive.
#include <algorithm>

#include "app/audio/audio_guard.h"
#include "app/audio/driver_requests.h"
#include "app/audio/lock_scope.h"
#include "app/audio/seam/clock.h"
#include "app/audio/seam/driver_port.h"
#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"
#include "engine/engine.h"

namespace {

const char kLoopName[] = "WaveLib::driverLoop";
constexpr DWORD kWaitTimeout = 250;     // bounds how late a pass sees the quit flag
constexpr DWORD kInitRetryPause = 250;
constexpr DWORD kSyncInterval = 500;    // the sync check runs at most this often
// The engine counts a channel's life in signed 32-bit ticks at 8 kHz, which overflow after
// about 74 hours. A side that has run this long has its channel opened afresh.
constexpr uint64_t kChannelLifeLimit = 48ull * 3600 * 1000;

// Milliseconds from `mark` to `now` on the wrapping 32-bit tick count.
DWORD ticksSince(DWORD now, DWORD mark) { return now - mark; }

bool takeIfSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Logs a failed request's message, then the system error line of that failure.
void logThenSysError(WaveLib& wave, const char* message) {
  const DWORD error = GetLastError();
  logLine(LogLevel::Error, kLoopName, "%s", message);
  SetLastError(error);
  wave.printSysError();
}

DWORD WINAPI driverLoopThread(LPVOID parameter) {
  static_cast<WaveLib*>(parameter)->driverLoop();
  return 0;
}

// One run of the loop: the state it keeps for the life of its thread.
class DriverLoopRun {
 public:
  explicit DriverLoopRun(WaveLib& wave) : w_(wave) {}

  void run() {
    if (!start()) return;
    while (pass()) {
    }
  }

 private:
  enum Wait { StartStop, SpeakerFormatChange, CaptureFormatChange, ZeroSpeakerBuffer, SpeakerData };

  bool start() {
    syncMark_ = 0;
    w_.captureActive = 0;
    w_.speakerActive = 0;
    w_.refreshMainScreen();
    if (!w_.initDone) w_.init();
    while (!w_.initDone && !w_.quitDriverLoop) {
      Clock::sleep(kInitRetryPause);
      w_.init();
    }
    if (w_.quitDriverLoop) {
      guiInterface.driverLoopEnded = 1;
      return false;
    }
    waitList_[StartStop] = w_.startStopEvent;
    waitList_[SpeakerFormatChange] = w_.speakerFormatChangeEvent;
    waitList_[CaptureFormatChange] = w_.captureFormatChangeEvent;
    waitList_[ZeroSpeakerBuffer] = w_.zeroSpeakerBufferEvent;
    waitList_[SpeakerData] = w_.speakerDataEvent;
    if (w_.channelInitialised[0]) guiInterface.showIdleTrayIcon();
    {
      // Open channels take the settings of this run (the filtering flag among them).
      MutexScope channelLock(w_.channelMutex);
      for (int32_t channel = 0; channel < 2; ++channel) {
        if (!w_.channelInitialised[channel]) continue;
        w_.closeChannel(channel);
        w_.initChannel(channel, false);
      }
    }
    SetEvent(w_.startStopEvent);
    return true;
  }

  // False once the loop has ended on its quit flag.
  bool pass() {
    if (w_.quitDriverLoop) {
      if (w_.captureActive) stopCaptureSide();
      if (w_.speakerActive) stopSpeakerSide();
      guiInterface.driverLoopEnded = 1;
      return false;
    }
    const DWORD result = WaitForMultipleObjects(5, waitList_, FALSE, kWaitTimeout);
    switch (result) {
      case WAIT_OBJECT_0 + StartStop:
        handleStartStop();
        checkSpeakerFormat();
        checkCaptureFormat();
        checkZeroSpeakerBuffer();
        break;
      case WAIT_OBJECT_0 + SpeakerFormatChange:
        checkSpeakerFormat();
        checkCaptureFormat();
        checkZeroSpeakerBuffer();
        break;
      case WAIT_OBJECT_0 + CaptureFormatChange:
        checkCaptureFormat();
        checkZeroSpeakerBuffer();
        break;
      case WAIT_OBJECT_0 + ZeroSpeakerBuffer:
        checkZeroSpeakerBuffer();
        break;
      case WAIT_OBJECT_0 + SpeakerData:
        readSpeakerData();
        break;
      default:
        break;  // time-out or a failed wait
    }
    renewLongLivedChannels();
    keepSync();
    return true;
  }

  // A handled control event moves the sync mark at its start and again at its end, so that a
  // slow start of a path is not taken for a dead one in the same pass.
  void markSync() { syncMark_ = Clock::tickCount(); }

  // The driver's answer to one activity query; the last good answer stands when it fails.
  void queryActive(DWORD request, uint8_t* answer, const char* failure) {
    uint8_t byte = 0;
    DWORD returned = 0;
    if (DriverPort::control(w_.driverDevice, request, nullptr, 0, &byte, 1, &returned) &&
        returned == 1) {
      *answer = byte;
      return;
    }
    w_.printSysError();
    logLine(LogLevel::Error, kLoopName, "%s", failure);
  }

  void handleStartStop() {
    markSync();
    queryActive(DriverRequest::queryCaptureActive, &captureAnswer_,
                "Error query driver status - is during capture\n");
    if (captureAnswer_ && !w_.captureActive) {
      w_.captureActive = 1;
      w_.refreshMainScreen();
      w_.getNewCaptureFormat();
      w_.micToDriverStream = {};
      w_.micToRecordingStream = {};
      if (w_.startCapture(false, nullptr)) {
        channelSince_[0] = Clock::monotonicMilliseconds();
      } else {
        logLine(LogLevel::Error, kLoopName, "error in startCapture\n");
        w_.captureActive = 0;
        w_.refreshMainScreen();
      }
    } else if (!captureAnswer_ && w_.captureActive) {
      stopCaptureSide();
    }

    queryActive(DriverRequest::querySpeakerActive, &speakerAnswer_,
                "Error query driver status - is during speaker\n");
    if (speakerAnswer_ && !w_.speakerActive) {
      w_.speakerReady = 0;
      farEndCaughtUp_ = false;
      w_.speakerActive = 1;
      w_.refreshMainScreen();
      w_.getNewSpeakerFormat();
      w_.farEndStream = {};
      w_.farEndToSpeakerStream = {};
      w_.farEndToRecordingStream = {};
      if (w_.startSpeaker(false)) {
        channelSince_[1] = Clock::monotonicMilliseconds();
      } else {
        logLine(LogLevel::Error, kLoopName, "error in startSpeaker\n");
        w_.speakerActive = 0;
        w_.refreshMainScreen();
      }
    } else if (!speakerAnswer_ && w_.speakerActive) {
      stopSpeakerSide();
    }
    markSync();
  }

  void checkSpeakerFormat() {
    checkStopRequest(w_.speakerFormatChangeEvent, w_.speakerActive, &DriverLoopRun::stopSpeakerSide,
                     false);
  }

  void checkCaptureFormat() {
    checkStopRequest(w_.captureFormatChangeEvent, w_.captureActive, &DriverLoopRun::stopCaptureSide,
                     false);
  }

  void checkZeroSpeakerBuffer() {
    checkStopRequest(w_.zeroSpeakerBufferEvent, w_.speakerActive, &DriverLoopRun::stopSpeakerSide,
                     true);
  }

  // A request of the driver to stop one side, when its event is signalled: the event is reset
  // and a running side stopped, and startStop is signalled so that the next pass starts the side
  // again if the driver still reports it in use (also while it was off, with restartWhenOff).
  void checkStopRequest(HANDLE event, const std::atomic<uint8_t>& active,
                        void (DriverLoopRun::*stopSide)(), bool restartWhenOff) {
    if (!takeIfSignalled(event)) return;
    markSync();
    ResetEvent(event);
    const bool wasActive = active != 0;
    if (wasActive) (this->*stopSide)();
    if (wasActive || restartWhenOff) SetEvent(w_.startStopEvent);
    markSync();
  }

  // The far end's audio: one read of at most 1,000 bytes, converted to channel 1's rate and
  // 16 bits and run through the engine. A full read asks for the next one at once.
  void readSpeakerData() {
    if (!w_.speakerActive || !w_.speakerReady) return;
    DWORD bytes = readFromDriver();
    if (!farEndCaughtUp_) {
      bytes = dropWaitingFarEnd(bytes);
      farEndCaughtUp_ = true;
    }
    if (bytes == 0) return;
    const uint8_t* converted = nullptr;
    int32_t convertedBytes = 0;
    if (w_.freqDataConvert(w_.speakerReadBuffer, static_cast<int32_t>(bytes),
                           w_.speakerDataConvertBuffer, sizeof w_.speakerDataConvertBuffer,
                           static_cast<int32_t>(w_.driverSpeakerFormat.nSamplesPerSec),
                           w_.driverSpeakerFormat.wBitsPerSample == 16, channelFrequency(1), true,
                           &converted, &convertedBytes, &w_.farEndStream)) {
      w_.addDataToChannel(1, converted, convertedBytes);
    } else {
      logLine(LogLevel::Warning, kLoopName, "can't do the conversion\n");
    }
    if (bytes == DriverRequest::kSpeakerReadBytes) SetEvent(w_.speakerDataEvent);
  }

  // One read into the speaker read buffer; the bytes it gave, none when it failed.
  DWORD readFromDriver() {
    DWORD bytes = 0;
    if (!DriverPort::control(w_.driverDevice, DriverRequest::readSpeakerData, nullptr, 0,
                             w_.speakerReadBuffer, DriverRequest::kSpeakerReadBytes, &bytes)) {
      logThenSysError(w_, "Error getting speaker data\n");
      return 0;
    }
    return bytes;
  }

  // The far end that the VoIP program wrote while the speaker was starting would be read far
  // faster than it plays: the echo canceller would take it as reference long before the speaker
  // plays it, and the whole call would lag by as much. So the first read after the speaker
  // became ready drops full reads until the driver has caught up (a short read), at most about
  // two seconds of audio so that a driver that never runs dry cannot hold the loop. The last
  // read, which is kept, is returned.
  DWORD dropWaitingFarEnd(DWORD bytes) {
    const DWORD perSecond = w_.driverSpeakerFormat.nAvgBytesPerSec;
    const DWORD limit = 2 * std::max<DWORD>(perSecond, DriverRequest::kSpeakerReadBytes);
    DWORD dropped = 0;
    while (bytes == DriverRequest::kSpeakerReadBytes && dropped + bytes <= limit) {
      dropped += bytes;
      bytes = readFromDriver();
    }
    if (dropped > 0) {
      logLine(LogLevel::Info, kLoopName, "dropped %lu bytes of far end that waited for the speaker\n",
              static_cast<unsigned long>(dropped));
    }
    return bytes;
  }

  void renewLongLivedChannels() {
    const std::atomic<uint8_t>* active[2] = {&w_.captureActive, &w_.speakerActive};
    const uint64_t now = Clock::monotonicMilliseconds();
    for (int32_t channel = 0; channel < 2; ++channel) {
      if (!*active[channel] || now - channelSince_[channel] < kChannelLifeLimit) continue;
      MutexScope channelLock(w_.channelMutex);
      if (w_.channelInitialised[channel]) {
        w_.closeChannel(channel);
        w_.initChannel(channel, false);
        logLine(LogLevel::Info, kLoopName, "channel %d opened afresh after a long call\n", channel);
      }
      channelSince_[channel] = now;
    }
  }

  void keepSync() {
    const DWORD now = Clock::tickCount();
    if (ticksSince(now, syncMark_) <= kSyncInterval) return;
    syncMark_ = now;
    DWORD returned = 0;
    if (!DriverPort::control(w_.driverDevice, DriverRequest::signalSync, nullptr, 0, nullptr, 0,
                             &returned)) {
      logThenSysError(w_, "Error signal sync\n");
    }
    if (!takeIfSignalled(w_.syncEvent)) {
      logLine(LogLevel::Warning, kLoopName, "Lost sync with driver - so download events\n");
      w_.downloadEvents();
      SetEvent(w_.startStopEvent);
    } else if (w_.captureActive && (!w_.micCaptured || !w_.micDelivered)) {
      detachIdleCapture();
    } else if (!w_.captureActive) {
      queryActive(DriverRequest::queryCaptureActive, &captureAnswer_,
                  "Error query driver status - is during capture1\n");
      if (captureAnswer_) {
        logLine(LogLevel::Warning, kLoopName,
                "Found mismatch on capture - going to check again our status\n");
        SetEvent(w_.startStopEvent);
      }
    }
    if (!w_.speakerActive) {
      queryActive(DriverRequest::querySpeakerActive, &speakerAnswer_,
                  "Error query driver status - is during speaker1\n");
      if (speakerAnswer_) {
        logLine(LogLevel::Warning, kLoopName,
                "Found mismatch on speaker - going to check again our status\n");
        SetEvent(w_.startStopEvent);
      }
    }
    w_.micCaptured = 0;
    w_.micDelivered = 0;
  }

  // A running capture that did not both receive and deliver audio since the last check.
  void detachIdleCapture() {
    DWORD returned = 0;
    if (!DriverPort::control(w_.driverDevice, DriverRequest::detach, nullptr, 0, nullptr, 0,
                             &returned)) {
      logThenSysError(w_, "Error detach\n");
    }
    stopCaptureSide();
    if (w_.speakerActive) stopSpeakerSide();
    SetEvent(w_.startStopEvent);
  }

  void stopCaptureSide() {
    w_.captureActive = 0;
    w_.refreshMainScreen();
    w_.stopCapture(false);
  }

  void stopSpeakerSide() {
    w_.speakerActive = 0;
    w_.refreshMainScreen();
    w_.stopSpeaker(false);
  }

  WaveLib& w_;
  HANDLE waitList_[5] = {};
  DWORD syncMark_ = 0;
  // Before any successful query of a kind, a side counts as not in use.
  uint8_t captureAnswer_ = 0;
  uint8_t speakerAnswer_ = 0;
  bool farEndCaughtUp_ = false;  // the far end waiting at the speaker's start was dropped
  uint64_t channelSince_[2] = {};  // monotonic ms when each side's channel was last opened
};

}  // namespace

void WaveLib::startDriverLoopInNewThread(bool filteringOn) {
  filtering = filteringOn ? 1 : 0;
  quitDriverLoop = 0;
  driverLoopThreadHandle = CreateThread(nullptr, 0, driverLoopThread, this, 0, nullptr);
  if (driverLoopThreadHandle == nullptr) {
    logLine(LogLevel::Error, "WaveLib::startDriverLoopInNewThread", "error in creating thread\n");
  }
}

void WaveLib::driverLoop() {
  guardedAudio(kLoopName, [this] { DriverLoopRun(*this).run(); });
}
