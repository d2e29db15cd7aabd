// What the speaker device holds and the reserve it starts with; used by the output thread and
// by the latency cut of the speaker ring.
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
