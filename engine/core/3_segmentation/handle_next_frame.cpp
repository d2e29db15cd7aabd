// The segmentation's per-frame step: cycles in, the frame's cycles and its output window fixed.
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/echo/echo_canceller.h"
#include "verb_segmentation.h"

int8_t VerbSegmentation::HandleNextFrame(uint8_t& produced) {
  ChannelContext& c = *pContext;
  CycleRing& ring = *c.pCycleRing;
  const bool drivesCanceller = c.bAecContext && c.sAecMode > 0 && c.pAecPartner != nullptr;

  bool ranDry = false;
  frameCount += 1;
  const int32_t target = (frameCount + 1) * c.iFrameTicks + c.iLookAheadTicks - 1;
  while (ring.iLastTime < target) {
    bool added = false;
    ring.addCycle(added);
    // The canceller sees every add attempt, the last one that found no samples included.
    if (drivesCanceller) {
      c.pEchoCanceller->processCycle(previousCycle(ring.iHead));
    }
    if (!added) {
      ranDry = true;
      break;
    }
  }

  produced = 1;
  if (frameToCycle == -1) {
    if (ring.iLastTime > 0) {
      frameFromCycle = 0;
    } else {
      produced = 0;
    }
  } else if (ring.isRangeInWindow(frameToCycle, 1)) {
    frameFromCycle = (frameToCycle + 1) % CycleRing::kCycles;
  } else {
    produced = 0;
  }
  if (!produced) {
    // Nothing new to output: a window left over from the last frame would be emitted twice.
    bOutputReady = 0;
    return 4;
  }

  const int32_t end = (frameCount + 1) * c.iFrameTicks - 1;
  frameToCycle = frameFromCycle;
  while (ring.absoluteTime(frameToCycle) < end && ring.isRangeInWindow(frameToCycle, 1)) {
    frameToCycle = (frameToCycle + 1) % CycleRing::kCycles;
  }

  int32_t lastOutput = frameToCycle - c.iOutputDelay;
  if (lastOutput < 0) lastOutput += CycleRing::kCycles;
  if (ring.isInWindow(lastOutput)) {
    bOutputReady = 1;
    outputFromCycle = ring.oldestUsableCycle(frameFromCycle, c.iOutputDelay);
    outputToCycle = lastOutput;
  } else {
    bOutputReady = 0;
  }

  if (!c.bAecContext && !c.bNoSegmentation) segmentCycles(ranDry);
  return ranDry ? 4 : 0;
}
