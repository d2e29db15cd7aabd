/*
 * Decides whether the registered speaker is confirmed within the current burst. confirmSegment
 * checks a self segment through one pitch window's range, its revoke and artificial percentages, a
 * spectral periodicity test and, outside registration, a schema match. acceptSegment counts a good
 * segment, confirms the tracker and clears the misses, while a failed new self segment adds a
 * miss. Other-voice segments keep the burst going until the misses reach a limit, which returns
 * the tracker to idle. getHoldLevel derives the output gain from the end of the last accepted
 * segment.
 */
#include "segment_tracker.h"

#include <algorithm>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/4_matching/pitch_range.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/core/7_substitution/sbt_tester.h"
#include "engine/core/number_formats.h"
#include "engine/separation/6_profile/schema_matching.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "verb_segment.h"
#include "verb_segmentation.h"

namespace {

// 18,000 ticks stretched by 1.001, truncated.
constexpr int32_t kNoGoodYet = -18017;

// The window overlaps centre ± reach.
// Rounded percentage of x in n.
int32_t percentOf(int32_t x, int32_t n) {
  // The product is formed in 64 bits and rounds half up: percentOf(1, 8) is (100 + 4) / 8 = 13. n
  // must not be zero.
  return static_cast<int32_t>((static_cast<int64_t>(x) * 100 + n / 2) / n);
}

int32_t trackerSpan(const WindowTracker& tracker) { return tracker.high - tracker.low; }

// Counts the spectrum's peaks: a candidate counts once the spectrum fell below half of it and it
// stands out from the valley, the previous peak and the maximum.
int32_t countPeaks(const float* m, int32_t n, float& largest) {
  // Reads m[0] to m[n], which is n + 1 values. A candidate climbs to each local top. Once the
  // spectrum falls, that top counts if half of it lies above both the valley and the current
  // value, and it exceeds 20% of the previous peak and 5% of the running maximum. For 0, 10, 4,
  // half of 10 is 5, which is above 0 and 4, so there is one peak.
  float max = m[0];
  float valley = m[0];
  float candidate = m[0];
  float lastPeak = 0.0f;
  int32_t peaks = 0;
  for (int32_t i = 1; i <= n; ++i) {
    if (m[i] > max) max = m[i];
    if (m[i] > candidate) {
      candidate = m[i];
      continue;
    }
    const double half = static_cast<double>(candidate) * 0.5;
    if (half > valley && half > m[i] && static_cast<double>(lastPeak) * 0.2 < candidate &&
        static_cast<double>(max) * 0.05 < candidate) {
      ++peaks;
      lastPeak = candidate;
      // After a peak or a new low, the search starts again from the current value.
      valley = candidate = m[i];
    } else if (m[i] < valley) {
      valley = candidate = m[i];
    }
  }
  largest = max;
  return peaks;
}

// Counts the changes of direction of the spectrum that exceed the threshold.
int32_t countTurns(const float* m, int32_t n, float threshold) {
  // Counts with hysteresis: the first rise or fall beyond the threshold is turn 1, then each
  // reversal by more than it adds one. For 0, 2, 0.5 with threshold 1, the rise to 2 gives turn 1
  // and the drop of 1.5 gives turn 2.
  enum Direction { kNone, kUp, kDown } direction = kNone;
  float hi = m[0];
  float lo = m[0];
  int32_t turns = 0;
  for (int32_t i = 1; i <= n; ++i) {
    if (direction == kNone) {
      if (m[i] > hi) {
        hi = m[i];
        if (hi - lo > threshold) direction = kUp;
      } else if (m[i] < lo) {
        lo = m[i];
        if (hi - lo > threshold) direction = kDown;
      }
      if (direction != kNone) turns = 1;
    } else if (direction == kUp) {
      if (m[i] > hi) {
        hi = m[i];
      } else if (hi - m[i] > threshold) {
        lo = m[i];
        direction = kDown;
        ++turns;
      }
    } else {
      if (m[i] < lo) {
        lo = m[i];
      } else if (m[i] - lo > threshold) {
        hi = m[i];
        direction = kUp;
        ++turns;
      }
    }
  }
  return turns;
}

}  // namespace

void SegmentTracker::startChecking() {
  iState = kChecking;
  iGoodCount = 0;
  iMissCount = 0;
  // The first accepted segment then starts after the last good index and is counted.
  iLastGoodIndex = kNoGoodYet;
}

