// What the speaker device holds, the reserve it starts with and how long that reserve is waited
// for; used by the output thread.
#include <algorithm>

#include "app/audio/wave_lib.h"

namespace {

constexpr uint32_t kReserveMs = 40;

}  // namespace

int32_t speakerReserveBytes(const WAVEFORMATEX& format) {
  const uint32_t bytesPerSample = format.wBitsPerSample == 16 ? 2 : 1;
  const uint32_t bytes = format.nSamplesPerSec * kReserveMs * bytesPerSample / 1000;
  const auto block = static_cast<uint32_t>(kSpeakerBlockBytes);
  const uint32_t blocks = std::max<uint32_t>(1, (bytes + block - 1) / block);
  return static_cast<int32_t>(blocks * block);
}

int32_t speakerQueueLimitBytes(const WAVEFORMATEX& format) {
  return speakerReserveBytes(format) + kSpeakerBlockBytes;
}

int32_t WaveLib::speakerQueuedBytes() const {
  int32_t bytes = 0;
  for (const WAVEHDR& header : outHeaders) {
    if (header.dwFlags & WHDR_INQUEUE) bytes += static_cast<int32_t>(header.dwBufferLength);
  }
  return bytes;
}

bool SpeakerReserveWait::mayPlay(int32_t queued, int32_t filled, const WAVEFORMATEX& format,
                                 uint64_t nowMs) {
  if (filled > lastFilled_) grewAtMs_ = nowMs;
  lastFilled_ = filled;
  if (queued > 0 || filled >= speakerReserveBytes(format)) return true;
  return nowMs - grewAtMs_ >= kReserveMs;
}
