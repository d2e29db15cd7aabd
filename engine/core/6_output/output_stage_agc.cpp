// The output stage's near-end speech test (echo-canceller microphone side) and its automatic
// gain control.
#include <algorithm>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/3_segmentation/segment_tracker.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/number_formats.h"
#include "output_stage.h"

namespace {

int32_t span(const WindowTracker& t) { return t.high - t.low; }
int32_t span(const CoarseLevel& l) { return l.max - l.min; }

}  // namespace

bool OutputStage::isNearEnd(int32_t cycle) {
  if (bNearEndHold) {
    iNearEndHoldTicks -= 32;
    if (iNearEndHoldTicks > 0) {
      bNearEnd = 1;
      return true;
    }
    bNearEndHold = 0;
  }
  bNearEnd = nearEndTest(cycle) ? 1 : 0;
  return bNearEnd != 0;
}

// The near end speaks when its level over the last 26 cycles is high against the far end's.
bool OutputStage::nearEndTest(int32_t cycle) {
  const ChannelContext& c = *pContext;
  const CycleRing& near = *c.pCycleRing;
  const bool previous = bNearEnd != 0;
  if (near.peakToPeak(cycle, 4) < 100) return false;

  int32_t threshold = (iNearEndRatio * (previous ? 140 : 160)) >> 7;
  threshold = std::min<int32_t>(threshold, c.sAecRatioHigh);
  if (threshold > c.sAecRatioLow) threshold = std::max(threshold, 50);

  int32_t far = 0;
  if (c.pAecPartner != nullptr) {
    const CycleRing& farRing = *c.pAecPartner->pCycleRing;
    // Codes below 0 would index before the coarse entries; they count as 0.
    const int32_t code = std::min<int32_t>(c.sMaxDelayCode, CycleRing::kCoarseLevels - 1);
    far = code <= 0 ? span(farRing.trackers[0]) : span(farRing.coarse[code]);
  }
  const int64_t ratio = int64_t{span(near.trackers[1])} * 1024 / std::max(far, 1);
  if (ratio >= threshold) return true;

  // A loud near end that was speaking holds the result for a while, at most every 10 s.
  const int32_t firstTick = near.absoluteTime(cycle) - 31;
  if (firstTick - iNearEndHoldStart >= 80000 && previous && span(near.coarse[0]) >= 10000) {
    bNearEndHold = 1;
    iNearEndHoldTicks = c.iAecParamF;
    iNearEndHoldStart = firstTick;
    return true;
  }
  return false;
}

void OutputStage::updateAgc() {
  const ChannelContext& c = *pContext;
  const CycleRing& cycles = *c.pCycleRing;
  const VerbSegmentation& seg = *c.pVerbSegmentation;
  const int64_t coarse = span(cycles.coarse[2]);
  int64_t level;
  if (c.bNoSegmentation) {
    level = (cycles.iMaxAmp + coarse) / 2;
  } else if (seg.bInBurst && c.pSegmentTracker->isConfirmed()) {
    const int64_t a = std::max(seg.iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence,
                               seg.iMaxAmplitudeOfGoodVerbsInBurst);
    level = (seg.iMaxAmplitudeOfLastBurst + a + coarse +
             2 * int64_t{seg.iMaxAmplitudeOfGoodVerbsInBurst}) / 5;
  } else {
    level = (seg.iMaxAmplitudeOfLastBurst + int64_t{speechReference()}) / 2;
  }
  // Without a speech level there is nothing to aim at.
  if (level == 0) return;

  // Digital silence has no range; it counts as 1.
  const int64_t range = std::max(span(cycles.trackers[0]), 1);
  const int64_t target = std::min(int64_t{c.iAgcTarget} * kQ7One / level,
                                  int64_t{c.iAgcTarget} * kQ7One / range);
  const int64_t gain = iAgcGain;
  if (target > gain) {
    iAgcGain = static_cast<int32_t>(std::min({gain + 50, target, int64_t{c.iAgcMaxGain}}));
  } else if (target < gain) {
    iAgcGain = static_cast<int32_t>(std::max({gain - 500, target, int64_t{c.iAgcMinGain}}));
  }
}
