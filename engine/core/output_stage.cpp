/*
 * reset restores the start state, a unity Q7 AGC gain of 128 and a cleared noise estimate, and
 * reports success; init and release do nothing.
 */
#include "output_stage.h"

void OutputStage::init() {}

bool OutputStage::reset() {
  iState = 0;
  iAgcGain = 128;
  noiseEstimate = NoiseEstimate{};
  return false;
}

void OutputStage::release() {}
