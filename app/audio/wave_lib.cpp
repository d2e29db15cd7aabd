/*
 * Brings up and tears down the audio side's link to the virtual driver, plus small shared helpers.
 * init creates any missing mutexes, sizes the speaker ring from the current playback format,
 * initialises the engine package once and opens the driver link. The destructor undoes the link:
 * it has the driver drop each event, sends both detach requests and closes the device, but closes
 * handles only when no audio thread is still running. printSysError serialises system-error
 * logging on its own mutex, and freqDataConvert runs the rate converter inside the audio guard.
 */
#include "app/audio/wave_lib.h"

#include "app/audio/audio_guard.h"
#include "app/audio/driver_requests.h"
#include "app/audio/rate_converter.h"
#include "app/audio/seam/driver_port.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"
#include "engine/engine.h"

namespace {

const char kInitName[] = "WaveLib::init";
const char kDestructorName[] = "WaveLib::~WaveLib";
const char kPrintSysErrorName[] = "WaveLib::printSysError";
constexpr int16_t kEnginePackageVersion = 5;
constexpr int32_t kSpeakerRingBytes = 192000;

bool createMissingMutex(HANDLE* mutex) {
  if (*mutex == nullptr) *mutex = CreateMutexA(nullptr, FALSE, nullptr);
  return *mutex != nullptr;
}

}  // namespace

// Rate times bytes per sample, clamped to 0..192,000, then rounded down to even. For example,
// 11,025 Hz at 8 bits gives 11,024, 64,000 Hz at 16 bits gives 128,000, and a negative rate gives
// 0.
int32_t speakerRingCapacityFor(int64_t rate, bool sixteenBit) {
  int64_t bytes = rate * (sixteenBit ? 2 : 1);
  if (bytes < 0) bytes = 0;
  if (bytes > kSpeakerRingBytes) bytes = kSpeakerRingBytes;
  return static_cast<int32_t>(bytes - bytes % 2);
}

// Every field starts at zero, the device handle at INVALID_HANDLE_VALUE. Nothing is created.
WaveLib::WaveLib() = default;

// Releases the events in the driver, detaches and closes the device. When an audio thread may
// still be running (the fatal-error path ends the program without stopping them) the requests
// are sent all the same, but no handle that thread could still use is closed.
WaveLib::~WaveLib() {
  // A device that was never opened has no events or link to release.
  if (driverDevice == nullptr || driverDevice == INVALID_HANDLE_VALUE) return;
  // Taken once so that every release step below agrees on whether handles may be closed.
  const bool close = !audioThreadRunning();
  releaseEvent(&startStopEvent, DriverRequest::dereferenceStartStopEvent,
               "Error dereferencing event start capture\n", close);
  releaseEvent(&speakerDataEvent, DriverRequest::dereferenceSpeakerDataEvent,
               "Error dereferencing event\n", close);
  releaseEvent(&syncEvent, DriverRequest::dereferenceSyncEvent, "Error dereferencing event\n",
               close);
  // This event was never handed to the driver, so it needs no dereference request, only closing.
  if (outputDataEvent != nullptr && close) {
    CloseHandle(outputDataEvent);
    outputDataEvent = nullptr;
  }
  DWORD returned = 0;
  // Both detach requests are sent even when the first one fails.
  if (!DriverPort::control(driverDevice, DriverRequest::detach, nullptr, 0, nullptr, 0, &returned)) {
    printSysError();
    logLine(LogLevel::Error, kDestructorName, "Error detach\n");
  }
  if (!DriverPort::control(driverDevice, DriverRequest::finalDetach, nullptr, 0, nullptr, 0,
                           &returned)) {
    printSysError();
    logLine(LogLevel::Error, kDestructorName, "Error detach\n");
  }
  releaseEvent(&speakerFormatChangeEvent, DriverRequest::dereferenceSpeakerFormatChangeEvent,
               "Error dereferencing event\n", close);
  releaseEvent(&captureFormatChangeEvent, DriverRequest::dereferenceCaptureFormatChangeEvent,
               "Error dereferencing event\n", close);
  releaseEvent(&zeroSpeakerBufferEvent, DriverRequest::dereferenceZeroSpeakerBufferEvent,
               "Error dereferencing\n", close);
  if (close) {
    DriverPort::close(driverDevice);
    driverDevice = nullptr;
  }
}

