#include "cycle_ring.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/number_formats.h"
#include "engine/separation/5_registration/speaker_registration.h"
#include "sample_ring.h"
#include "tone_detector.h"

namespace {

// Levels 6..9 are found at 60, 70, 80 and 90 % of the cycle's peak-to-peak.
constexpr int32_t kLevelPercent[kLevelsPerSlot] = {5, 10, 20, 30, 40, 50, 60, 70, 80, 90};

struct TrackerWindow {
  int32_t from;  // cycles back from the newest
  int32_t to;
  bool means;    // mean of the minima and maxima, else their extremes
};

constexpr TrackerWindow kTrackerWindows[CycleRing::kTrackers] = {
    {0, 125, false}, {0, 25, false}, {12, 18, true}, {0, 6, true},
    {12, 125, true}, {0, 6, false},  {0, 62, true},  {62, 125, true},
};

constexpr int32_t kDigitRestartTicks = 16000;  // 2 s without a detection starts a new string
constexpr int32_t kMissesToEndDigit = 11;

int32_t wrapHistory(int32_t slot) {
  // The slots asked for lie less than one history away from it: no division for those.
  if (slot >= 0 && slot < CycleRing::kHistory) return slot;
  if (slot < 0 && slot >= -CycleRing::kHistory) return slot + CycleRing::kHistory;
  return ((slot % CycleRing::kHistory) + CycleRing::kHistory) % CycleRing::kHistory;
}

// The slot before a history slot.
int32_t previousSlot(int32_t slot) { return slot == 0 ? CycleRing::kHistory - 1 : slot - 1; }

int16_t toI16(int32_t v) { return static_cast<int16_t>(std::clamp(v, kI16Min, kI16Max)); }

}  // namespace

bool CycleRing::init() {
  for (auto& slot : extremumSlots) {
    for (int32_t level = kFirstSlotLevel; level < kLevelsPerSlot; ++level) {
      if (ExtremeFinder::allocLevel(slot[level], kSlotCapacity)) return true;
    }
  }
  for (CycleRecord& record : records) {
    record.bDtmf = 0;
    record.bAnswerTone = 0;
  }
  reset();
  return false;
}

void CycleRing::reset() {
  static_cast<CycleRingState&>(*this) = CycleRingState{};
  static_cast<FirstPassState&>(*this) = FirstPassState{};
}

void CycleRing::release() {
  for (auto& slot : extremumSlots) {
    for (ExtremeLevel& level : slot) ExtremeFinder::freeLevel(level);
  }
}

bool CycleRing::addCycle(bool& added) {
  added = false;
  ChannelContext& c = *pContext;
  const int32_t first = iLastTime + 1;
  const int32_t last = iLastTime + kCycleTicks;
  if (c.pSampleRing->isAvailable(last)) {
    CycleRecord& record = records[iHead];
    // A cycle processed again after a substitution test is not fed to the tone detectors again:
    // it keeps the marks they gave it the first time.
    const bool again = iFirstPassMark >= last && record.StartIndex == first;
    const uint8_t dtmf = again ? record.bDtmf : 0;
    const uint8_t answerTone = again ? record.bAnswerTone : 0;
    measure(first, record);
    if (dtmf || answerTone) {
      record.bDtmf = dtmf;
      record.bAnswerTone = answerTone;
      iLastMarkedTime = std::max(iLastMarkedTime, record.StartIndex);
    }
    if (!c.bAecContext) {
      iMaxAmp = std::max(iMaxAmp, record.Amp);
      if (!c.bNoSegmentation) {
        buildTurningPoints(record);
        if (c.bDtmf && iLastDtmfFeedTime < record.EndIndex && record.EndIndex > 200) {
          collectDigit(record);
        }
        updateNoiseFloor(record);
      }
    }
    if (c.bAnswerTone && iLastToneFeedTime < record.EndIndex && record.EndIndex > 50) {
      ToneDetector& detector = *c.pToneDetector;
      detector.scanAnswerTone(record);
      iLastToneFeedTime = record.EndIndex;
      if (detector.bAnswerTone) {
        record.bAnswerTone = 1;
        iLastMarkedTime = std::max(iLastMarkedTime, record.StartIndex);
      }
    }

    if (iHead == kCycles - 1) {
      iHead = 0;
      bWrapped = 1;
      ++iWraps;
    } else {
      ++iHead;
    }
    iGuard = iHead + 7;
    added = true;
    iLastTime = last;
    // Only a cycle that was measured counts as processed: one asked for before its ticks were
    // there still gets its first values when it arrives.
    iFirstPassMark = std::max(iFirstPassMark, last);
    updateWindowTrackers(record.sMin, record.sMax);
    updateCoarseLevels(record.sMin, record.sMax);
    updateDcAverage(record.sMin, record.sMax);
    if (c.iMixedGain < kQ7One) c.iLastAttenuatedTime = std::max(c.iLastAttenuatedTime, iLastTime);
  }
  if (c.bRegistering && c.pSpeakerRegistration) c.pSpeakerRegistration->onNewCycle();
  return false;
}

