// The DTMF digits of a main channel.
#include <cstring>

#include "channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/engine.h"

// Copies the ring's digits with their terminator; true when the buffer is missing or too small,
// the channel is not 0 or 1, or there is no ring. Once the buffer is checked, it is left empty on
// failure.
bool getDtmfDigits(int16_t channel, char* buffer, int32_t bufferSize) {
  if (buffer == nullptr || bufferSize < 1) return true;
  buffer[0] = '\0';
  if (channel != 0 && channel != 1) return true;
  const CycleRing* ring = mainChannels[channel].pCycleRing;
  if (ring == nullptr) return true;
  const size_t length = std::strlen(ring->szDtmfDigits);
  if (static_cast<size_t>(bufferSize) <= length) return true;
  std::memcpy(buffer, ring->szDtmfDigits, length + 1);
  return false;
}