bool SegmentTracker::onSelfSegmentStarted(int32_t& outKind, VerbSegment& segment,
                                          int32_t artificialCount) {
  // Only a new self segment can start checking or add a miss.
  if (iState == kIdle) startChecking();
  outKind = S_VERB;
  confirmSegment(segment, artificialCount);
  if (segment.Good) {
    acceptSegment(segment.fromIdx, segment.toIdx, segment.MaxAmp);
  } else {
    ++iMissCount;
  }
  return true;
}

bool SegmentTracker::onSelfSegmentContinued(int32_t& outKind, VerbSegment& segment,
                                            int32_t artificialCount) {
  outKind = S_VERB;
  // A segment that is Good keeps that verdict, and a continued segment's failures add no miss.
  if (!segment.Good) confirmSegment(segment, artificialCount);
  if (segment.Good) {
    acceptSegment(segment.fromIdx, segment.toIdx, segment.MaxAmp);
  } else {
    const SpeakerProfileState& profile = *pContext->pSpeakerProfileState;
    // A segment that is still not good and whose first window misses pitchRange(profile, 4) is
    // proposed as an other voice during the burst.
    if (!pitchRange(profile, 4).meets(segment.windows[0].from, segment.windows[0].to)) {
      outKind = O_VERB_DURING_BURST;
    }
  }
  return true;
}

bool SegmentTracker::onOtherSegmentStarted(int32_t& outKind, const VerbSegment&, int32_t) {
  return otherSegment(outKind);
}

bool SegmentTracker::onOtherSegmentContinued(int32_t& outKind, const VerbSegment&, int32_t) {
  return otherSegment(outKind);
}

bool SegmentTracker::otherSegment(int32_t& outKind) {
  if (iState == kIdle) {
    outKind = O_VERB;
    return false;
  }
  // Misses grow only on failed new self segments and clear on any accepted one. A confirmed
  // tracker tolerates 10 before going idle, a checking one 6.
  if ((iState == kConfirmed && iMissCount >= 10) || (iState != kConfirmed && iMissCount >= 6)) {
    clearState();
    outKind = O_VERB;
    return false;
  }
  outKind = O_VERB_DURING_BURST;
  return true;
}

void SegmentTracker::acceptSegment(int32_t fromIdx, int32_t toIdx, int32_t maxAmp) {
  // A segment counts as new only if it starts after the last accepted one ended, so a growing
  // segment accepted again each cycle counts once.
  if (fromIdx > iLastGoodIndex) ++iGoodCount;
  iLastGoodIndex = toIdx;
  VerbSegmentation& segmentation = *pContext->pVerbSegmentation;
  segmentation.iMaxAmplitudeOfGoodVerbsInBurst =
      std::max(segmentation.iMaxAmplitudeOfGoodVerbsInBurst, maxAmp);
  iMissCount = 0;
  // One good segment is enough to confirm.
  if (iGoodCount >= 1) iState = kConfirmed;
}

void SegmentTracker::confirmSegment(VerbSegment& segment, int32_t artificialCount) {
  const SpeakerProfileState& profile = *pContext->pSpeakerProfileState;
  const SbtTester* tester = pContext->pSbtTester;
  // The window test passes at most once per segment, since bWindowOk stays set.
  if (!segment.bWindowOk) {
    const bool strong = tester != nullptr && tester->strongSchemaMatch;
    // A strong schema match from the tester loosens the test to 3 matches and a 50% limit, instead
    // of 5 and 25%.
    const int32_t minMatches = strong ? 3 : 5;
    const int32_t limit = strong ? 50 : 25;
    const int32_t n = segment.matchCount;
    // The percentages divide by n: without enough matches no window can qualify.
    if (n >= minMatches && n > 0) {
      const PitchRange range = pitchRange(profile, 2);
      const int32_t windows = std::min(segment.windowCount, kMaxWindows);
      for (int32_t w = 0; w < windows; ++w) {
        const LengthWindow& window = segment.windows[w];
        // With 8 matches and 2 doubling revokes, percentOf gives (200 + 4) / 8 = 25, which fails
        // the 25% limit.
        if (!range.meets(window.from, window.to) ||
            percentOf(window.revokeDoubling, n) >= limit || percentOf(window.revokeSize, n) >= limit ||
            percentOf(artificialCount, n) >= limit) {
          continue;
        }
        const int32_t centre =
            static_cast<int32_t>((static_cast<int64_t>(window.from) + window.to) / 2);
        if (strong || checkPeriodicity(centre, segment)) segment.bWindowOk = 1;
        // Only the first window that passes the range and percentages is tried; if its periodicity
        // fails, later windows are not tried.
        break;
      }
    }
  }
  if (!segment.bWindowOk) return;

  // Outside registration and with schemas held, Good also needs a schema index: the running
  // tester's best, or a match of the segment's last cycle.
  if (!pContext->bRegistering && profile.holdsSchemas()) {
    int32_t index = -1;
    if (tester != nullptr && tester->testsRunning) {
      index = tester->bestSchemaIndex;
    } else {
      float score = 0.0f;
      pContext->pSchemaMatching->matchCycle(segment.toCycle, index, score,
                                            &pContext->pOutputStage->noiseEstimate);
    }
    if (index >= 0) {
      segment.Good = 1;
      segment.iSchemaIndex = index;
    }
  } else {
    // bWindowOk is set at this point, so the segment is good.
    segment.Good = segment.bWindowOk;
  }
}