// Extremes and peak-to-peak of the 32 ticks from first; a flat cycle gets one tick moved by 1
// so that every cycle has a peak-to-peak of at least 1.
void CycleRing::measure(int32_t first, CycleRecord& record) {
  SampleRing& ring = *pContext->pSampleRing;
  const int32_t index = ring.ringIndex(first);
  const bool contiguous = index + kCycleTicks - 1 < SampleRing::kTicks;
  auto sample = [&](int32_t k) -> int32_t {
    return contiguous ? ring.asTicks[index + k] : ring.getSample(first + k);
  };
  int32_t max = sample(0), min = max, maxPos = first, minPos = first;
#if defined(__SSE2__)
  if (contiguous) {
    // The scalar walk keeps the first tick of the largest and of the smallest value: the extreme
    // values over the four registers, then the first lane holding each.
    static_assert(kCycleTicks == 32);
    const int16_t* p = ring.asTicks + index;
    __m128i v[4];
    for (int32_t i = 0; i < 4; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * i));
    __m128i hi = _mm_max_epi16(_mm_max_epi16(v[0], v[1]), _mm_max_epi16(v[2], v[3]));
    __m128i lo = _mm_min_epi16(_mm_min_epi16(v[0], v[1]), _mm_min_epi16(v[2], v[3]));
    hi = _mm_max_epi16(hi, _mm_srli_si128(hi, 8));
    lo = _mm_min_epi16(lo, _mm_srli_si128(lo, 8));
    hi = _mm_max_epi16(hi, _mm_srli_si128(hi, 4));
    lo = _mm_min_epi16(lo, _mm_srli_si128(lo, 4));
    hi = _mm_max_epi16(hi, _mm_srli_si128(hi, 2));
    lo = _mm_min_epi16(lo, _mm_srli_si128(lo, 2));
    hi = _mm_shufflelo_epi16(hi, 0);
    lo = _mm_shufflelo_epi16(lo, 0);
    hi = _mm_unpacklo_epi64(hi, hi);
    lo = _mm_unpacklo_epi64(lo, lo);
    // Bit 2k of a mask stands for tick k of its register.
    const auto firstEqual = [&](__m128i value) {
      for (int32_t i = 0; i < 4; ++i) {
        const int bits = _mm_movemask_epi8(_mm_cmpeq_epi16(v[i], value));
        if (bits != 0) return 8 * i + __builtin_ctz(static_cast<unsigned>(bits)) / 2;
      }
      return 0;
    };
    max = static_cast<int16_t>(_mm_cvtsi128_si32(hi));
    min = static_cast<int16_t>(_mm_cvtsi128_si32(lo));
    maxPos = first + firstEqual(hi);
    minPos = first + firstEqual(lo);
  } else
#endif
  {
    for (int32_t k = 0; k < kCycleTicks; ++k) {
      const int32_t v = sample(k);
      if (v > max) {
        max = v;
        maxPos = first + k;
      } else if (v < min) {
        min = v;
        minPos = first + k;
      }
    }
  }
  if (max == min) {
    if (max < kSampleLimit) {
      ++max;
      ring.asTicks[index] = static_cast<int16_t>(max);
      maxPos = first;
      minPos = first + 1;
    } else {
      --min;
      ring.asTicks[index] = static_cast<int16_t>(min);
      minPos = first;
      maxPos = first + 1;
    }
  }

  record.StartIndex = first;
  record.EndIndex = first + kCycleTicks - 1;
  record.Amp = max - min;
  record.usAmpStep = static_cast<uint16_t>(std::max(record.Amp / 49, 1));
  record.sMax = static_cast<int16_t>(max);
  record.sMin = static_cast<int16_t>(min);
  record.iMaxPos = maxPos;
  record.iMinPos = minPos;
  std::memset(record.abMarks, 0, sizeof record.abMarks);
  record.bDtmf = 0;
  record.bAnswerTone = 0;
  record.pExtremes = nullptr;
  record.MeanVal = 0;
  record.MeanCross = 0;
  // A cycle processed again after a substitution test keeps its first values.
  if (iFirstPassMark < first) {
    record.sFirstMax = record.sMax;
    record.sFirstMin = record.sMin;
  }
}

