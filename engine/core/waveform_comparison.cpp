// Tests that the waveform comparison makes alike in both directions.
#include "waveform_comparison.h"

#include <cstdlib>

#include "sample_ring.h"

namespace comparison {

void markUsableSpans(const ComparisonElement& earlier, const ComparisonElement& later,
                     uint8_t usable[4]) {
  usable[0] = 1;
  for (int32_t k = 3; k >= 1; --k) {
    const int32_t most = 320 / (32 * k) + 10;
    usable[k] = 1;
    for (const ComparisonElement* side : {&earlier, &later}) {
      if (levelOf(*side, k, 7).sCount < 2 || levelOf(*side, k, 6).sCount > most) usable[k] = 0;
    }
  }
}

bool startLevelsAgree(SampleRing& samples, const CycleRecord& searchSpan, int32_t searchStart,
                      const CycleRecord& referenceSpan, int32_t referenceStart) {
  // A record's step is at least 1 once it was measured.
  const int32_t searchStep = std::max<int32_t>(searchSpan.usAmpStep, 1);
  const int32_t referenceStep = std::max<int32_t>(referenceSpan.usAmpStep, 1);
  const int32_t a = (samples.getSample(searchStart) - searchSpan.sMin) / searchStep;
  const int32_t b = (samples.getSample(referenceStart) - referenceSpan.sMin) / referenceStep;
  return std::abs(a - b) <= kStartLevelLimit;
}

}  // namespace comparison
