// The capture path: the real microphone runs while the virtual microphone is in use or a
// registration part is recorded. Its buffers arrive on the input thread, which runs them through
// engine channel 0 (and so to the virtual driver) or writes them to the registration part file.
#include "app/audio/audio_guard.h"
#include "app/audio/lock_scope.h"
#include "app/audio/recording.h"
#include "app/audio/seam/clock.h"
#include "app/audio/seam/mixer_api.h"
#include "app/audio/seam/wave_api.h"
#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"
#include "engine/core/shared_file_win32.h"

namespace {

constexpr int kCaptureBuffers = 40;
constexpr DWORD kCaptureBufferBytes = 500;
constexpr DWORD kInputThreadReadyLimit = 3000;
constexpr DWORD kRepostPause = 3000;
constexpr DWORD kEndedPollPause = 100;

bool threadHasEnded(HANDLE thread) { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }

// Wakes the input thread so that it sees the stop flag. False only when the post failed while
// the thread still runs.
bool postStop(const WaveLib& wave) {
  if (threadHasEnded(wave.inputThreadHandle)) return true;
  if (PostThreadMessageA(wave.inputThreadId, MM_WIM_CLOSE, 0, 0)) return true;
  return wave.inputThreadEnded || threadHasEnded(wave.inputThreadHandle);
}

}  // namespace

bool WaveLib::startCapture(bool registration, const char* partFileName) {
  const char* const name = "WaveLib::startCapture";
  bool started = true;
  guardedAudio(name, [&] {
    captureStopping = 0;
    changeProcessPriority(0, 1);
    if (!registration) {
      guiInterface.showIdleTrayIcon();
      MutexScope lock(channelMutex);
      initChannel(0, false);
    }

    if (partFileName != nullptr && !openWaveSampleForWriting(partFileName)) {
      logLine(LogLevel::Error, name, "error in opening wave sample for writing\n");
      started = false;
    }

    if (started) {
      // The device posts its messages to the thread's queue, which must exist before the open.
      if (inputThreadReady == nullptr) inputThreadReady = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      if (inputThreadReady != nullptr) ResetEvent(inputThreadReady);
      DWORD id = 0;
      inputThreadHandle = CreateThread(nullptr, 0, inputThread, this, 0, &id);
      inputThreadId = id;
      if (inputThreadHandle == nullptr) {
        logLine(LogLevel::Error, name, "error in creating thread\n");
        started = false;
      } else if (inputThreadReady != nullptr &&
                 Clock::wait(inputThreadReady, kInputThreadReadyLimit) != WAIT_OBJECT_0) {
        logLine(LogLevel::Warning, name, "input thread has no message queue yet\n");
      }
    }

    if (started) {
      if (!openWaveForInput()) {
        logLine(LogLevel::Error, name, "error in creating wave in\n");
        started = false;
      } else {
        setupInputAudio();
      }
    }

    if (started) {
      HMIXER mixer = nullptr;
      if (MixerApi::mixerOpen(&mixer, static_cast<UINT>(reinterpret_cast<UINT_PTR>(waveIn)), 0, 0,
                              MIXER_OBJECTF_HWAVEIN) != MMSYSERR_NOERROR) {
        printSysError();
        logLine(LogLevel::Error, name, "Device does not have mixer support");
        started = false;
      } else {
        mixerHandle = mixer;
        selectMic();
      }
    }
    if (started && WaveApi::waveInStart(waveIn) != MMSYSERR_NOERROR) {
      logLine(LogLevel::Error, name, "error in during start\n");
      started = false;
    }

    if (started && partFileName == nullptr && guiInterface.recordingEnabled == 1 &&
        recording.start()) {
      recordingActive = 1;
    }
    if (!started) stopCapture(registration);
  });
  return started;
}

void WaveLib::setupInputAudio() {
  const char* const name = "WaveLib::setupInputAudio";
  guardedAudio(name, [&] {
    for (int i = 0; i < kCaptureBuffers; ++i) {
      WAVEHDR& header = inHeaders[i];
      header = WAVEHDR{};
      header.lpData = reinterpret_cast<LPSTR>(inBuffers[i]);
      header.dwBufferLength = kCaptureBufferBytes;
      if (WaveApi::waveInPrepareHeader(waveIn, &header, sizeof header) != MMSYSERR_NOERROR) {
        logLine(LogLevel::Error, name, "error in preparing header %d\n", i);
      }
      if (WaveApi::waveInAddBuffer(waveIn, &header, sizeof header) != MMSYSERR_NOERROR) {
        logLine(LogLevel::Error, name, "error in adding buffer %d\n", i);
      }
    }
  });
}