void CycleRing::buildTurningPoints(CycleRecord& record) {
  iSlotIndex = (iSlotIndex + 1) % kSlots;
  ExtremeLevel* slot = extremumSlots[iSlotIndex];
  auSlotBuild[iSlotIndex] = ++uBuilds;
  record.pExtremes = slot;
  for (int32_t level = kFirstSlotLevel; level < kLevelsPerSlot; ++level) {
    slot[level].threshold = std::max(record.Amp * kLevelPercent[level] / 100, 1);
  }
  SampleRing& ring = *pContext->pSampleRing;
  ExtremeFinder& finder = *pContext->pExtremeFinder;
  const int32_t first = record.StartIndex;
  const int32_t index = ring.ringIndex(first);
  if (index + kCycleTicks - 1 < SampleRing::kTicks) {
    finder.buildLevels(ring.asTicks, first - index, first, record.EndIndex, kFirstSlotLevel, -1,
                       kLevelsPerSlot, slot, record.Amp);
  } else {
    finder.buildLevels(nullptr, 0, first, record.EndIndex, kFirstSlotLevel, -1, kLevelsPerSlot,
                       slot, record.Amp);
  }
  const ExtremeLevel& level6 = slot[kFirstSlotLevel];
  record.MeanVal = static_cast<int16_t>(ExtremeFinder::meanValue(level6));
  // Crossings are counted against the mean as stored.
  record.MeanCross = static_cast<uint16_t>(
      ExtremeFinder::countCrossings(record.MeanVal, level6));
}

void CycleRing::collectDigit(CycleRecord& record) {
  ToneDetector& detector = *pContext->pToneDetector;
  detector.feedDtmf(record);
  iLastDtmfFeedTime = record.EndIndex;
  if (!detector.bDigitDetected) {
    if (iMissCount < kMissesToEndDigit) ++iMissCount;
    // The digit ended when the detections stopped.
    if (iDigitTime > iDigitEndTime && iMissCount >= kMissesToEndDigit) {
      iDigitEndTime = record.StartIndex - (iMissCount - 1) * kCycleTicks;
    }
    return;
  }

  const char digit = detector.cDigit;
  if (record.StartIndex - iLastDetectionTime > kDigitRestartTicks) {
    szDtmfDigits[0] = digit;
    szDtmfDigits[1] = '\0';
    iDigitTime = record.StartIndex;
  } else if (iDigitTime < iDigitEndTime) {
    const size_t length = std::strlen(szDtmfDigits);
    if (length < kDigits - 1 && (length == 0 || szDtmfDigits[length - 1] != digit)) {
      szDtmfDigits[length] = digit;
      szDtmfDigits[length + 1] = '\0';
    }
    iDigitTime = record.StartIndex;
  }
  iMissCount = 0;
  record.bDtmf = 1;
  iLastMarkedTime = std::max(iLastMarkedTime, record.StartIndex);
  iLastDetectionTime = record.StartIndex;
}

void CycleRing::updateNoiseFloor(const CycleRecord& record) {
  sBlockMin = std::min(sBlockMin, record.sMin);
  sBlockMax = std::max(sBlockMax, record.sMax);
  if (++sBlockCount < 8) return;
  iNoiseIndex = (iNoiseIndex + 1) % kBlocks;
  const bool replacesFloor = aiBlockAmp[iNoiseIndex] == iNoiseFloor;
  aiBlockAmp[iNoiseIndex] = sBlockMax - sBlockMin;
  if (replacesFloor) iNoiseFloor = *std::min_element(std::begin(aiBlockAmp), std::end(aiBlockAmp));
  sBlockCount = 0;
  sBlockMin = kSampleLimit;
  sBlockMax = -kSampleLimit;
}

int32_t CycleRing::distance(int32_t a, int32_t b) const {
  auto order = [this](int32_t c) { return ((c - iHead) % kCycles + kCycles) % kCycles; };
  if (order(b) < order(a)) return 0;
  return b >= a ? b - a + 1 : b + kCycles - a + 1;
}

int32_t CycleRing::absoluteTime(int32_t c) const {
  const int32_t pass = c < iHead ? iWraps - 1 : iWraps - 2;
  return c * kCycleTicks + pass * kRingTicks + kCycleTicks - 1;
}

int32_t CycleRing::oldestUsableCycle(int32_t c, int32_t back) const {
  if (!bWrapped) return std::max({c - back, iHead - (kCycles - kGuardCycles), 0});
  const int32_t oldest = (iHead + kGuardCycles) % kCycles;
  if (c < oldest) return c - back >= 0 ? c - back : std::max(c - back + kCycles, oldest);
  return std::max(c - back, oldest);
}

