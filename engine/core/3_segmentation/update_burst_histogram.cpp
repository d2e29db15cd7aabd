// Amplitude statistics of the confirmed bursts: the reference level that self segments must reach.
#include <algorithm>

#include "engine/core/number_formats.h"
#include "verb_segmentation.h"

namespace {

constexpr int32_t kBins = 100;
constexpr int32_t kBinWidth = 656;
constexpr int32_t kBinRounding = 328;
constexpr int32_t kTopPercent = 10;
constexpr int32_t kFullScale = kFullScaleSpan;

}  // namespace

void VerbSegmentation::updateBurstHistogram() {
  iMaxAmplitudeOfLastBurst = iMaxAmplitudeOfGoodVerbsInBurst;
  const int32_t bin =
      std::clamp((iMaxAmplitudeOfGoodVerbsInBurst + kBinRounding) / kBinWidth, 0, kBins - 1);
  ++burstHistogram[bin];
  ++burstCount;

  // The bin that holds the burst 10 % from the top.
  int32_t k = burstCount * kTopPercent / 100;
  for (int32_t b = kBins - 1; b >= 0; --b) {
    k -= burstHistogram[b];
    if (k < 0) {
      iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence = b * kFullScale / (kBins - 1);
      return;
    }
  }
}
