// The speaker ring: processed far-end frames in, converted to the playback format. What waits for
// the speaker (the ring and the blocks queued at the device) is kept near 50 ms beyond the
// device's reserve, so the far end's delay to the speaker stays bounded.
#include <algorithm>
#include <cstring>

#include "app/audio/audio_guard.h"
#include "app/audio/lock_scope.h"
#include "app/audio/recording.h"
#include "app/audio/wave_lib.h"
#include "engine/core/glob.h"
#include "engine/engine.h"

namespace {

constexpr int32_t kRingStorage = 192000;
constexpr uint32_t kLatencyMs = 50;
constexpr uint32_t kOverflowDropsBeforeFlush = 100;
constexpr double kKeptShare = 0.95;

// Drops about one sample in twenty, keeping the first and the last. Returns the new byte count.
int32_t shortenChunk(uint8_t* chunk, int32_t bytes, int32_t bytesPerSample) {
  const int32_t samples = bytes / bytesPerSample;
  if (samples < 2) return bytes;
  const auto kept = static_cast<int32_t>(samples * kKeptShare);
  for (int32_t i = 1; i <= kept - 2; ++i) {
    const auto from = static_cast<int32_t>(i / kKeptShare);
    std::memmove(chunk + i * bytesPerSample, chunk + from * bytesPerSample,
                 static_cast<size_t>(bytesPerSample));
  }
  std::memmove(chunk + (kept - 1) * bytesPerSample, chunk + (samples - 1) * bytesPerSample,
               static_cast<size_t>(bytesPerSample));
  return kept * bytesPerSample;
}

}  // namespace

void WaveLib::AddNewDataToSpeakerBuffer(uint8_t* data, int32_t length) {
  const char* const name = "WaveLib::AddNewDataToSpeakerBuffer";
  guardedAudio(name, [&] {
    const auto outputRate = static_cast<int32_t>(waveOutFormat.nSamplesPerSec);
    const bool output16Bit = waveOutFormat.wBitsPerSample == 16;
    const uint8_t* converted = nullptr;
    int32_t bytes = 0;
    if (!freqDataConvert(data, length, speakerConvertBuffer, sizeof speakerConvertBuffer,
                         channelFrequency(1), true, outputRate, output16Bit, &converted, &bytes,
                         &farEndToSpeakerStream)) {
      logLine(LogLevel::Warning, name, "can't do the conversion\n");
      return;
    }
    // The result is either the frame itself or the conversion buffer, both ours to change.
    uint8_t* chunk = const_cast<uint8_t*>(converted);

    if (recordingActive) {
      const uint8_t* recorded = nullptr;
      int32_t recordedBytes = 0;
      if (freqDataConvert(chunk, bytes, speakerRecordConvertBuffer,
                          sizeof speakerRecordConvertBuffer, outputRate, output16Bit,
                          recording.frequency, true, &recorded, &recordedBytes,
                          &farEndToRecordingStream)) {
        recording.writeSpkData(recorded, recordedBytes);
      }
    }

    int32_t filled = 0;
    int32_t queued = 0;
    {
      // The output thread fills and marks the headers under the same lock.
      MutexScope lock(speakerRingMutex);
      filled = speakerRingFilled;
      queued = speakerQueuedBytes();
    }
    const int32_t bytesPerSample = output16Bit ? 2 : 1;
    const uint32_t latencyBytes =
        static_cast<uint32_t>(outputRate) * kLatencyMs * static_cast<uint32_t>(bytesPerSample) / 1000 +
        static_cast<uint32_t>(speakerReserveBytes(waveOutFormat));
    const int32_t waiting = filled + queued;
    if (static_cast<uint32_t>(waiting + bytes) > latencyBytes) {
      // The frame goes on to be the microphone side's echo reference: cut a copy of it, so that
      // the reference stays the whole processed frame.
      if (chunk == data && bytes <= static_cast<int32_t>(sizeof speakerConvertBuffer)) {
        std::memcpy(speakerConvertBuffer, chunk, static_cast<size_t>(bytes));
        chunk = speakerConvertBuffer;
      }
      bytes = shortenChunk(chunk, bytes, bytesPerSample);
    }

    const int32_t capacity = speakerRingCapacity;
    if (filled + bytes > capacity || capacity > kRingStorage) {
      if (!speakerOverflowWarned) {
        logLine(LogLevel::Warning, name,
                "Trying to insert too many samples to speaker buffer - ignore new samples\n");
        speakerOverflowWarned = 1;
        speakerOverflowCount = 1;
      } else {
        ++speakerOverflowCount;
      }
      if (speakerOverflowCount > kOverflowDropsBeforeFlush && zeroSpeakerBufferEvent != nullptr) {
        SetEvent(zeroSpeakerBufferEvent);
      }
      return;
    }

    speakerOverflowWarned = 0;
    const int32_t first = std::min(capacity - speakerRingWrite, bytes);
    std::memcpy(speakerRing + speakerRingWrite, chunk, static_cast<size_t>(first));
    speakerRingWrite += first;
    if (speakerRingWrite == capacity) speakerRingWrite = 0;
    {
      MutexScope lock(speakerRingMutex);
      speakerRingFilled += first;
    }
    if (first < bytes) {
      std::memcpy(speakerRing, chunk + first, static_cast<size_t>(bytes - first));
      speakerRingWrite = bytes - first;
      MutexScope lock(speakerRingMutex);
      speakerRingFilled += bytes - first;
    }
    if (outputDataEvent != nullptr) SetEvent(outputDataEvent);
  });
}