DWORD WINAPI inputThread(LPVOID parameter) {
  auto* wave = static_cast<WaveLib*>(parameter);
  const char* const name = "inputThread";
  guardedAudio(name, [&] {
    MSG message;
    PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // creates the queue
    if (wave->inputThreadReady != nullptr) SetEvent(wave->inputThreadReady);
    for (;;) {
      const BOOL got = GetMessageA(&message, nullptr, 0, 0);
      if (got == 0) break;
      if (got == -1) {
        logLine(LogLevel::Error, name, "error\n");
        break;
      }
      if (wave->captureStopping) break;
      if (wave->waveIn == nullptr || message.message != MM_WIM_DATA) continue;

      wave->micCaptured = 1;
      auto* header = reinterpret_cast<WAVEHDR*>(message.lParam);
      const auto* data = reinterpret_cast<const uint8_t*>(header->lpData);
      if (wave->partFile == nullptr) {
        wave->addDataToChannel(0, data, static_cast<int32_t>(header->dwBytesRecorded));
      } else {
        wave->micDelivered = 1;
        DWORD written = 0;
        if (!wave->checkAndWriteFile(wave->partFile, data, header->dwBytesRecorded, &written)) {
          logLine(LogLevel::Error, name, "Error writting buffer\n");
        }
      }
      WaveApi::waveInAddBuffer(wave->waveIn, header, sizeof *header);
    }
    if (wave->waveIn != nullptr) WaveApi::waveInReset(wave->waveIn);
    wave->inputThreadEnded = 1;
  });
  return 0;
}

// Takes down whatever exists of a capture, in a fixed order. An input thread that has already
// ended (on its own, or on a fault) counts as stopped.
void WaveLib::stopCapture(bool registration) {
  const char* const name = "WaveLib::stopCapture";
  guardedAudio(name, [&] {
    inputThreadEnded = 0;
    captureStopping = 1;
    if (inputThreadHandle != nullptr) {
      if (!postStop(*this)) {
        logLine(LogLevel::Warning, name,
                "First failure posting a message. Going to sleep and try again.");
        Clock::sleep(kRepostPause);
        if (!postStop(*this)) {
          printSysError();
          logLine(LogLevel::Error, name, "error posting a message");
          handleFatalError(1);
          return;
        }
      }
      while (!inputThreadEnded && !threadHasEnded(inputThreadHandle)) Clock::sleep(kEndedPollPause);
      CloseHandle(inputThreadHandle);
      inputThreadHandle = nullptr;
    }

    if (mixerHandle != nullptr) {
      MixerApi::mixerClose(mixerHandle);
      mixerHandle = nullptr;
    }
    if (waveIn != nullptr) {
      // The input thread resets the device as it leaves; a thread that never got that far
      // leaves buffers queued, which could be neither unprepared nor closed.
      WaveApi::waveInReset(waveIn);
      for (WAVEHDR& header : inHeaders) WaveApi::waveInUnprepareHeader(waveIn, &header, sizeof header);
      WaveApi::waveInClose(waveIn);
      waveIn = nullptr;
    }
    if (partFile != nullptr) {
      CloseHandle(partFile);
      partFile = nullptr;
    }

    guiInterface.showIdleTrayIcon();
    aecWarningShown = 0;
    guiInterface.stopDisplayAECWarning();
    if (recordingActive) {
      recording.stop();
      recordingActive = 0;
    }
    if (!registration) {
      MutexScope lock(channelMutex);
      closeChannel(0);
    }
    changeProcessPriority(0, 0);
  });
}

bool WaveLib::openWaveSampleForWriting(const char* path) {
  partFile = nullptr;
  // The audio folder is open to every user: the part is made anew, never through a link.
  HANDLE file = createFreshFileHandle(path, GENERIC_WRITE, 0);
  if (file == INVALID_HANDLE_VALUE) return false;
  partFile = file;
  return true;
}

BOOL WaveLib::checkAndWriteFile(HANDLE file, const uint8_t* data, DWORD length, DWORD* written) {
  BOOL result = FALSE;
  guardedAudio("WaveLib::checkAndWriteFile",
               [&] { result = WriteFile(file, data, length, written, nullptr); });
  return result;
}
