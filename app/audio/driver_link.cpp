// The link to the virtual driver: opening the device, handing over the six events, fetching the
// two sides' formats and writing processed microphone frames to the capture side.
#include "app/audio/audio_guard.h"
#include "app/audio/driver_requests.h"
#include "app/audio/lock_scope.h"
#include "app/audio/recording.h"
#include "app/audio/seam/clock.h"
#include "app/audio/seam/driver_port.h"
#include "app/audio/wave_lib.h"
#include "engine/core/glob.h"
#include "engine/engine.h"

namespace {

// WAVEFORMATEX with its cbSize field is 18 bytes; the assert stops the build if that size ever
// differs from the record the driver exchanges.
constexpr DWORD kFormatBytes = 18;
static_assert(sizeof(WAVEFORMATEX) == kFormatBytes, "the driver exchanges 18-byte format records");
constexpr DWORD kWriteRetryPause = 50;

// Creates the event only while the handle is still null, so a repeated link keeps the handles the
// driver already holds. Returns true when a handle exists afterwards.
bool createMissingEvent(HANDLE* event, bool manualReset) {
  if (*event == nullptr) *event = CreateEventA(nullptr, manualReset, FALSE, nullptr);
  return *event != nullptr;
}

// Asks for one side's format; the record changes only when the whole format came back.
bool fetchFormat(HANDLE device, DWORD request, WAVEFORMATEX* format) {
  // The reply lands in a local copy first. A short reply, say 16 of 18 bytes, returns false and
  // leaves the caller's format as it was.
  WAVEFORMATEX answer{};
  DWORD returned = 0;
  if (!DriverPort::control(device, request, nullptr, 0, &answer, kFormatBytes, &returned) ||
      returned != kFormatBytes) {
    return false;
  }
  *format = answer;
  return true;
}

// While the driver is missing the link is retried every 250 ms: the same failure is logged at
// most once a minute, with the attempts since the previous report.
void logOpenFailure(WaveLib& wave, const char* name) {
  // The error code is read first and set again before printSysError, since the failure log's own
  // calls may overwrite it.
  const DWORD error = GetLastError();
  const RepeatedFailureLog::Decision decision =
      wave.driverOpenFailures.failed(error, Clock::monotonicMilliseconds());
  if (!decision.log) return;
  SetLastError(error);
  wave.printSysError();
  logLine(LogLevel::Error, name, "Error: CreatFile Failed\n");
  if (decision.attemptsSinceLastLine > 1) {
    logLine(LogLevel::Info, name, "%u failed attempts to open the driver since the previous report\n",
            decision.attemptsSinceLastLine);
  }
}

}  // namespace

bool WaveLib::openDeviceAndDownloadEvents() {
  const char* const name = "WaveLib::openDeviceAndDownloadEvents";
  bool linked = false;
  guardedAudio(name, [&] {
    // The device is opened only once; a handle kept from an earlier call goes straight to the
    // events. A success after failures logs the count of failed attempts that succeeded() returns.
    if (driverDevice == INVALID_HANDLE_VALUE) {
      driverDevice = DriverPort::open(kDriverDevicePath);
      if (driverDevice == INVALID_HANDLE_VALUE) {
        logOpenFailure(*this, name);
        return;
      }
      const uint32_t failures = driverOpenFailures.succeeded();
      if (failures > 0) logLine(LogLevel::Info, name, "driver opened after %u failed attempts\n", failures);
    }
    // Each call sits left of `&& created`, so every event is still attempted after an earlier one
    // failed. The last three are manual-reset and stay signalled until the driver loop resets them
    // as it handles them.
    bool created = createMissingEvent(&startStopEvent, false);
    created = createMissingEvent(&speakerDataEvent, false) && created;
    created = createMissingEvent(&syncEvent, false) && created;
    created = createMissingEvent(&outputDataEvent, false) && created;
    created = createMissingEvent(&speakerFormatChangeEvent, true) && created;
    created = createMissingEvent(&captureFormatChangeEvent, true) && created;
    created = createMissingEvent(&zeroSpeakerBufferEvent, true) && created;
    // Without every event the download is not tried and false is returned; an opened device stays
    // open for the next call.
    if (!created) {
      printSysError();
      logLine(LogLevel::Error, name, "Error: creating events\n");
      return;
    }
    linked = downloadEvents();
  });
  return linked;
}

bool WaveLib::downloadEvents() {
  const char* const name = "WaveLib::downloadEvents";
  bool downloaded = false;
  guardedAudio(name, [&] {
    const struct {
      DWORD request;
      HANDLE event;
    } downloads[] = {
        {DriverRequest::downloadStartStopEvent, startStopEvent},
        {DriverRequest::downloadSpeakerDataEvent, speakerDataEvent},
        {DriverRequest::downloadSyncEvent, syncEvent},
        {DriverRequest::downloadSpeakerFormatChangeEvent, speakerFormatChangeEvent},
        {DriverRequest::downloadCaptureFormatChangeEvent, captureFormatChangeEvent},
        {DriverRequest::downloadZeroSpeakerBufferEvent, zeroSpeakerBufferEvent},
    };
    // Requests go out in the table's order and stop at the first failure, returning false; events
    // sent before it stay with the driver. The driver loop calls this again when it loses sync.
    for (const auto& download : downloads) {
      // The handle value itself travels as the input pointer, with an input length of 0.
      DWORD returned = 0;
      if (!DriverPort::control(driverDevice, download.request, download.event, 0, nullptr, 0,
                               &returned)) {
        printSysError();
        logLine(LogLevel::Error, name, "Error downloading the event \n");
        return;
      }
    }
    downloaded = true;
  });
  return downloaded;
}

