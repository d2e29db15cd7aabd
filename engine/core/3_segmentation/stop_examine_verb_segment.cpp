// The verdict on the examined segment: is it voiced at all, the registered speaker's voice or
// another one. A segment that passes is appended to the judged segments and then kept up to date
// while it grows.
#include <algorithm>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/4_matching/pitch_range.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "segment_measures.h"
#include "segment_tracker.h"
#include "verb_segmentation.h"

namespace {

// Window verdicts, from worst to best.
constexpr int32_t kNoWindow = -1;
constexpr int32_t kOtherRevoked = 0;  // an other voice's windows all carry revoke counts
constexpr int32_t kSelfRevoked = 1;   // a self segment's windows are all revoked too often
constexpr int32_t kCleanWindow = 2;

constexpr int32_t kRevokeLimitPercent = 25;
constexpr int32_t kOtherSpectrumTicks = 2047;

int32_t windowVerdict(const VerbSegment& s, bool bSelf) {
  int32_t v = kNoWindow;
  for (int32_t i = 0; i < s.windowCount; ++i) {
    const LengthWindow& w = s.windows[i];
    if (!bSelf && (w.revokeDoubling > 0 || w.revokeSize > 0)) {
      v = std::max(v, kOtherRevoked);
    } else if (bSelf && (percentOfMatches(s, w.revokeDoubling) > kRevokeLimitPercent ||
                         percentOfMatches(s, w.revokeSize) > kRevokeLimitPercent)) {
      v = std::max(v, kSelfRevoked);
    } else {
      return kCleanWindow;  // one clean window suffices
    }
  }
  return v;
}

// A segment whose amplitude never rose and never decayed, while its peaks drift, is no voice.
bool isStationary(const VerbSegment& s) {
  if (s.MaxAmp > s.matches[0].p2pEarlier * 116 / 100 || s.bGoingDown) return false;
  int32_t lowMax = s.matches[0].maxEarlier;
  int32_t highMax = lowMax;
  int32_t lowP2p = s.matches[0].p2pEarlier;
  for (int32_t i = 0; i < s.matchCount; ++i) {
    const CycleMatch& m = s.matches[i];
    lowMax = std::min({lowMax, int32_t{m.maxEarlier}, int32_t{m.maxLater}});
    highMax = std::max({highMax, int32_t{m.maxEarlier}, int32_t{m.maxLater}});
    lowP2p = std::min({lowP2p, m.p2pEarlier, m.p2pLater});
  }
  return lowP2p * 116 / 200 + lowMax < highMax;
}

}  // namespace

int32_t VerbSegmentation::artificialCount() const {
  int32_t count = 0;
  for (int32_t i = 1; i < examinedSegment.matchCount; ++i) {
    if (examinedSegment.matches[i].bArtificial) ++count;
  }
  return count;
}

bool VerbSegmentation::stopExamineVerbSegment(bool bFinal, bool& giveUp) {
  giveUp = false;
  if (examinedSegment.windowCount <= 0) return false;

  bool bSelf = false;
  bool isNew = false;
  if (bSegmentRegistered && segmentCount > 0) {
    // Accepted earlier: it stays accepted while it grows, and its entry's kind says whose it is.
    bSelf = psSegments[segmentCount - 1].kind == S_VERB;
  } else {
    bSegmentRegistered = 0;
    if (!passesVerdictTests(bFinal, bSelf, giveUp)) return false;
    acceptNewSegment(bSelf);
    isNew = true;
  }
  return updateSegmentEntry(bFinal, bSelf, isNew);
}

bool VerbSegmentation::passesVerdictTests(bool bFinal, bool& bSelf, bool& giveUp) {
  const VerbSegment& s = examinedSegment;
  const ChannelContext& c = *pContext;
  const SpeakerProfileState& profile = *c.pSpeakerProfileState;
  const CycleRing& ring = *c.pCycleRing;

  if (s.matchCount < (bFinal ? 4 : 5)) return false;
  const int32_t length = avgLength(s);
  bSelf = pitchRange(profile, 4).contains(length);
  const int32_t artificial = artificialCount();
  if (!bSelf && s.matchCount < 5) return false;
  if (!bSelf && artificial > 0) {
    giveUp = true;
    return false;
  }
  if (bSelf && percentOfMatches(s, artificial) > artificialLimitPercent) return false;
  if (isStationary(s)) return false;

  if (bSelf) {
    const int32_t burstRef =
        bInBurst && c.pSegmentTracker->isConfirmed() ? iMaxAmplitudeOfGoodVerbsInBurst : 0;
    const int64_t ref = std::max(iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence, burstRef);
    const int64_t noise = ring.trackers[0].high - ring.trackers[0].low;
    const int64_t limit = std::max(noise * 25 / 100, ref * amplitudeThresholdPercent / 100);
    if (s.MaxAmp < limit) return false;
  }

  if (bSelf && profile.histograms.bReady && bFftHistogramCheck && !c.bRegistering) {
    const int32_t to = ring.records[lastMatch(s).lastCycle].StartIndex;
    const int32_t from = to - 3 * length + 1;
    if (from < ring.records[s.matches[0].firstCycle].StartIndex) return false;
    c.pSpectralAnalyser->buildFftHistogram(examinedSegment.fftHistogram, from, to);
    if (!c.pSpectralAnalyser->matchFftHistogram(0, s.fftHistogram)) return false;
  }

  const int32_t verdict = windowVerdict(s, bSelf);
  if (verdict == kOtherRevoked) giveUp = true;
  if (verdict != kCleanWindow) return false;

  if (!bSelf) {
    const int32_t to = ring.records[lastMatch(s).lastCycle].EndIndex;
    const int32_t from =
        std::max(ring.records[s.matches[0].firstCycle].StartIndex, to - kOtherSpectrumTicks);
    if (c.pSpectralAnalyser->periodFromSpectrum(from, to) <= 0) return false;
  }
  return true;
}
