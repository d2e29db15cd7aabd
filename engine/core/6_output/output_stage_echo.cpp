// The handler of an echo-canceller microphone-side context: the cycle minus the canceller's echo
// estimate (or the canceller's finished output), at the canceller's gain, with comfort noise.
#include <algorithm>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/number_formats.h"
#include "engine/echo/echo_canceller.h"
#include "output_stage.h"

namespace {

// A difference or sum of two samples is limited like every processed sample rather than wrapped.
int32_t limitSample(int32_t v) { return std::clamp(v, -kSampleLimit, kSampleLimit); }

}  // namespace

bool OutputStage::onEchoCancelledCycle(int32_t cycle) {
  const ChannelContext& c = *pContext;
  EchoCanceller& canceller = *c.pEchoCanceller;
  const bool estimate = canceller.bLineIsEstimate != 0;
  const bool spectral = canceller.bLineSkip != 0;
  const bool lineIsOutput = canceller.bLineIsOutput != 0;
  const int32_t mode = c.sAecMode;
  int32_t factor = kQ7One;

  computeCycleSpan(cycle);
  if (!((mode > 0 && estimate && spectral) || lineIsOutput)) copyInput();

  if (mode > 0) {
    iOutputLevel = estimate || lineIsOutput ? noiseEstimate.iNoiseLevel : 0;
    if ((estimate || lineIsOutput) && !spectral) {
      // The line sample of device time s lies at the write index minus the samples written since.
      constexpr int32_t kLine = EchoCanceller::kLineSamples;
      const int64_t behind =
          int64_t{canceller.iLineCount} - int64_t{iCycleFirstTick} * c.rateFactor();
      int32_t at = static_cast<int32_t>((canceller.iLineIndex - behind) % kLine);
      if (at < 0) at += kLine;
      for (int32_t i = 0; i < iSampleCount; ++i) {
        const int32_t line = canceller.asOutputLine[at];
        asCycle[i] = static_cast<int16_t>(estimate ? limitSample(asCycle[i] - line) : line);
        at = at + 1 == kLine ? 0 : at + 1;
      }
    } else if (estimate) {
      suppressCycle(cycle);
    }
    iAecGain = canceller.gainForCycle(cycle, &factor);
  } else {
    iOutputLevel = 0;
    if (isNearEnd(cycle)) {
      iAecGain = std::min(iAecGain + 6, kQ7One);
    } else {
      iAecGain = std::max<int32_t>(iAecGain - 6, c.sAecMinGain);
    }
  }

  const int32_t p = c.pCycleRing->peakToPeak(cycle, 1);
  const int32_t g = iAecGain;
  if (g == 0) {
    iOutputLevel = p;
  } else {
    iOutputLevel = ((kQ7One - g) * p + iOutputLevel * g) >> kQ7Shift;
    // A low second factor means residual echo: the level keeps at least the removed share.
    if (factor < 110) iOutputLevel = std::max(iOutputLevel, ((kQ7One - (factor * g >> kQ7Shift)) * p) >> kQ7Shift);
    iOutputLevel = std::min(iOutputLevel, p);
  }

  if (c.bBypass) iAecGain = kQ7One;

  SpectralAnalyser& analyser = *c.pSpectralAnalyser;
  if (c.sComfortNoiseLevel == 0) {
    appendScaled(iAecGain);
  } else if (mode == 8) {
    appendScaled(kQ7One);
  } else {
    analyser.trackCycleLevel(iCycleFirstTick, cycle);
    analyser.trackBlockLevel(iCycleFirstTick, asCycle, 0, 0);
    analyser.estimateNoiseSpectrum(cycle, nullptr);
    analyser.makeComfortNoise(cycle, true, iAecGain);
    if (analyser.bComfortActive) {
      for (int32_t i = 0; i < iSampleCount; ++i) {
        const int32_t noise = analyser.asComfortNoise[i] * c.sComfortNoiseLevel / kQ7One;
        append(limitSample(scaleQ7(asCycle[i], iAecGain) + noise));
      }
    } else {
      appendScaled(iAecGain);
    }
  }
  return false;
}
