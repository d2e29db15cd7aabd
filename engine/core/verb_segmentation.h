// Voiced-segment judging: groups the cycles of the cycle ring into voiced segments, judges each as
// the registered speaker's voice or another voice, and keeps the judged segments for the output.
#pragma once

#include <cstdint>

#include "comparison_element.h"
#include "verb_segment.h"
#include "verb_segmentation_state.h"

struct ChannelContext;
struct SpeakerProfileState;
class VerbSegmentation;

// Cached comparison result of one match-cache entry in one direction.
struct MatchResult {
  uint8_t bValid = 0;
  uint8_t bPossible = 0;
  int32_t iSmallest = 0;
  int32_t iLargest = 0;
  uint8_t abUsableSpans[4] = {};
  int32_t aiLengthMarkers[129] = {};
};

// Test seam: when set, its functions stand in for the cycle matching and the segment verdict.
struct SegmentationSeam {
  bool (*matchCycle)(VerbSegmentation& segmentation, int32_t cycle, int32_t minCycles,
                     VerbSegment& segment) = nullptr;
  bool (*verdict)(VerbSegmentation& segmentation, bool bFinal, bool& giveUp) = nullptr;
};

class VerbSegmentation : public VerbSegmentationState {
 public:
  static constexpr int32_t kMaxSegments = 62;
  static constexpr int32_t kCacheEntries = 3;
  static constexpr int32_t kQuietPeakToPeak = 500;  // below this over the cycles looked at: quiet

  VerbSegmentation();

  // Allocates the level arrays of the comparison elements, then resets; true on failure.
  bool init();
  void release();
  void reset();

  // Per-frame step: adds the frame's cycles to the cycle ring, fixes the frame's cycles and its
  // output window, then judges the cycles. produced is 1 when the frame's cycles were fixed.
  // 4 when the ring ran out of samples or no frame cycle could be fixed, else 0.
  int8_t HandleNextFrame(uint8_t& produced);
  // The per-cycle judging of the frame's cycles and the post-pass: the per-cycle step over every
  // cycle with enough look-ahead, the final judgement of a segment still open when the ring ran
  // dry (ranDry: it ran out of samples before the frame's target), then the post-pass.
  void segmentCycles(bool ranDry);
  // One per-cycle step; 4 after a segment was accepted and the cursor jumped past it, else 0.
  int8_t examineNextCycle();
  // The amplitude rules before the waveform match of the examined segment.
  bool addCycleToSegment(int32_t cycle, int32_t amplitude, int32_t minCycles);

  // The element of one direction (first: the earlier side), prepared down to level 6.
  ComparisonElement& prepareComparisonElement(bool first, int32_t cycle);
  // A match without a waveform comparison; true when one was added.
  bool addArtificialMatch(int32_t cycle);
  // Removes the oldest judged segment (handing it to registration when registering).
  void popOldestSegment();

  // The FftHistogram list of the speaker profile. Loads return 0, or 2 when the list cannot be
  // allocated or its count is unusable.
  void clearProfile();
  void releaseProfile();
  int32_t loadProfile(const uint8_t* profile);
  int32_t loadGlobalProfile(const uint8_t* profile);
  void storeProfile(uint8_t* profile) const;

  // Cycle matching, segment verdict and post-pass.
  bool tryMatchCycle(int32_t cycle, int32_t minCycles, VerbSegment& segment);
  void addMatch(int32_t from, int32_t to, bool artificial, int32_t cycle);
  bool stopExamineVerbSegment(bool bFinal, bool& giveUp);
  void postPass();

  // Ring order of cycle slots: a comes after b.
  bool isLater(int32_t a, int32_t b) const;
  int32_t laterCycle(int32_t a, int32_t b) const { return isLater(a, b) ? a : b; }

  ChannelContext* pContext = nullptr;
  VerbSegment psSegments[kMaxSegments];
  VerbSegment examinedSegment;
  int32_t amplitudeThresholdPercent = 17;
  int32_t artificialLimitPercent = 20;
  uint8_t bFftHistogramCheck = 0;
  uint8_t bOutputReady = 0;
  uint8_t bComparisonBuilt = 0;

  // Cycle-matching work area.
  LengthWindow newWindows[kMaxWindows];
  uint8_t abUsableSpans[4] = {};
  int32_t aiLengthMarkers[129] = {};
  ComparisonElement* pEarlierElement = nullptr;
  ComparisonElement* pLaterElement = nullptr;
  int32_t aiCacheCycle[kCacheEntries] = {};
  ComparisonElement earlierElements[kCacheEntries];  // First = 1
  ComparisonElement laterElements[kCacheEntries];    // First = 0
  MatchResult goingUpResults[kCacheEntries];
  MatchResult goingDownResults[kCacheEntries];
  int32_t iCacheUsed = 0;
  int32_t iCacheNext = 0;

  SegmentationSeam* pSeam = nullptr;

 private:
  bool matchCycle(int32_t cycle, int32_t minCycles, VerbSegment& segment);
  bool judgeSegment(bool bFinal, bool& giveUp);
  void openSegment(int32_t cycle, int32_t minCycles);
  void goBack();
  void buildSpanRecord(ComparisonElement& element, int32_t span, int32_t cycle, bool first);
  void buildSpanLevels(ComparisonElement& element, int32_t span, int32_t cycle, bool first);
};