void WaveLib::getNewSpeakerFormat() {
  const char* const name = "WaveLib::getNewSpeakerFormat";
  guardedAudio(name, [&] {
    // A failed fetch is only logged; the previous format is then checked and passed on again.
    if (!fetchFormat(driverDevice, DriverRequest::getSpeakerFormat, &driverSpeakerFormat)) {
      printSysError();
    }
    const WORD bits = driverSpeakerFormat.wBitsPerSample;
    // Only 8- or 16-bit mono passes; any other format returns before the engine side is adjusted.
    if (bits != 16 && bits != 8) {
      logLine(LogLevel::Error, name, "Unsupported num bits per sample %d\n", bits);
      return;
    }
    if (driverSpeakerFormat.nChannels != 1) {
      logLine(LogLevel::Error, name, "Unsupported two channes\n");
      return;
    }
    int32_t rate = static_cast<int32_t>(driverSpeakerFormat.nSamplesPerSec);
    uint8_t sixteenBit = bits == 16 ? 1 : 0;
    // Both format handlers take formatMutex before channelMutex, keeping one lock order.
    MutexScope formatLock(formatMutex);
    MutexScope channelLock(channelMutex);
    checkAndAdjustNewOutFormat(rate, sixteenBit);
  });
}

void WaveLib::getNewCaptureFormat() {
  const char* const name = "WaveLib::getNewCaptureFormat";
  guardedAudio(name, [&] {
    if (!fetchFormat(driverDevice, DriverRequest::getCaptureFormat, &driverCaptureFormat)) {
      printSysError();
      logLine(LogLevel::Error, name, "Error getting new capture format \n");
    }
    // Here a channel count other than one is logged but not refused; the sample width alone
    // decides whether the format is passed on.
    if (driverCaptureFormat.nChannels != 1) {
      logLine(LogLevel::Error, name, "Can't support %d channels \n", driverCaptureFormat.nChannels);
    }
    const WORD bits = driverCaptureFormat.wBitsPerSample;
    if (bits != 16 && bits != 8) {
      logLine(LogLevel::Error, name, "Unsupported num bits per sample %d\n", bits);
      return;
    }
    int32_t rate = static_cast<int32_t>(driverCaptureFormat.nSamplesPerSec);
    uint8_t sixteenBit = bits == 16 ? 1 : 0;
    MutexScope formatLock(formatMutex);
    MutexScope channelLock(channelMutex);
    checkAndAdjustNewInFormat(rate, sixteenBit);
  });
}

// Returns true on failure. While capture is stopping the buffer is dropped and counts as no
// failure. The engine's 16-bit audio at channel 0's rate goes first, when recording, to the
// recording's rate, then to the driver's capture format.
bool WaveLib::writeOutBuf(uint8_t* data, int32_t length) {
  const char* const name = "WaveLib::writeOutBuf";
  bool failed = true;
  guardedAudio(name, [&] {
    if (captureStopping) {
      failed = false;
      return;
    }
    const int32_t engineRate = channelFrequency(0);
    const uint8_t* converted = nullptr;
    int32_t convertedBytes = 0;
    // Both conversions are given micConvertBuffer, so the recording's data is written out before
    // the second conversion can reuse it.
    if (recordingActive &&
        freqDataConvert(data, length, micConvertBuffer, sizeof micConvertBuffer, engineRate, true,
                        recording.frequency, true, &converted, &convertedBytes,
                        &micToRecordingStream)) {
      recording.writeMicData(converted, convertedBytes);
    }

    const bool driver16Bit = driverCaptureFormat.wBitsPerSample == 16;
    if (!freqDataConvert(data, length, micConvertBuffer, sizeof micConvertBuffer, engineRate, true,
                         static_cast<int32_t>(driverCaptureFormat.nSamplesPerSec), driver16Bit,
                         &converted, &convertedBytes, &micToDriverStream)) {
      logLine(LogLevel::Error, name, "cant do the convertion\n");
      return;
    }

    DWORD returned = 0;
    if (!DriverPort::control(driverDevice, DriverRequest::writeCaptureData, converted,
                             static_cast<DWORD>(convertedBytes), nullptr, 0, &returned)) {
      // One retry after 50 ms; a second failure returns with failed still true and micDelivered
      // unset.
      Clock::sleep(kWriteRetryPause);
      if (!DriverPort::control(driverDevice, DriverRequest::writeCaptureData, converted,
                               static_cast<DWORD>(convertedBytes), nullptr, 0, &returned)) {
        return;
      }
    }
    // The driver loop's sync check reads micDelivered to tell a live capture from an idle one.
    micDelivered = 1;
    failed = false;
  });
  return failed;
}