template <typename Field>
void CycleRing::spanExtremes(int32_t c, int32_t n, Field maxOf, Field minOf, int32_t& min,
                             int32_t& max) const {
  min = max = 0;
  if (n <= 0 || !isInWindow(c)) return;
  // Live cycles from c backwards, c included: the walk ends at the guard cycles after the head
  // (or, before the first wrap, at the oldest cycle written).
  const int32_t live = bWrapped ? (c - iHead - kGuardCycles + 2 * kCycles) % kCycles + 1
                                : c - std::max(0, iHead - kCycles + kGuardCycles) + 1;
  const int32_t count = std::min(n, live);
  min = records[c].*minOf;
  max = records[c].*maxOf;
  // In ring order the span is at most two runs of neighbouring records: c back to 0, then back
  // from the ring's end.
  const auto scan = [&](int32_t from, int32_t to) {
    int32_t k = from;
#if defined(__SSE2__)
    // Where a record's maximum and minimum are neighbouring 16-bit fields, maximum first, four
    // records' pairs lie side by side: the even lanes keep the largest maximum, the odd lanes
    // the smallest minimum (integers, so the order of comparison does not matter).
    const char* first = reinterpret_cast<const char*>(&(records[c].*maxOf));
    if (k - 3 >= to && reinterpret_cast<const char*>(&(records[c].*minOf)) == first + 2) {
      const auto pairOf = [&](int32_t r) {
        int32_t pair;
        std::memcpy(&pair, &(records[r].*maxOf), sizeof pair);
        return _mm_cvtsi32_si128(pair);
      };
      __m128i high = _mm_shuffle_epi32(pairOf(c), 0);
      __m128i low = high;
      for (; k - 3 >= to; k -= 4) {
        const __m128i four = _mm_unpacklo_epi64(_mm_unpacklo_epi32(pairOf(k), pairOf(k - 1)),
                                                _mm_unpacklo_epi32(pairOf(k - 2), pairOf(k - 3)));
        high = _mm_max_epi16(high, four);
        low = _mm_min_epi16(low, four);
      }
      int16_t highs[8], lows[8];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(highs), high);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lows), low);
      for (int32_t l = 0; l < 8; l += 2) {
        max = std::max<int32_t>(max, highs[l]);
        min = std::min<int32_t>(min, lows[l + 1]);
      }
    }
#endif
    for (; k >= to; --k) {
      min = std::min<int32_t>(min, records[k].*minOf);
      max = std::max<int32_t>(max, records[k].*maxOf);
    }
  };
  const int32_t firstRun = std::min(count, c + 1);
  scan(c - 1, c - firstRun + 1);
  if (count > firstRun) scan(kCycles - 1, kCycles - (count - firstRun));
}

void CycleRing::extremes(int32_t c, int32_t n, int32_t& min, int32_t& max) const {
  spanExtremes(c, n, &CycleRecord::sMax, &CycleRecord::sMin, min, max);
}

int32_t CycleRing::peakToPeak(int32_t c, int32_t n) const {
  int32_t min, max;
  extremes(c, n, min, max);
  return max - min;
}

void CycleRing::firstPassExtremes(int32_t c, int32_t n, int32_t& min, int32_t& max) const {
  spanExtremes(c, n, &CycleRecord::sFirstMax, &CycleRecord::sFirstMin, min, max);
}

int32_t CycleRing::firstPassPeakToPeak(int32_t c, int32_t n) const {
  int32_t min, max;
  firstPassExtremes(c, n, min, max);
  return max - min;
}

bool CycleRing::noMarkSince(int32_t n) const {
  const int32_t frameEnd = pContext->pVerbSegmentation->frameToCycle;
  if (frameEnd < 0 || frameEnd >= kCycles) return false;
  const int32_t since = records[frameEnd].StartIndex - (n - 1) * kCycleTicks;
  if (since < 0) return false;
  return since > iLastMarkedTime;
}

