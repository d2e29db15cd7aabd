// The playback path: the output thread moves the speaker ring's audio (or a loaded sound) in
// blocks of 500 bytes into the 40 buffers of the real speaker device. A device that holds nothing
// (at the start, or after it ran dry) gets its reserve of about 40 ms at once, so that a far-end
// piece that comes a little late does not leave the speaker silent; when no more far end comes,
// the whole blocks that wait play without it. The appending side of the ring is in
// speaker_ring.cpp.
#include <algorithm>
#include <cstring>

#include "app/audio/audio_guard.h"
#include "app/audio/lock_scope.h"
#include "app/audio/seam/clock.h"
#include "app/audio/seam/wave_api.h"
#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"

namespace {

constexpr int kOutputBuffers = 40;
constexpr int32_t kBlockBytes = kSpeakerBlockBytes;
constexpr DWORD kWakeLimit = 15;
constexpr DWORD kEndingPause = 100;
constexpr DWORD kFirstEndWait = 3000;
constexpr DWORD kSecondEndWait = 6000;
constexpr DWORD kDrainPause = 1000;

int32_t ringFilled(const WaveLib& wave) {
  MutexScope lock(wave.speakerRingMutex);
  return wave.speakerRingFilled;
}

bool isFree(const WAVEHDR& header) { return (header.dwFlags & WHDR_DONE) != 0; }

// Waits for the output thread to end: 3 s, then 6 s more. False when it has not ended (the
// fatal-error path was taken).
bool awaitOutputThread(WaveLib& wave, const char* name) {
  SetEvent(wave.outputDataEvent);
  DWORD result = Clock::wait(wave.outputThreadHandle, kFirstEndWait);
  if (result == WAIT_FAILED) {
    wave.printSysError();
    logLine(LogLevel::Error, name, "error during wait");
    handleFatalError(1);
    return false;
  }
  if (result == WAIT_TIMEOUT && !wave.outputThreadEnded) {
    SetEvent(wave.outputDataEvent);
    result = Clock::wait(wave.outputThreadHandle, kSecondEndWait);
    if (result == WAIT_FAILED) {
      wave.printSysError();
      logLine(LogLevel::Error, name, "error during wait 1");
      handleFatalError(1);
      return false;
    }
    if (result == WAIT_TIMEOUT && !wave.outputThreadEnded) {
      logLine(LogLevel::Error, name, "got timeout 1");
      handleFatalError(1);
      return false;
    }
  }
  return true;
}

}  // namespace

void WaveLib::extractFromSpeakerBuffer(int32_t i) {
  // This operation's log name begins with a blank.
  guardedAudio(" WaveLib::extractFromSpeakerBuffer", [&] {
    const int32_t take = std::min(ringFilled(*this), kBlockBytes);
    WAVEHDR& header = outHeaders[i];
    header.dwFlags &= ~WHDR_DONE;
    const int32_t first = std::min(speakerRingCapacity - speakerRingRead, take);
    std::memcpy(outBuffers[i], speakerRing + speakerRingRead, static_cast<size_t>(first));
    speakerRingRead += first;
    if (speakerRingRead == speakerRingCapacity) speakerRingRead = 0;
    {
      MutexScope lock(speakerRingMutex);
      speakerRingFilled -= first;
    }
    if (first < take) {
      std::memcpy(outBuffers[i] + first, speakerRing, static_cast<size_t>(take - first));
      speakerRingRead = take - first;
      MutexScope lock(speakerRingMutex);
      speakerRingFilled -= take - first;
    }
    header.dwBufferLength = static_cast<DWORD>(take);
  });
}

void WaveLib::extractFromFileSample(int32_t i) {
  const int32_t take = std::min(kBlockBytes, sampleSize - samplePosition);
  WAVEHDR& header = outHeaders[i];
  header.dwFlags &= ~WHDR_DONE;
  if (take > 0) std::memcpy(outBuffers[i], sampleData + samplePosition, static_cast<size_t>(take));
  samplePosition += take > 0 ? take : 0;
  header.dwBufferLength = static_cast<DWORD>(take > 0 ? take : 0);
  if (take > 0 && outputDataEvent != nullptr) SetEvent(outputDataEvent);
}

void WaveLib::setupOutputAudio() {
  const char* const name = "WaveLib::setupOutputAudio";
  guardedAudio(name, [&] {
    for (int i = 0; i < kOutputBuffers; ++i) {
      WAVEHDR& header = outHeaders[i];
      header = WAVEHDR{};
      header.dwBufferLength = kBlockBytes;
      header.lpData = reinterpret_cast<LPSTR>(outBuffers[i]);
      const MMRESULT result = WaveApi::waveOutPrepareHeader(waveOut, &header, sizeof header);
      if (result != MMSYSERR_NOERROR) {
        logLine(LogLevel::Error, name, "Got error trying to prepare %d", static_cast<int>(result));
      }
      header.dwFlags |= WHDR_DONE;  // free, also after a failed prepare
    }
    if (outputDataEvent != nullptr) SetEvent(outputDataEvent);
  });
}

