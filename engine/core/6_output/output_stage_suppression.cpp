// The noise suppression driver of the output stage: learning the noise floor from quiet spans,
// adapting the over-subtraction, and the loop of half-overlapping analysis windows whose
// suppressed syntheses are added up into each cycle's samples.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/positive_mod.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/7_substitution/sbt_tester.h"
#include "engine/core/number_formats.h"
#include "engine/echo/echo_canceller.h"
#include "output_stage.h"
#include "overlap_sum.h"

namespace {

// x × 141 / 128, truncated: the margin of the quiet tests.
int32_t withMargin(int32_t x) { return static_cast<int32_t>(int64_t{x} * 141 / kQ7One); }

int32_t cycleBack(int32_t cycle, int32_t back) {
  return positiveMod(cycle - back, CycleRing::kCycles);
}

}  // namespace

bool OutputStage::isSuppressionEnabled() const {
  const SbtTester* tester = pContext->pSbtTester;
  return bSuppressionEnabled && !(tester != nullptr && tester->testsRunning);
}

int32_t OutputStage::deviceIndex(int32_t tickTime) const {
  return pContext->pSampleRing->ringIndex(tickTime) * pContext->rateFactor();
}

// The over-subtraction factor falls while the learnt noise is negligible against the speech
// reference and rises otherwise, with a little hysteresis.
void OutputStage::adaptOverSubtraction(NoiseEstimate& estimate, int32_t reference) {
  const int32_t limit = bNoiseNegligible ? 2 : 1;
  // No reference yet counts as noise that is not negligible.
  const bool negligible =
      reference != 0 && int64_t{estimate.iNoiseLevel} * 1024 / reference <= limit;
  if (negligible) {
    bNoiseNegligible = 1;
    estimate.iOverSubtraction = std::max(estimate.iOverSubtraction - 6, 0);
  } else {
    bNoiseNegligible = 0;
    estimate.iOverSubtraction = std::min(estimate.iOverSubtraction + 6, iOverSubtractionMax);
  }
}

bool OutputStage::learnNoise(int32_t cycle, NoiseEstimate& estimate) {
  const ChannelContext& c = *pContext;
  const CycleRing& cycles = *c.pCycleRing;
  const int32_t t0 = cycles.absoluteTime(cycle) - 31;
  if (!isSuppressionEnabled() || t0 < iHopTicks) return false;

  const int32_t h = iHistoryCycles;
  const int32_t w = (32 * h + 2 * iHopTicks) / 32;
  const int32_t reference = c.bNoSegmentation ? cycles.iMaxAmp : speechReference();
  const bool learnt = estimate.iLearnTime >= 0;
  if (learnt) adaptOverSubtraction(estimate, reference);

  // How far back the quiet span must end, and how long it must be.
  const int32_t sbtSpan = c.pSbtTester != nullptr ? c.pSbtTester->iSpanCycles : 10;
  const bool recent = learnt && t0 - estimate.iLearnTime <= 40000;
  int32_t back;
  int32_t span;
  bool strict;
  if (recent) {
    back = std::max({sbtSpan - c.iOutputDelay + 30, 0, w});
    span = 2 * w + 30;
    strict = true;
  } else {
    back = std::max({sbtSpan - c.iOutputDelay, 0, w});
    span = 2 * w;
    strict = false;
  }
  bool loud = learnt && reference >= 1;
  if (c.bNoSegmentation) {
    strict = learnt;
    if (t0 - estimate.iLearnTime > 16000) loud = false;
  }

  // The span is at least 2w cycles, so there is always a look-back to test.
  const int32_t total = span + back;
  if (t0 <= 32 * total) return false;
  const int32_t end = cycleBack(cycle, back);
  const int32_t endTick = t0 - 32 * back;
  if (endTick < estimate.iLearnTime + 160) return false;
  const int32_t start = cycleBack(end, w);
  const int32_t startTick = endTick - 32 * w;
  if (c.iLastAttenuatedTime >= startTick) return false;
  if (!cycles.noMarkSince(total)) return false;

  const int32_t p = cycles.peakToPeak(end, w + 1);
  if (p == 1) return false;
  if (loud && p >= withMargin(cycles.iNoiseFloor)) return false;
  if (strict && (p > withMargin(cycles.peakToPeak(start, w + 1)) ||
                 p > withMargin(cycles.peakToPeak((end + w) % CycleRing::kCycles, w + 1)))) {
    return false;
  }

  learnFloor(estimate, startTick, learnt);
  estimate.iLearnTime = endTick;
  estimate.iNoiseLevel = p;
  return true;
}

