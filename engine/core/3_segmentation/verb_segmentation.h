// Voiced-segment judging: groups the cycles of the cycle ring into voiced segments, judges each as
// the registered speaker's voice or another voice, and keeps the judged segments for the output.
#pragma once

#include <cstdint>

#include "engine/core/4_matching/comparison_element.h"
#include "engine/core/4_matching/comparison_scratch.h"
#include "engine/core/4_matching/span_level_cache.h"
#include "segment_list.h"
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
  static constexpr int32_t kMaxSegments = SegmentList::kSlots;
  static constexpr int32_t kCacheEntries = 3;
  static constexpr int32_t kQuietPeakToPeak = 500;  // below this over the cycles looked at: quiet

  VerbSegmentation();

  // Allocates the level arrays of the comparison elements, then resets; true on failure.
  bool init();
  void release();
  void reset();
  // Match-cache entry i holds nothing usable: its elements are rebuilt and both directions
  // compared afresh when it is next asked for.
  void clearCacheEntry(int32_t i);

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
  static int32_t loadGlobalProfile(const uint8_t* profile);
  void storeProfile(uint8_t* profile) const;

  // Cycle matching, segment verdict and post-pass.
  bool tryMatchCycle(int32_t cycle, int32_t minCycles, VerbSegment& segment);
  void addMatch(int32_t from, int32_t to, bool artificial, int32_t cycle);

  // Length windows: the marked lengths lo..hi as windows (dropping period doublings and keeping
  // the speaker's pitch range for a first match); the new windows that meet the segment's; the
  // new windows merged into the segment's.
  bool buildWindows(int32_t lo, int32_t hi, const uint8_t usableSpans[4], LengthWindow* windows,
                    int32_t& count, bool removeDoublings);
  void keepOverlappingWindows(const VerbSegment& segment, LengthWindow* windows, int32_t& count);
  void mergeWindows(VerbSegment& segment, const LengthWindow* windows, int32_t count);

  // Waveform comparison of the selected elements around cycle: marks every length that repeats
  // and sets the usable-span flags; true when a usable length was found, with the smallest usable
  // (lo) and the largest (hi) marked length.
  bool compareGoingUp(int32_t cycle, int32_t& lo, int32_t& hi);
  bool compareGoingDown(int32_t cycle, int32_t& lo, int32_t& hi);

  // The turning point of level A that straddles cut t (extreme n - 1 after the cut, extreme n
  // before it) as the most extreme sample on the compared side; p and w hold its tick and window
  // bound and are left alone when the cut lies on the far side of p.
  void virtualExtremeAfterCut(const ExtremeLevel& A, int32_t n, int32_t t, int32_t& p, int32_t& w);
  void virtualExtremeBeforeCut(const ExtremeLevel& A, int32_t n, int32_t t, int32_t& p,
                               int32_t& w);
  // The turning point across the boundary T of the earlier and later spans must have a partner
  // of its direction at the compared place. X holds its ticks (computed on the first call);
  // false rejects the length; m rises when the extreme counts as a matched one.
  bool checkBoundaryExtremeUp(const ComparisonElement& S, int32_t kS, const ComparisonElement& R,
                              int32_t kR, int32_t iS, int32_t iR, int32_t d, int32_t T,
                              int32_t tol, int32_t X[4], int32_t& m);
  bool checkBoundaryExtremeDown(const ComparisonElement& R, int32_t kR, const ComparisonElement& S,
                                int32_t kS, int32_t iR, int32_t iS, int32_t d, int32_t T,
                                int32_t tol, int32_t X[4], int32_t& m);
  bool checkBoundaryWindowsUp(const CycleRecord& span, int32_t iS, int32_t iR, int32_t d,
                              int32_t T, int32_t tol, bool up, const int32_t X[4]);
  bool checkBoundaryWindowsDown(const CycleRecord& span, int32_t iR, int32_t iS, int32_t d,
                                int32_t T, int32_t tol, bool up, const int32_t X[4]);
  bool stopExamineVerbSegment(bool bFinal, bool& giveUp);
  void postPass();
  // Parts of the verdict: the tests of a segment not yet in the list (false: rejected), its
  // appending with the backward extension and the lead-in, and the update of its list entry with
  // the tracker's outcome, the burst and the kind (false: a continued other voice in a burst).
  bool passesVerdictTests(bool bFinal, bool& bSelf, bool& giveUp);
  void acceptNewSegment(bool bSelf);
  bool updateSegmentEntry(bool bFinal, bool bSelf, bool isNew);
  // Matches at index 1 and above that were added without a waveform comparison.
  int32_t artificialCount() const;
  // Called when a burst ends while the segment tracker is confirmed.
  void updateBurstHistogram();

  // Ring order of cycle slots: a comes after b.
  bool isLater(int32_t a, int32_t b) const;
  int32_t laterCycle(int32_t a, int32_t b) const { return isLater(a, b) ? a : b; }

  // The direction pre-check of the waveform comparison: true, with the length to jump to, when the
  // search side at d moves toward a turning point whose direction no reference level shares.
  // Call prepareDirectionChecks once the elements are selected (the compare functions do); until
  // the next call, d must only grow going up and only shrink going down. Going up, quietThrough
  // (when given) receives the last d through which the answer stays no jump for the same kS and kR.
  bool directionJumpUp(int32_t kS, int32_t kR, int32_t d, int32_t T, int32_t& length,
                       int32_t* quietThrough = nullptr);
  bool directionJumpDown(int32_t kS, int32_t kR, int32_t d, int32_t T, int32_t& length);
  void prepareDirectionChecks();
  // The turning points the reference levels of pair j move toward first (going up) or end on.
  uint8_t referenceDirections(bool goingDown, int32_t kR, int32_t j) {
    const uint8_t directions = comparisonScratch.referenceDirections[kR][j];
    if (directions != ComparisonScratch::kDirectionsUnknown) return directions;
    return gatherReferenceDirections(goingDown, kR, j);
  }
  uint8_t gatherReferenceDirections(bool goingDown, int32_t kR, int32_t j);

  ChannelContext* pContext = nullptr;
  SegmentList psSegments;
  VerbSegment examinedSegment;
  int32_t amplitudeThresholdPercent = 17;
  int32_t artificialLimitPercent = 20;
  uint8_t bFftHistogramCheck = 0;
  uint8_t bOutputReady = 0;
  uint8_t bComparisonBuilt = 0;

  // Cycle-matching work area.
  LengthWindow newWindows[kMaxWindows];
  uint8_t abUsableSpans[4] = {};
  ComparisonScratch comparisonScratch;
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
  LengthWindow mergedWindows[kMaxWindows - 1];  // the merge's list before it replaces the segment's
  SpanLevelCache spanLevelCache;

  SegmentationSeam* pSeam = nullptr;

 private:
  bool matchCycle(int32_t cycle, int32_t minCycles, VerbSegment& segment);
  bool judgeSegment(bool bFinal, bool& giveUp);
  void openSegment(int32_t cycle, int32_t minCycles);
  void goBack();
  void buildSpanRecord(ComparisonElement& element, int32_t span, int32_t cycle, bool first);
  void buildSpanLevels(ComparisonElement& element, int32_t span, int32_t cycle, bool first);
  void buildSpanLevelsAfresh(CycleRecord& record, int32_t span, int32_t cycle, bool first);
  int32_t cacheEntryFor(int32_t cycle);
  bool compareCycle(int32_t cycle, bool goingDown, MatchResult& result);
  bool markLengths(bool goingDown, int32_t T, int32_t& lo, int32_t& hi);
  bool pairMatchesUp(int32_t j, int32_t length, int32_t T);
  bool pairMatchesDown(int32_t j, int32_t length, int32_t T);
  void settleBoundaryTicks(int32_t X[4], bool up, int32_t th);
};
