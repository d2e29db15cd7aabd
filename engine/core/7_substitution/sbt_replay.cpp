// A test run: every candidate input replayed from the onset snapshot and scored, the unaltered
// input replayed last, and the best candidate's judgement kept when it beats the unaltered one.
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "sbt_tester.h"

bool SbtTester::replay() {
  const ChannelContext& c = *pContext;
  VerbSegmentation& seg = *c.pVerbSegmentation;
  const CycleRing& ring = *c.pCycleRing;
  const int32_t from = snapshots[0].segmentation.frameToCycle;
  const int32_t target = iSpanCycles + 1;
  // Each call judges at least one more cycle when the samples are there; the cap keeps a state
  // that never gets there from holding the audio thread.
  const int32_t limit = 4 * target;
  bool arrived = false;
  for (int32_t call = 0; call < limit && !arrived; ++call) {
    uint8_t produced = 0;
    seg.HandleNextFrame(produced);
    arrived = ring.distance(from, seg.frameToCycle) >= target;
  }
  dropOutputSegments();
  return arrived;
}

void SbtTester::runTests() {
  const int32_t base = score();
  if (base >= 2) {
    iWindowsLeft = 0;
    return;
  }

  saveState(1);
  int32_t best = 0;
  saveOriginal();
  buildTests();
  testsRunning = 1;

  bool success = false;
  int32_t ran = 0;
  for (int32_t i = 0; i < testCount; ++i) {
    writeTest(testTable[i].sIndex);
    restoreSnapshot(0);
    ++ran;
    // A candidate whose replay was cut short is not judged.
    if (!replay()) continue;
    const int32_t s = score();
    if (s > best) {
      best = s;
      saveState(1);
      if (best >= 2 && best > base) {
        success = true;
        break;
      }
    }
  }
  if (best >= 1 && best > base) success = true;

  if (success) {
    writeInput(savedInput);
    restoreSnapshot(0);
    replay();
    restoreState(1);
    iWindowsLeft = 0;
    ++uAdoptedRuns;
  } else {
    if (ran > 0) {
      writeInput(savedInput);
      restoreSnapshot(0);
      replay();
    }
    if (score() < base) restoreState(1);
    iWindowsLeft -= 1;
  }
  testsRunning = 0;
  strongSchemaMatch = 0;
}
