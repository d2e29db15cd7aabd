// The microphone side's echo reference: the far end exactly as the speaker device is handed it,
// fed to the echo canceller as each block goes to the device, and the silence the device plays
// where it has run dry. Fed any earlier (when the far end is read from the driver), the
// reference would lead the speaker by however much waits in the speaker ring at that moment, and
// the latency cut would play samples the canceller never heard; a burst of far end after a stall
// would then move the echo's delay for seconds. The device holds only a small queue (see
// speakerQueueLimitBytes), so the reference leads the speaker by a steady amount.
#include <algorithm>
#include <array>
#include <cstring>

#include "app/audio/audio_guard.h"
#include "app/audio/channel_record.h"
#include "app/audio/lock_scope.h"
#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"
#include "engine/engine.h"

namespace {

// Longest silence referred at once: a device that stayed dry longer has lost its place anyway.
constexpr int64_t kLongestSilenceMs = 10000;
// Silence of 16-bit and of 8-bit samples, as long as a speaker block or an engine frame.
constexpr size_t kSilenceBytes = sizeof WaveLib::speakerReferenceFrame;
static_assert(kSilenceBytes >= kSpeakerBlockBytes);
const uint8_t kSilence16[kSilenceBytes] = {};
const auto kSilence8 = [] {
  std::array<uint8_t, kSilenceBytes> silence{};
  silence.fill(0x80);
  return silence;
}();

const uint8_t* silenceOf(bool sixteenBit) { return sixteenBit ? kSilence16 : kSilence8.data(); }

}  // namespace

// Both channels open with frames alike, and echo cancellation on.
int32_t WaveLib::echoReferenceFrameBytes() const {
  const int32_t size = frameBytes[0];
  const bool agree = size != 0 && size == frameBytes[1];
  if (!agree || !guiInterface.configuration.echoCancellation ||
      size > static_cast<int32_t>(sizeof speakerReferenceFrame)) {
    return 0;
  }
  return size;
}

void WaveLib::feedSpeakerEchoReference(const uint8_t* block, int32_t bytes) {
  const char* const name = "WaveLib::feedSpeakerEchoReference";
  guardedAudio(name, [&] {
    MutexScope channelLock(channelMutex);
    const int32_t size = echoReferenceFrameBytes();
    if (size == 0) {
      speakerReferenceFill = 0;
      referenceBacklogCount = 0;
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
      referFrame(speakerReferenceFrame, size);
    }
  });
}

void WaveLib::referFrame(const uint8_t* frame, int32_t size) {
  if (referenceBacklogCount == 0 && referenceMayLead()) {
    feedReferenceFrame(frame, size);
    return;
  }
  // The microphone side has stalled for half a second: the oldest frame goes in anyway.
  if (referenceBacklogCount == kReferenceBacklogFrames) feedOldestReference(size);
  const int32_t last = (referenceBacklogFirst + referenceBacklogCount) % kReferenceBacklogFrames;
  std::memcpy(referenceBacklog[last], frame, static_cast<size_t>(size));
  ++referenceBacklogCount;
}

bool WaveLib::referenceMayLead() const { return -echoSideLeadFrames <= kEchoSideLeadFrames; }

void WaveLib::feedReferenceBacklog(int32_t size) {
  while (referenceBacklogCount > 0 && referenceMayLead()) feedOldestReference(size);
}

void WaveLib::feedOldestReference(int32_t size) {
  feedReferenceFrame(referenceBacklog[referenceBacklogFirst], size);
  referenceBacklogFirst = (referenceBacklogFirst + 1) % kReferenceBacklogFrames;
  --referenceBacklogCount;
}

void WaveLib::feedReferenceFrame(const uint8_t* frame, int32_t size) {
  // The engine's catch-up of the microphone side, followed as processFrame follows the other.
  if (!referenceMayLead()) ++echoSideLeadFrames;
  --echoSideLeadFrames;
  if (spkAecProcess(0, frame, static_cast<uint32_t>(size)) && frameFailures[0]++ == 0) {
    logLine(LogLevel::Error, "WaveLib::feedSpeakerEchoReference",
            "Error in process Spk AEC for channel %d\n", 0);
  }
}

// A speaker device that holds nothing plays silence, and everything handed to it afterwards
// plays that much later. Left out of the reference, that silence would move the echo's delay by
// as much for the rest of the call. The engine feeds the reference side silence of its own once
// the microphone side has run too far ahead; that silence counts against the device's.
void WaveLib::referSpeakerSilence(uint64_t nowMs, bool deviceEmpty) {
  if (speakerTimelineSamples < 0 || !deviceEmpty || nowMs < speakerTimelineStartMs) return;
  const int64_t rate = waveOutFormat.nSamplesPerSec;
  const int64_t due = static_cast<int64_t>(nowMs - speakerTimelineStartMs) * rate / 1000;
  int64_t silent = due - speakerTimelineSamples;
  if (silent <= 0) return;
  speakerTimelineSamples = due;
  {
    MutexScope channelLock(channelMutex);
    const int64_t frames = referenceCatchUpFrames - referenceCatchUpCounted;
    referenceCatchUpCounted = referenceCatchUpFrames;
    const int64_t inRate = waveInFormat.nSamplesPerSec;
    const int64_t frameSamples = frameBytes[0] / (waveInFormat.wBitsPerSample == 16 ? 2 : 1);
    if (inRate > 0) referenceCatchUpCredit += frames * frameSamples * rate / inRate;
  }
  const int64_t credited = std::min(silent, referenceCatchUpCredit);
  referenceCatchUpCredit -= credited;
  silent = std::min(silent - credited, kLongestSilenceMs * rate / 1000);
  const bool sixteenBit = waveOutFormat.wBitsPerSample == 16;
  const int64_t bytesPerSample = sixteenBit ? 2 : 1;
  const uint8_t* silence = silenceOf(sixteenBit);
  while (silent > 0) {
    const int64_t samples = std::min<int64_t>(silent, kSpeakerBlockBytes / bytesPerSample);
    feedSpeakerEchoReference(silence, static_cast<int32_t>(samples * bytesPerSample));
    silent -= samples;
  }
}

// Until the far end first reaches the speaker, the engine keeps the reference side as far as its
// lag behind the microphone side, while the speaker played silence. Left so, that lag would add
// to the echo's delay for the whole call and put the echo beyond the canceller's first window,
// where it takes seconds to find; the reference side gets the rest of that silence, up to the
// microphone side. The caller holds channelMutex.
void WaveLib::levelEchoReference() {
  const int32_t size = echoReferenceFrameBytes();
  if (size == 0) return;
  const uint8_t* silence = silenceOf(waveInFormat.wBitsPerSample == 16);
  while (echoSideLeadFrames > 0) feedReferenceFrame(silence, size);
}

void WaveLib::referSpeakerBlock(const uint8_t* block, int32_t bytes, uint64_t nowMs,
                                bool deviceEmpty) {
  if (speakerTimelineSamples < 0 || deviceEmpty) {
    if (speakerTimelineSamples < 0) {
      MutexScope channelLock(channelMutex);
      levelEchoReference();
      referenceCatchUpCounted = referenceCatchUpFrames;
      referenceCatchUpCredit = 0;
    } else {
      referSpeakerSilence(nowMs, true);
    }
    // The device starts this block now: the timeline starts again here, so that a device clock
    // a little off the system's does not add up over a call.
    speakerTimelineStartMs = nowMs;
    speakerTimelineSamples = 0;
  }
  feedSpeakerEchoReference(block, bytes);
  speakerTimelineSamples += bytes / (waveOutFormat.wBitsPerSample == 16 ? 2 : 1);
}
