// The microphone side's echo reference: the far end exactly as the speaker device is handed it,
// fed to the echo canceller as each block goes to the device. Fed any earlier (when the far end
// is read from the driver), the reference would lead the speaker by however much waits in the
// speaker ring at that moment, and the latency cut would play samples the canceller never heard;
// a burst of far end after a stall would then move the echo's delay for seconds. The device holds
// only a small queue (see speakerQueueLimitBytes), so the reference leads the speaker by a
// steady amount.
#include <algorithm>
#include <cstring>

#include "app/audio/audio_guard.h"
#include "app/audio/lock_scope.h"
#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"
#include "engine/engine.h"

void WaveLib::feedSpeakerEchoReference(const uint8_t* block, int32_t bytes) {
  const char* const name = "WaveLib::feedSpeakerEchoReference";
  guardedAudio(name, [&] {
    MutexScope channelLock(channelMutex);
    const int32_t size = frameBytes[0];
    const bool agree = size != 0 && size == frameBytes[1];
    if (!agree || !guiInterface.configuration.echoCancellation ||
        size > static_cast<int32_t>(sizeof speakerReferenceFrame)) {
      speakerReferenceFill = 0;
      return;
    }
    // The reference side takes the microphone channel's format.
    const uint8_t* converted = nullptr;
    int32_t convertedBytes = 0;
    if (!freqDataConvert(block, bytes, speakerReferenceConvertBuffer,
                         sizeof speakerReferenceConvertBuffer,
                         static_cast<int32_t>(waveOutFormat.nSamplesPerSec),
                         waveOutFormat.wBitsPerSample == 16,
                         static_cast<int32_t>(waveInFormat.nSamplesPerSec),
                         waveInFormat.wBitsPerSample == 16, &converted, &convertedBytes,
                         &speakerToReferenceStream)) {
      return;
    }
    int32_t used = 0;
    while (used < convertedBytes) {
      const int32_t copy = std::min(size - speakerReferenceFill, convertedBytes - used);
      std::memcpy(speakerReferenceFrame + speakerReferenceFill, converted + used,
                  static_cast<size_t>(copy));
      used += copy;
      speakerReferenceFill += copy;
      if (speakerReferenceFill < size) return;
      speakerReferenceFill = 0;
      if (spkAecProcess(0, speakerReferenceFrame, static_cast<uint32_t>(size)) &&
          frameFailures[0]++ == 0) {
        logLine(LogLevel::Error, name, "Error in process Spk AEC for channel %d\n", 0);
      }
    }
  });
}