// The floor becomes half the old floor plus half the mean magnitude of three windows from
// startTick on, or that mean itself the first time.
void OutputStage::learnFloor(NoiseEstimate& estimate, int32_t startTick, bool learnt) {
  ChannelContext& c = *pContext;
  SpectralAnalyser& analyser = *c.pSpectralAnalyser;
  const int32_t half = c.fftSetup.iFrameLength / 2;
  for (int32_t k = 0; k < half; ++k) {
    estimate.afNoiseFloor[k] = learnt ? estimate.afNoiseFloor[k] / 2.0f : 0.0f;
    estimate.aiBelowFloorCount[k] = 0;
  }
  const float share = learnt ? 6.0f : 3.0f;
  const int32_t hopCycles = iHopTicks / 32;
  for (int32_t window = 0; window < 3; ++window) {
    const int32_t tick = startTick + window * hopCycles * 32;
    analyser.fftFromRing(c.fftSetup, c.pSampleRing->asSamples, deviceIndex(tick), c.iRingSamples);
    const float* x = analyser.afWork;
    for (int32_t k = 1; k < half; ++k) {
      estimate.afNoiseFloor[k] += std::sqrt(x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1]) / share;
    }
  }
}

void OutputStage::suppressNoiseWindows(int32_t cycle, NoiseEstimate& estimate) {
  const int32_t t0 = pContext->pCycleRing->absoluteTime(cycle) - 31;
  OverlapBuffer& a = estimate.overlapA;
  OverlapBuffer& b = estimate.overlapB;
  if (!isSuppressionEnabled() || t0 < iHopTicks) {
    std::fill(std::begin(a.asSamples), std::end(a.asSamples), int16_t{0});
    std::fill(std::begin(b.asSamples), std::end(b.asSamples), int16_t{0});
    estimate.pCurrent = &a;
    estimate.pNext = &b;
    a.iReadPos = 0;
    b.iReadPos = 0;
    return;
  }

  const int32_t f = pContext->rateFactor();
  if (estimate.iLastWindowTime >= 0 && t0 == estimate.iLastWindowTime + 32) {
    const int32_t n = 32 * f;
    OverlapBuffer& current = *estimate.pCurrent;
    const int32_t avail = current.iLength - n - current.iReadPos;
    if (avail >= n) {
      current.iReadPos += n;
      estimate.pNext->iReadPos += n;
    } else {
      // The current window is used up: the next takes its place, and the old one keeps its
      // unread tail at the front and receives the following window behind it.
      std::swap(estimate.pCurrent, estimate.pNext);
      OverlapBuffer& old = *estimate.pNext;
      std::copy_n(old.asSamples + old.iReadPos + n, avail, old.asSamples);
      suppressWindow(old, avail, t0 + avail / f, iWindowTicks, estimate);
      old.iReadPos = 0;
      old.iLength = avail + iWindowSamples;
      estimate.pCurrent->iReadPos += n;
    }
  } else {
    // First run, or a cycle was skipped: two windows half a window apart around this cycle.
    estimate.pCurrent = &a;
    suppressWindow(a, 0, t0 - iHopTicks, iWindowTicks, estimate);
    a.iReadPos = iHalfWindowSamples;
    a.iLength = iWindowSamples;
    estimate.pNext = &b;
    suppressWindow(b, 0, t0, iWindowTicks, estimate);
    b.iReadPos = 0;
    b.iLength = iWindowSamples;
  }
  estimate.iLastWindowTime = t0;
}

void OutputStage::suppressWindow(OverlapBuffer& buffer, int32_t offset, int32_t firstTick,
                                 int32_t lengthTicks, NoiseEstimate& estimate) {
  ChannelContext& c = *pContext;
  const int32_t lastTick = firstTick + lengthTicks - 1;
  if (!c.pSampleRing->isAvailable(lastTick)) return;
  SpectralAnalyser& analyser = *c.pSpectralAnalyser;
  const int32_t f = c.rateFactor();

  if (c.bAecContext && c.pAecPartner != nullptr && c.pEchoCanceller != nullptr) {
    // The floor is the spectrum of the canceller's echo estimate over the same span.
    const EchoCanceller& canceller = *c.pEchoCanceller;
    constexpr int32_t kLine = EchoCanceller::kLineSamples;
    const int64_t behind = int64_t{canceller.iLineCount} - int64_t{firstTick} * f;
    int32_t at = static_cast<int32_t>((canceller.iLineIndex - behind) % kLine);
    if (at < 0) at += kLine;
    analyser.fftFromRing(suppressionFft, canceller.asOutputLine, at, kLine);
    // Only the bins of the line's own transform, which may be shorter than the window.
    const int32_t bins = std::min((lengthTicks * f) / 2, suppressionFft.iFftSize / 2);
    const float* x = analyser.afWork;
    for (int32_t k = 0; k < bins; ++k) {
      estimate.afNoiseFloor[k] =
          std::max(std::sqrt(x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1]), 1.0f);
    }
  }

  analyser.suppressNoiseAndSynthesise(c.fftSetup, c.pSampleRing->asSamples,
                                      deviceIndex(firstTick), c.iRingSamples, estimate,
                                      firstTick, lastTick, buffer.asSamples + offset);
}

void OutputStage::suppressCycle(int32_t cycle) {
  if (!isSuppressionEnabled() || pContext->bBypass || noiseEstimate.iOverSubtraction < 1) {
    copyInput();
    return;
  }
  suppressNoiseWindows(cycle, noiseEstimate);
  const OverlapBuffer& current = *noiseEstimate.pCurrent;
  const OverlapBuffer& next = *noiseEstimate.pNext;
  overlapSum(current.asSamples + current.iReadPos, next.asSamples + next.iReadPos, asCycle,
             iSampleCount);
}