namespace {

// Tracker K's window after a new newest history slot. A template per tracker, so that each
// window's bounds and length are constants (the running means divide by a constant).
template <size_t K>
void updateTracker(CycleRing& ring, int32_t newest) {
  constexpr TrackerWindow window = kTrackerWindows[K];
  WindowTracker& tracker = ring.trackers[K];
  const int16_t* minHistory = ring.asMinHistory;
  const int16_t* maxHistory = ring.asMaxHistory;
  const int32_t j = wrapHistory(newest - window.from);

  if constexpr (window.means) {
    // A running mean: the entering cycle is added and the leaving one taken out.
    const int32_t leaving = wrapHistory(newest - (window.to + 1));
    constexpr int32_t n = window.to - window.from + 1;
    int32_t low = tracker.low + (minHistory[j] - minHistory[leaving]) / n;
    int32_t high = tracker.high + (maxHistory[j] - maxHistory[leaving]) / n;
    high = std::min(high, kI16Max);
    low = std::max(low, -kI16Max);
    if (high <= low) {
      if (high >= -32766) {
        low = high - 1;
      } else if (low >= kI16Max) {
        high = 1;
        low = 0;
      } else {
        high = low + 1;
      }
    }
    tracker.low = toI16(low);
    tracker.high = toI16(high);
  } else {
    if (minHistory[j] < tracker.low) {
      tracker.low = minHistory[j];
      tracker.lowIndex = j;
    }
    if (maxHistory[j] > tracker.high) {
      tracker.high = maxHistory[j];
      tracker.highIndex = j;
    }
    // An extreme that has left the window is found again over the window.
    constexpr int32_t span = window.to - window.from;
    if (wrapHistory(ring.iHistoryIndex - tracker.lowIndex) > window.to + 1) {
      tracker.low = minHistory[j];
      tracker.lowIndex = j;
      int32_t slot = j;
      for (int32_t back = 1; back <= span; ++back) {
        slot = previousSlot(slot);
        if (minHistory[slot] < tracker.low) {
          tracker.low = minHistory[slot];
          tracker.lowIndex = slot;
        }
      }
    }
    if (wrapHistory(ring.iHistoryIndex - tracker.highIndex) > window.to + 1) {
      tracker.high = maxHistory[j];
      tracker.highIndex = j;
      int32_t slot = j;
      for (int32_t back = 1; back <= span; ++back) {
        slot = previousSlot(slot);
        if (maxHistory[slot] > tracker.high) {
          tracker.high = maxHistory[slot];
          tracker.highIndex = slot;
        }
      }
    }
  }
}

template <size_t... K>
void updateTrackers(CycleRing& ring, int32_t newest, std::index_sequence<K...>) {
  (updateTracker<K>(ring, newest), ...);
}

}  // namespace

void CycleRing::updateWindowTrackers(int32_t min, int32_t max) {
  asMinHistory[iHistoryIndex] = static_cast<int16_t>(min);
  asMaxHistory[iHistoryIndex] = static_cast<int16_t>(max);
  iHistoryIndex = (iHistoryIndex + 1) % kHistory;
  updateTrackers(*this, wrapHistory(iHistoryIndex - 1), std::make_index_sequence<kTrackers>());
}

void CycleRing::updateCoarseLevels(int32_t min, int32_t max) {
  if (++iCoarseCounter < 125) {
    for (CoarseLevel& level : coarse) {
      level.min = static_cast<int16_t>(std::min<int32_t>(level.min, min));
      level.max = static_cast<int16_t>(std::max<int32_t>(level.max, max));
    }
    return;
  }
  // Every 125 cycles (0.5 s) the coarse levels restart from the saved tracker-0 extremes.
  iCoarseCounter = 0;
  for (int32_t i = kCoarseLevels - 1; i >= 1; --i) {
    asCoarseMinHistory[i] = asCoarseMinHistory[i - 1];
    asCoarseMaxHistory[i] = asCoarseMaxHistory[i - 1];
  }
  asCoarseMinHistory[0] = trackers[0].low;
  asCoarseMaxHistory[0] = trackers[0].high;
  coarse[0] = CoarseLevel{asCoarseMinHistory[0], asCoarseMaxHistory[0]};
  for (int32_t i = 1; i < kCoarseLevels; ++i) {
    coarse[i].min = std::min(coarse[i - 1].min, asCoarseMinHistory[i]);
    coarse[i].max = std::max(coarse[i - 1].max, asCoarseMaxHistory[i]);
  }
}

void CycleRing::updateDcAverage(int32_t min, int32_t max) {
  if (!pContext->bDcAverage) return;
  // The ring's own offset is added back, so the average measures the raw input's DC.
  const int16_t midpoint =
      static_cast<int16_t>(((max + min) >> 1) + pContext->pSampleRing->iDcOffset);
  iDcSum -= asDcHistory[iDcIndex];
  asDcHistory[iDcIndex] = midpoint;
  iDcSum += midpoint;
  sDcAverage = static_cast<int16_t>(iDcSum / kDcHistory);
  iDcIndex = (iDcIndex + 1) % kDcHistory;
}