DWORD WINAPI outputThread(LPVOID parameter) {
  auto* wave = static_cast<WaveLib*>(parameter);
  const char* const name = "outputThread";
  guardedAudio(name, [&] {
    SpeakerReserveWait reserveWait;
    while (!wave->speakerStopping) {
      if (wave->outputDataEvent != nullptr) {
        Clock::wait(wave->outputDataEvent, kWakeLimit);
      } else {
        Clock::sleep(kWakeLimit);
      }
      if (wave->speakerStopping) break;
      if (wave->waveOut == nullptr) continue;
      int32_t filled = ringFilled(*wave);

      if (wave->samplePlayback) {
        for (int i = 0; i < kOutputBuffers && !wave->speakerStopping; ++i) {
          if (!isFree(wave->outHeaders[i]) || wave->sampleSize - wave->samplePosition <= 0) continue;
          wave->extractFromFileSample(i);
          const MMRESULT result =
              WaveApi::waveOutWrite(wave->waveOut, &wave->outHeaders[i], sizeof(WAVEHDR));
          if (result != MMSYSERR_NOERROR) {
            logLine(LogLevel::Error, name, "Got error trying to write1 %d", static_cast<int>(result));
          }
        }
        continue;
      }

      // Ring mode: whole blocks only; a rest below 500 bytes waits for more audio, a device
      // that holds nothing waits for its reserve while far end still comes, and a device that
      // holds its limit waits until it has played some. Each block is the echo reference as it
      // goes to the device, and so is the silence a device that ran dry has played.
      int32_t queued = wave->speakerQueuedBytes();
      const uint64_t now = Clock::monotonicMilliseconds();
      wave->referSpeakerSilence(now, queued == 0);
      if (!reserveWait.mayPlay(queued, filled, wave->waveOutFormat, now)) continue;
      const int32_t limit = speakerQueueLimitBytes(wave->waveOutFormat);
      for (int i = 0; i < kOutputBuffers && !wave->speakerStopping && filled >= kBlockBytes &&
                      queued + kBlockBytes <= limit;
           ++i) {
        if (!isFree(wave->outHeaders[i])) continue;
        wave->extractFromSpeakerBuffer(i);
        wave->referSpeakerBlock(wave->outBuffers[i],
                                static_cast<int32_t>(wave->outHeaders[i].dwBufferLength),
                                Clock::monotonicMilliseconds(), queued == 0);
        queued += static_cast<int32_t>(wave->outHeaders[i].dwBufferLength);
        const MMRESULT result =
            WaveApi::waveOutWrite(wave->waveOut, &wave->outHeaders[i], sizeof(WAVEHDR));
        if (result != MMSYSERR_NOERROR) {
          logLine(LogLevel::Error, name, "Got error trying to write2 %d", static_cast<int>(result));
        }
        filled = ringFilled(*wave);
      }
      reserveWait.taken(filled);
    }
    Clock::sleep(kEndingPause);
    wave->outputThreadEnded = 1;
  });
  return 0;
}

bool WaveLib::startSpeaker(bool forSample) {
  const char* const name = "WaveLib::startSpeaker";
  bool started = false;
  guardedAudio(name, [&] {
    speakerStopping = 0;
    if (outputDataEvent != nullptr) ResetEvent(outputDataEvent);
    speakerRingFilled = 0;
    speakerRingRead = 0;
    speakerRingWrite = 0;
    speakerOverflowWarned = 0;
    speakerReferenceFill = 0;
    speakerToReferenceStream = {};
    speakerTimelineSamples = -1;
    changeProcessPriority(1, 1);
    if (!forSample) {
      MutexScope lock(channelMutex);
      initChannel(1, false);
    }

    if (!openWaveForOutput()) {
      logLine(LogLevel::Error, name, "error in creating wave out\n");
    } else {
      setupOutputAudio();
      outputThreadHandle = CreateThread(nullptr, 0, outputThread, this, 0, nullptr);
      if (outputThreadHandle == nullptr) {
        logLine(LogLevel::Error, name, "error in creating thread\n");
      } else {
        started = true;
      }
    }

    if (started) {
      speakerReady = 1;
    } else {
      stopSpeaker(forSample);
    }
  });
  return started;
}

// Ends the output thread, then releases the device: after a pause for the queued blocks to
// play, the device is reset so that blocks still queued come back and can be unprepared.
void WaveLib::stopSpeaker(bool forSample) {
  const char* const name = "WaveLib::stopSpeaker";
  guardedAudio(name, [&] {
    outputThreadEnded = 0;
    speakerStopping = 1;
    if (outputThreadHandle != nullptr) {
      if (!awaitOutputThread(*this, name)) return;
      CloseHandle(outputThreadHandle);
      outputThreadHandle = nullptr;
    }

    if (waveOut != nullptr) {
      Clock::sleep(kDrainPause);
      WaveApi::waveOutReset(waveOut);
      for (WAVEHDR& header : outHeaders) {
        const MMRESULT result = WaveApi::waveOutUnprepareHeader(waveOut, &header, sizeof header);
        if (result != MMSYSERR_NOERROR) {
          logLine(LogLevel::Error, name, "Got error trying to cal unprepare %d",
                  static_cast<int>(result));
        }
      }
      const MMRESULT result = WaveApi::waveOutClose(waveOut);
      if (result != MMSYSERR_NOERROR) {
        logLine(LogLevel::Error, name, "Got error trying to close %d", static_cast<int>(result));
      }
      waveOut = nullptr;
    }

    if (!forSample) {
      MutexScope lock(channelMutex);
      closeChannel(1);
    }
    changeProcessPriority(1, 0);
  });
}
