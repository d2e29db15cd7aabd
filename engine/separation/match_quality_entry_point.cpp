// The engine's match-quality getter of a main channel.
#include "engine/separation/source_separation.h"
#include "../core/1_entry/channel_context.h"
#include "../engine.h"

// Returns true on refusal (channel not 0 or 1, null value, no separation model) and false once the
// value is written.
bool getMatchQuality(int16_t channel, int32_t* value) {
  if ((channel != 0 && channel != 1) || value == nullptr) return true;
  const SourceSeparation* model = mainChannels[channel].pSourceSeparation;
  if (model == nullptr) return true;
  *value = model->getMatchQuality();
  return false;
}
