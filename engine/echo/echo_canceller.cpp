#include "echo_canceller.h"

#include <algorithm>

#include "../core/1_entry/channel_context.h"

// The canceller's filters arrive later; until then a cycle changes nothing.
void EchoCanceller::processCycle(int32_t) {}

// Until the gain ring arrives every cycle gets what a freshly reset ring hands out: unity gain
// and a unity level gain.
int32_t EchoCanceller::gainForCycle(int32_t, int32_t* levelGainOut) {
  if (levelGainOut != nullptr) *levelGainOut = 128;
  return 128;
}

void EchoCanceller::resetOutputLine() {
  std::fill(asOutputLine, asOutputLine + kLineSamples, int16_t{0});
  iLineIndex = 0;
  iLineCount = 0;
  iCycleSamples = 32 * pContext->rateFactor();
  bLineIsEstimate = 0;
  bLineIsOutput = 0;
  bLineSkip = 1;
  iEstimateStartTick = 0;
}
