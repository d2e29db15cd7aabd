// The candidate inputs of a test run: the saved input delayed by 1, 2 or 3 ms, and noise-suppressed
// reconstructions of it, delayed the same way; and the search for a profile schema of the span.
#include <algorithm>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/positive_mod.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/core/number_formats.h"
#include "engine/separation/6_profile/schema_matching.h"
#include "sbt_tester.h"

namespace {

int32_t wrapCycle(int32_t cycle) { return positiveMod(cycle, CycleRing::kCycles); }

int32_t overlapSample(const OverlapBuffer& buffer, int32_t index) {
  constexpr int32_t kLength = static_cast<int32_t>(sizeof buffer.asSamples / sizeof buffer.asSamples[0]);
  // Reads outside the buffer's sample array count as 0, so a shifted read past its end adds
  // silence.
  return index >= 0 && index < kLength ? buffer.asSamples[index] : 0;
}

}  // namespace

// Candidates: raw delays, then reconstructions from the onset, live and blank estimates; level up
// to 2 gives 3 tests, 3 to 9 gives 6, 10 or more gives 12.
void SbtTester::buildTests() {
  bBuildingTests = 1;
  testCount = 0;
  const int32_t level = pContext->iSbtLevel;
  const bool threeShifts = level > 2;

  addShiftedTest(savedInput, 8);
  addShiftedTest(savedInput, 16);
  if (threeShifts) addShiftedTest(savedInput, 24);

  // May set strongSchemaMatch, which runTests clears at its end.
  searchSchemas();

  if (level >= 10) {
    // From snapshot 0: the onset's estimate, or an earlier onset's when takeSnapshot skipped the
    // copy.
    copyNoiseEstimate(workEstimate, snapshots[0].noiseEstimate);
    reconstruct(workEstimate);
    for (int32_t shift : {8, 16, 24}) addShiftedTest(reconstruction, shift);
  }

  copyNoiseEstimate(workEstimate, pContext->pOutputStage->noiseEstimate);
  reconstruct(workEstimate);
  addShiftedTest(reconstruction, 8);
  if (threeShifts) {
    addShiftedTest(reconstruction, 16);
    addShiftedTest(reconstruction, 24);
  }

  if (level >= 10) {
    // Nothing learnt: this estimate suppresses nothing.
    SpectralAnalyser::initNoiseEstimate(workEstimate);
    reconstruct(workEstimate);
    for (int32_t shift : {8, 16, 24}) addShiftedTest(reconstruction, shift);
  }
  bBuildingTests = 0;
}

void SbtTester::addShiftedTest(const int16_t* source, int32_t shift) {
  if (testCount >= kMaxTests) return;
  int16_t* test = tests[testCount];
  // At 320 ticks and shift 8, ticks 0 to 7 are 0 and 8 to 319 take source 0 to 311; past kMaxTests
  // a candidate is dropped.
  const int32_t zeros = std::min(shift, iSpanTicks);
  std::fill_n(test, zeros, int16_t{0});
  std::copy_n(source, iSpanTicks - zeros, test + zeros);
  testTable[testCount] = SbtTestEntry{static_cast<int16_t>(testCount), 1};
  ++testCount;
}

void SbtTester::searchSchemas() {
  const ChannelContext& c = *pContext;
  const CycleRing& ring = *c.pCycleRing;
  const int32_t n = iSpanCycles;
  const int32_t newest = wrapCycle(ring.iHead - 1);
  // With n = 10 the cycles are frameToCycle and newest minus 2, 5 and 7 (3 * 10 / 4 = 7).
  const int32_t cycles[4] = {c.pVerbSegmentation->frameToCycle, wrapCycle(newest - n / 4),
                             wrapCycle(newest - n / 2), wrapCycle(newest - 3 * n / 4)};
  bestSchemaIndex = -1;
  bestSchemaScore = 10000.0f;
  for (int32_t cycle : cycles) {
    int32_t index = -1;
    float matchScore = 0.0f;
    c.pSchemaMatching->matchCycle(cycle, index, matchScore, &c.pOutputStage->noiseEstimate);
    if (index < 0) continue;
    // A lower score wins; a later cycle replaces the first match only when strictly lower, and a
    // score under fSbtFactor ends the search.
    if (bestSchemaIndex >= 0 && matchScore >= bestSchemaScore) continue;
    bestSchemaIndex = index;
    bestSchemaScore = matchScore;
    if (c.fSbtFactor > bestSchemaScore) {
      strongSchemaMatch = 1;
      break;
    }
  }
}

// The window loop of the output stage over the n cycles that end h - 1 cycles before the newest
// (their windows reach the newest cycle), one tick in every rate factor of device samples.
void SbtTester::reconstruct(NoiseEstimate& estimate) {
  const ChannelContext& c = *pContext;
  OutputStage& stage = *c.pOutputStage;
  const int32_t f = c.rateFactor();
  const int32_t newest = wrapCycle(c.pCycleRing->iHead - 1);
  // With n = 10 and h = 4, first is newest - 12 and the last cycle is newest - 3.
  const int32_t first = wrapCycle(newest - (iSpanCycles + stage.iHistoryCycles - 2));
  for (int32_t j = 0; j < iSpanCycles; ++j) {
    stage.suppressNoiseWindows(wrapCycle(first + j), estimate);
    // Starting one before the read position and stepping f before each read, f = 1 reads iReadPos
    // to iReadPos + 31; each cycle restarts from the positions suppressNoiseWindows left.
    int32_t a = estimate.overlapA.iReadPos - 1;
    int32_t b = estimate.overlapB.iReadPos - 1;
    for (int32_t t = 0; t < 32; ++t) {
      a += f;
      b += f;
      const int32_t sum = overlapSample(estimate.overlapA, a) + overlapSample(estimate.overlapB, b);
      // Clamped to the 16-bit range; cycle j fills ticks j * 32 to j * 32 + 31.
      reconstruction[j * 32 + t] = static_cast<int16_t>(std::clamp(sum, kI16Min, kI16Max));
    }
  }
}
