// Noise learning, the suppression of a cycle, the near-end test and the automatic gain.
// Only their switched-off behaviour is here so far: nothing is learnt or suppressed, the gain
// stays where it is and no near-end speech is seen.
#include "channel_context.h"
#include "output_stage.h"

bool OutputStage::isSuppressionEnabled() const { return bSuppressionEnabled != 0; }

bool OutputStage::learnNoise(int32_t, NoiseEstimate&) { return false; }

void OutputStage::suppressCycle(int32_t) { copyInput(); }

bool OutputStage::isNearEnd(int32_t) {
  bNearEnd = 0;
  return false;
}

void OutputStage::updateAgc() {}