bool SegmentTracker::checkPeriodicity(int32_t centre, const VerbSegment& segment) {
  const CycleRing& cycles = *pContext->pCycleRing;
  const int32_t p3 = trackerSpan(cycles.trackers[3]);
  const int32_t p4 = trackerSpan(cycles.trackers[4]);
  const float ratio = static_cast<float>(std::max(p3, p4)) /
                      static_cast<float>(std::max(std::min(p3, p4), 1));
  // ratio is the larger span over the smaller, so spans within 20% of each other reject: 100 and
  // 110 give 1.1. Two zero spans give 0 and go on.
  if (static_cast<double>(ratio) >= 0.8 && static_cast<double>(ratio) <= 1.2) return false;

  if (segment.matchCount < 1) return false;
  const CycleMatch& first = segment.matches[0];
  const CycleMatch& last = segment.matches[std::min(segment.matchCount, kMaxMatches) - 1];
  // The stretch ends kCycleTicks - 1 ticks before the last match's cycle time and covers three
  // periods, so centre 80 gives 240 ticks. It must not begin before the same point of the first
  // match's cycle.
  const int32_t end = cycles.absoluteTime(last.lastCycle) - (CycleRing::kCycleTicks - 1);
  const int32_t start = end - 3 * centre + 1;
  if (start < cycles.absoluteTime(first.firstCycle) - (CycleRing::kCycleTicks - 1)) return false;

  // Bins 0 to n are read, so 240 ticks give n = 119.
  const int32_t n = (end - start + 1) / 2 - 1;
  SpectralAnalyser& analyser = *pContext->pSpectralAnalyser;
  if (n < 0 || !analyser.fftFilter(n, start, end)) return false;
  const float* m = analyser.afMagnitude;

  float largest = 0.0f;
  const int32_t peaks = countPeaks(m, n, largest);
  // Passing needs 2 to 24 peaks and at most 20 turns of more than 10% of the largest magnitude.
  if (peaks >= 25 || peaks <= 1) return false;
  const float threshold = largest * 10.0f / 100.0f;
  return countTurns(m, n, threshold) <= 20;
}

int32_t SegmentTracker::getHoldLevel(int32_t now) const {
  const ChannelContext& c = *pContext;
  // A hold rate of 0 would divide by zero; it is read as one step a second. Rates above 8000
  // still step once a tick.
  const int32_t step = std::max(8000 / std::max<int32_t>(c.sHoldRate, 1), 1);
  // k counts whole hold steps since the last accepted segment. A rate of 100 gives a step of 80
  // ticks, so 400 ticks later k is 5, and a decay of 10 leaves kQ7One - 50.
  const int64_t k = (static_cast<int64_t>(now) - iLastGoodIndex) / step;
  // A time before the last accepted segment's end gives the minimum gain, floored at 0.
  if (k < 0) return std::max<int32_t>(c.sMinGain, 0);
  // 64-bit: a long hold times a large decay would overflow 32 bits.
  const int64_t v = std::max<int64_t>(kQ7One - static_cast<int64_t>(c.sHoldDecay) * k, 0);
  return static_cast<int32_t>(std::max<int64_t>(v, c.sMinGain));
}