bool WaveLib::audioThreadRunning() const {
  for (HANDLE thread : {driverLoopThreadHandle, inputThreadHandle, outputThreadHandle,
                        registrationThreadHandle}) {
    // A zero-timeout wait returns WAIT_TIMEOUT only while the thread object is unsignalled, that
    // is, still running. Null handles are skipped.
    if (thread != nullptr && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) return true;
  }
  return false;
}

// Has the driver drop one event; a failed request is logged and the sequence goes on.
void WaveLib::releaseEvent(HANDLE* event, DWORD dereference, const char* failure, bool close) {
  if (*event == nullptr) return;
  DWORD returned = 0;
  if (!DriverPort::control(driverDevice, dereference, nullptr, 0, nullptr, 0, &returned)) {
    printSysError();
    logLine(LogLevel::Error, kDestructorName, "%s", failure);
  }
  // When close is false the handle stays open and set, since a running audio thread may still wait
  // on it.
  if (close) {
    CloseHandle(*event);
    *event = nullptr;
  }
}

bool WaveLib::init() {
  bool linkUp = false;
  guardedAudio(kInitName, [&] {
    recordingActive = 0;
    for (HANDLE* mutex : {&speakerRingMutex, &formatMutex, &channelMutex, &printSysErrorMutex,
                          &priorityMutex}) {
      // An existing mutex is kept, so repeated init calls reuse it. A failure returns early with
      // linkUp still false and skips everything after it.
      if (!createMissingMutex(mutex)) {
        logLine(LogLevel::Error, kInitName, "Unable to create Mutex\n");
        return;
      }
    }
    speakerRingCapacity =
        speakerRingCapacityFor(waveOutFormat.nSamplesPerSec, waveOutFormat.wBitsPerSample == 16);

    // Stays 0 after a failed package init, so the next init call tries again.
    if (!packageInitDone) {
      PackageParams params{kEnginePackageVersion, homeDirectorySource};
      if (packageInit(&params) != ENGINE_OK) {
        logLine(LogLevel::Error, kInitName, "Unable to init package\n");
        return;
      }
      packageInitDone = 1;
    }

    linkUp = openDeviceAndDownloadEvents();
    // Frame state of both channels is reset whether or not the driver link came up.
    for (int channel = 0; channel < 2; ++channel) {
      frameBytes[channel] = 0;
      frameFill[channel] = 0;
      channelInitialised[channel] = 0;
    }
    aecWarningShown = 0;
    // initDone is only ever set here, never cleared.
    if (linkUp) initDone = 1;
  });
  return linkUp;
}

void WaveLib::printSysError() {
  // Read before the mutex wait, which could otherwise overwrite the thread's last error.
  const DWORD code = GetLastError();
  HANDLE mutex = printSysErrorMutex;
  if (mutex != nullptr) WaitForSingleObject(mutex, INFINITE);
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
      nullptr);
  // FormatMessageA allocated the text with LocalAlloc. When it yields nothing, the numeric code is
  // logged instead.
  if (length > 0 && text != nullptr) {
    logLine(LogLevel::Error, kPrintSysErrorName, "error %s\n", text);
  } else {
    logLine(LogLevel::Error, kPrintSysErrorName, "error system error %lu\n",
            static_cast<unsigned long>(code));
  }
  if (text != nullptr) LocalFree(text);
  if (mutex != nullptr) ReleaseMutex(mutex);
}

void WaveLib::refreshMainScreen() {
  if (mainWindow != nullptr) InvalidateRect(mainWindow, nullptr, TRUE);
}

bool WaveLib::freqDataConvert(const uint8_t* input, int32_t inputBytes, uint8_t* output,
                              int32_t capacity, int32_t inputRate, bool input16Bit,
                              int32_t outputRate, bool output16Bit, const uint8_t** result,
                              int32_t* resultBytes, RateConverterStream* stream) {
  // Defaults that the caller sees when the guard aborts or no conversion runs: the output buffer
  // with 0 bytes.
  bool converted = false;
  *result = output;
  *resultBytes = 0;
  guardedAudio("WaveLib::freqDataConvert", [&] {
    // With a stream, the streaming conversion carries its position into the next block; without
    // one, each block is converted on its own.
    converted = stream != nullptr
                    ? convertPcmStream(*stream, input, inputBytes, output, capacity, inputRate,
                                       input16Bit, outputRate, output16Bit, result, resultBytes)
                    : convertPcmBlock(input, inputBytes, output, capacity, inputRate, input16Bit,
                                      outputRate, output16Bit, result, resultBytes);
  });
  return converted;
}
