#include "extreme_finder.h"

#include <algorithm>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "block_copy.h"
#include "engine/core/1_entry/channel_context.h"
#include "sample_ring.h"
#include "tick_search.h"

namespace {

using tick_search::ArraySource;
using tick_search::RingSource;
using tick_search::searchDown;
using tick_search::searchUp;

// A level's values: the searches over them are a tick or two long, too short for windows.
struct LevelValues {
  static constexpr bool kWindows = false;
  const int16_t* values;
  int32_t at(int32_t k) const { return values[k]; }
};

// An unsigned array read as 16-bit signed (positions and values only: no searches).
struct UnsignedSource {
  static constexpr bool kWindows = false;
  const uint16_t* values;
  int32_t offset;
  int32_t at(int32_t t) const { return static_cast<int16_t>(values[t - offset]); }
};

// v lies between a and c (either way round, ends included): v - a and v - c are not both of
// one sign. One product instead of a branch on which is the smaller.
inline bool encloses(int32_t a, int32_t c, int32_t v) { return int64_t{v - a} * (v - c) <= 0; }

#if defined(__SSE2__)
using block_copy::copyEight;
#endif

template <typename Array>
void freeArray(Array*& array) {
  delete[] array;
  array = nullptr;
}

// The extreme being followed and the most extreme value the other way since it.
struct Candidate {
  int32_t value, pos;
  int32_t opposite, oppositePos;
};

// From the tick after stop, follows the extreme being sought (a maximum when kMax) until the
// signal turns back from it by T; returns that tick, or kNotSet when the span ends first. The
// candidate and its opposite are kept up to date.
template <bool kMax, typename Source>
[[gnu::always_inline]] inline int32_t followCandidate(const Source& s, int32_t stop, int32_t last,
                                                      int32_t T, Candidate& c) {
  for (int32_t u = stop + 1; u <= last; ++u) {
    const int32_t v = s.at(u);
    const int32_t ahead = kMax ? v - c.value : c.value - v;
    if (ahead > 0) {
      c = Candidate{v, u, v, u};
    } else if (-ahead >= T) {
      return u;
    } else if (kMax ? v < c.opposite : v > c.opposite) {
      c.opposite = v;
      c.oppositePos = u;
    }
  }
  return kNotSet;
}

// The last tick before candidatePos, down to prevPos, still T away from the candidate on the
// side the signal came from; kNotSet when there is none.
template <bool kMax, typename Source>
int32_t lastTickAway(const Source& s, int32_t candidate, int32_t candidatePos, int32_t prevPos,
                     int32_t T) {
  // candidate - x >= T is x <= candidate - T; x - candidate >= T is x >= candidate + T.
  const TickBand away = kMax ? TickBand::below(candidate, T) : TickBand::above(candidate, T);
  return searchDown(s, candidatePos - 1, prevPos, away);
}

// Extreme k of a scan (a maximum when kMax), tracked from the tick stop at which the signal
// turned back from extreme k - 1 by T; stop moves on to where it turns back from extreme k.
// False when the scan ends here: no room for extreme k, or the span ends before it is confirmed.
template <bool kMax, typename Source>
[[gnu::always_inline]] inline bool nextExtreme(const Source& s, int32_t first, int32_t last,
                                               int32_t T, int32_t tolerance, ExtremeLevel& out,
                                               bool full, int32_t k, int32_t& stop) {
  if (k >= out.iCapacity) {  // no room for more: the span ends here
    if (full) {
      out.ExtremeVals[1] = static_cast<int16_t>(s.at(stop));
      out.ExtremeIdx[1] = stop;
    }
    return false;
  }
  out.sCount = static_cast<int16_t>(k + 1);
  const int32_t prevVal = out.lval[k - 1];
  const int32_t prevPos = out.toidx[k - 1];
  if (full) {
    out.fthresh[k] = stop;
    out.lthresh[k] = out.efi[k] = out.eti[k] = kNotSet;
    if (k > 1) {
      out.efi[k] = searchUp(s, std::max(out.lthresh[k - 1] + 1, first), prevPos,
                            TickBand::closeTo(prevVal, tolerance));
    }
  }

  Candidate c{s.at(stop), stop, s.at(stop), stop};
  const int32_t reversal = followCandidate<kMax>(s, stop, last, T, c);
  out.toidx[k] = c.pos;
  out.lval[k] = static_cast<int16_t>(c.value);
  if (full) out.lthresh[k] = lastTickAway<kMax>(s, c.value, c.pos, prevPos, T);
  if (reversal == kNotSet) {  // the span ended on an unconfirmed candidate
    if (full) {
      out.ExtremeVals[1] = static_cast<int16_t>(c.opposite);
      out.ExtremeIdx[1] = c.oppositePos;
    }
    return false;
  }
  if (full) out.eti[k] = searchDown(s, reversal - 1, c.pos, TickBand::closeTo(c.value, tolerance));
  stop = reversal;
  return true;
}

// One level of turning points over the samples first..last. With full set the threshold and
// tolerance ticks and the trailing opposite extreme are recorded too; otherwise only positions,
// values, direction and the opposite turning point before the first extreme.
template <typename Source>
void scanLevel(const Source& source, int32_t first, int32_t last, int32_t threshold,
               int32_t tolerance, ExtremeLevel& out, bool full) {
  const Source s = source;  // a local copy: the stores into the level cannot change it
  out.sCount = 0;
  out.startingup = 0;
  out.ExtremeVals[0] = out.ExtremeVals[1] = 0;
  out.ExtremeIdx[0] = out.ExtremeIdx[1] = kNotSet;
  if (first > last || out.iCapacity < 1) return;
  const int32_t T = std::max(threshold, 1);

  // The first move of a whole threshold decides the first extreme.
  int32_t max = s.at(first), min = max, maxPos = first, minPos = first;
  int32_t highBeforeMin = max, highBeforeMinPos = first;
  int32_t lowBeforeMax = max, lowBeforeMaxPos = first;
  bool rose = false;
  int32_t t = first;
  for (;; ++t) {
    if (t > last) return;
    const int32_t v = s.at(t);
    if (v > max) {
      lowBeforeMax = min;
      lowBeforeMaxPos = minPos;
      max = v;
      maxPos = t;
      rose = true;
    } else if (v < min) {
      highBeforeMin = max;
      highBeforeMinPos = maxPos;
      min = v;
      minPos = t;
      rose = false;
    } else {
      continue;
    }
    if (max - min >= T) break;
  }
  if (rose) {
    out.toidx[0] = minPos;
    out.lval[0] = static_cast<int16_t>(min);
    out.startingup = 1;
    out.ExtremeVals[0] = static_cast<int16_t>(highBeforeMin);
    out.ExtremeIdx[0] = highBeforeMinPos;
  } else {
    out.toidx[0] = maxPos;
    out.lval[0] = static_cast<int16_t>(max);
    out.ExtremeVals[0] = static_cast<int16_t>(lowBeforeMax);
    out.ExtremeIdx[0] = lowBeforeMaxPos;
  }
  out.sCount = 1;
  if (full) out.fthresh[0] = out.lthresh[0] = out.efi[0] = out.eti[0] = kNotSet;

  // Then alternate, a maximum and a minimum per round: which one is sought follows from the
  // first move, so no branch has to pick it.
  int32_t stop = t;
  int32_t k = 1;
  if (!rose) {
    if (!nextExtreme<false>(s, first, last, T, tolerance, out, full, k, stop)) return;
    ++k;
  }
  for (;; k += 2) {
    if (!nextExtreme<true>(s, first, last, T, tolerance, out, full, k, stop)) return;
    if (!nextExtreme<false>(s, first, last, T, tolerance, out, full, k + 1, stop)) return;
  }
}

}  // namespace

bool ExtremeFinder::init() { return allocLevel(working, kWorkingCapacity); }

void ExtremeFinder::release() { freeLevel(working); }

bool ExtremeFinder::allocLevel(ExtremeLevel& level, int32_t n) {
  if (level.toidx != nullptr) return false;
  level.toidx = new (std::nothrow) int32_t[n]();
  level.fthresh = new (std::nothrow) int32_t[n]();
  level.lthresh = new (std::nothrow) int32_t[n]();
  level.efi = new (std::nothrow) int32_t[n]();
  level.eti = new (std::nothrow) int32_t[n]();
  level.lval = new (std::nothrow) int16_t[n]();
  level.up = new (std::nothrow) uint16_t[n]();
  level.flow = new (std::nothrow) uint16_t[n]();
  level.tlow = new (std::nothrow) uint16_t[n]();
  level.iCapacity = n;
  level.sCount = 0;
  if (!level.toidx || !level.fthresh || !level.lthresh || !level.efi || !level.eti ||
      !level.lval || !level.up || !level.flow || !level.tlow) {
    freeLevel(level);
    return true;
  }
  return false;
}

bool ExtremeFinder::freeLevel(ExtremeLevel& level) {
  freeArray(level.toidx);
  freeArray(level.fthresh);
  freeArray(level.lthresh);
  freeArray(level.efi);
  freeArray(level.eti);
  freeArray(level.lval);
  freeArray(level.up);
  freeArray(level.flow);
  freeArray(level.tlow);
  level.iCapacity = 0;
  level.sCount = 0;
  return false;
}

bool ExtremeFinder::refinesOnSamples() const {
  return pContext == nullptr || !pContext->bAecContext;
}

void ExtremeFinder::copyWorkingInto(ExtremeLevel& level) {
  const int32_t n = std::min<int32_t>(working.sCount, level.iCapacity);
  level.sCount = static_cast<int16_t>(n);
  level.startingup = working.startingup;
  for (int32_t i = 0; i < 2; ++i) {
    level.ExtremeVals[i] = working.ExtremeVals[i];
    level.ExtremeIdx[i] = working.ExtremeIdx[i];
  }
#if defined(__SSE2__)
  // Entries past n are never read, so where both levels have room for n rounded up to eight the
  // arrays go over in blocks of eight entries inline instead of nine library calls.
  const int32_t rounded = (n + 7) / 8 * 8;
  if (rounded <= std::min(working.iCapacity, level.iCapacity)) {
    const ExtremeLevel from = working;  // the arrays taken once: the stores cannot change them
    const ExtremeLevel to = level;
    const __m128i noLinks = _mm_set1_epi16(static_cast<int16_t>(kNoLink));
    for (int32_t i = 0; i < rounded; i += 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to.up + i), noLinks);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to.flow + i), noLinks);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to.tlow + i), noLinks);
      copyEight(from.toidx, to.toidx, i);
      copyEight(from.lval, to.lval, i);
      copyEight(from.fthresh, to.fthresh, i);
      copyEight(from.lthresh, to.lthresh, i);
      copyEight(from.efi, to.efi, i);
      copyEight(from.eti, to.eti, i);
    }
    return;
  }
#endif
  std::copy_n(working.toidx, n, level.toidx);
  std::copy_n(working.lval, n, level.lval);
  std::copy_n(working.fthresh, n, level.fthresh);
  std::copy_n(working.lthresh, n, level.lthresh);
  std::copy_n(working.efi, n, level.efi);
  std::copy_n(working.eti, n, level.eti);
  std::fill_n(level.up, n, kNoLink);
  std::fill_n(level.flow, n, kNoLink);
  std::fill_n(level.tlow, n, kNoLink);
}

// Level from the extremes of base: the finder runs over base's values, so its results are base
// indices; they are turned into ticks and, on main contexts, refined on the samples.
template <typename Source>
void ExtremeFinder::buildFromBase(const Source& source, ExtremeLevel& base, ExtremeLevel& level,
                                  bool fromGivenBase) {
  const Source s = source;  // a local copy: the stores into the levels cannot change it
  const ExtremeLevel& w = working;
  scanLevel(LevelValues{base.lval}, 0, base.sCount - 1, level.threshold, iTolerance, working, true);
  const int32_t n = std::min<int32_t>(w.sCount, level.iCapacity);
  level.sCount = static_cast<int16_t>(n);
  level.startingup = w.startingup;
  level.ExtremeVals[0] = level.ExtremeVals[1] = 0;
  level.ExtremeIdx[0] = level.ExtremeIdx[1] = kNotSet;
  if (n == 0) return;

  if (w.toidx[0] != 0) {
    level.ExtremeVals[0] = w.ExtremeVals[0];
    level.ExtremeIdx[0] = base.toidx[w.ExtremeIdx[0]];
  } else {
    level.ExtremeVals[0] = base.ExtremeVals[0];
    level.ExtremeIdx[0] = base.ExtremeIdx[0];
  }
  if (w.toidx[n - 1] == base.sCount - 1) {
    level.ExtremeVals[1] = base.ExtremeVals[1];
    level.ExtremeIdx[1] = base.ExtremeIdx[1];
  } else {
    level.ExtremeVals[1] = w.ExtremeVals[1];
    level.ExtremeIdx[1] = base.toidx[w.ExtremeIdx[1]];
  }

  int32_t prevB = -1;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t b = w.toidx[j];
    level.toidx[j] = base.toidx[b];
    level.lval[j] = base.lval[b];
    level.up[j] = kNoLink;
    level.flow[j] = static_cast<uint16_t>(prevB + 1);
    level.tlow[j] = static_cast<uint16_t>(b);
    if (b == prevB + 1) base.up[b] = static_cast<uint16_t>(j);
    level.fthresh[j] = level.lthresh[j] = level.efi[j] = level.eti[j] = kNotSet;
    prevB = b;
  }
  if (fromGivenBase) {  // no links down into a base given from outside
    std::fill_n(level.flow, n, kNoLink);
    std::fill_n(level.tlow, n, kNoLink);
  }
  if (!refinesOnSamples()) return;

  const int32_t T = level.threshold;
  const int32_t E = iTolerance;
  TickBand farFromPrevious = TickBand::farFrom(level.lval[0], T);
  for (int32_t j = 1; j < n; ++j) {
    const TickBand farFromThis = TickBand::farFrom(level.lval[j], T);  // the next one's previous
    const int32_t f = w.fthresh[j];
    const int32_t from = std::max(base.toidx[f - 1] + 1, base.fthresh[w.toidx[j - 1] + 1]);
    level.fthresh[j] = searchUp(s, from, base.toidx[f], farFromPrevious);
    const int32_t l = w.lthresh[j];
    if (l != kNotSet) {
      const int32_t down = std::min(base.toidx[l + 1] - 1, base.lthresh[w.toidx[j]]);
      level.lthresh[j] = searchDown(s, down, base.toidx[l], farFromThis);
    }
    farFromPrevious = farFromThis;
  }

  // Around each extreme j, with the one tolerance band of its value: the first return within
  // tolerance after it (efi of j + 1), between the base extremes whose values enclose it, and,
  // the mirror image, the last tick within tolerance before the move away from it (eti of j).
  for (int32_t j = 1; j + 1 < n; ++j) {
    const int32_t v = level.lval[j];
    const TickBand close = TickBand::closeTo(v, E);
    const int32_t a = w.lthresh[j];
    const int32_t z = w.efi[j + 1];
    if (a != kNotSet && z != kNotSet) {
      int32_t start = base.toidx[z - 1], end = base.toidx[z];
      for (int32_t m = a; m < z; ++m) {
        if (encloses(base.lval[m], base.lval[m + 1], v)) {
          start = base.toidx[m];
          end = base.toidx[m + 1];
          break;
        }
      }
      start = std::max(start, level.lthresh[j] + 1);
      end = std::min(end, base.efi[w.toidx[j] + 1]);
      level.efi[j + 1] = searchUp(s, start, end, close);
    }
    const int32_t F = w.fthresh[j + 1];
    const int32_t G = w.eti[j];
    if (G != kNotSet) {
      int32_t start = base.toidx[G + 1], end = base.toidx[G];
      for (int32_t m = F; m > G; --m) {
        if (encloses(base.lval[m - 1], base.lval[m], v)) {
          start = base.toidx[m];
          end = base.toidx[m - 1];
          break;
        }
      }
      start = std::min(start, level.fthresh[j + 1] - 1);
      end = std::max(end, base.eti[w.toidx[j]]);
      level.eti[j] = searchDown(s, start, end, close);
    }
  }
}

template <typename Source>
void ExtremeFinder::buildAll(const Source& s, int32_t first, int32_t last, int32_t firstLevel,
                             int32_t baseLevel, int32_t endLevel, ExtremeLevel* slot) {
  int32_t base = baseLevel;
  int32_t L = firstLevel;
  if (baseLevel == -1) {
    if (slot[L].toidx == nullptr) return;
    scanLevel(s, first, last, slot[L].threshold, iTolerance, working, true);
    copyWorkingInto(slot[L]);
    base = L++;
  }
  for (; L < endLevel; ++L) {
    if (slot[L].toidx == nullptr || slot[base].toidx == nullptr) return;
    buildFromBase(s, slot[base], slot[L], baseLevel != -1 && L == firstLevel);
    base = L;
  }
}

bool ExtremeFinder::buildLevels(const int16_t* samples, int32_t offset, int32_t first,
                                int32_t last, int32_t firstLevel, int32_t baseLevel,
                                int32_t endLevel, ExtremeLevel* slot, int32_t referenceAmplitude) {
  if (endLevel < 1 || firstLevel > endLevel - 1) return false;
  if (firstLevel < 0 || endLevel > kLevelsPerSlot || baseLevel < -1 || baseLevel >= kLevelsPerSlot) {
    return false;
  }
  iTolerance = referenceAmplitude * 20 / 100;
  if (samples != nullptr) {
    buildAll(ArraySource(samples, offset, first, last), first, last, firstLevel, baseLevel, endLevel, slot);
  } else {
    buildAll(RingSource(pContext->pSampleRing), first, last, firstLevel, baseLevel, endLevel, slot);
  }
  return false;
}

int32_t ExtremeFinder::meanValue(const ExtremeLevel& level) {
  const int32_t count = level.sCount;
  if (count <= 0) return 0;
  int32_t mean = 0;
  for (int32_t group = 0; group < count; group += 10) {
    int32_t sum = 0;
    for (int32_t i = group; i < std::min(group + 10, count); ++i) sum += level.lval[i];
    mean += sum / count;
  }
  return mean;
}

int32_t ExtremeFinder::countCrossings(int32_t value, const ExtremeLevel& level) {
  int32_t crossings = 0;
  for (int32_t i = 0; i + 1 < level.sCount; ++i) {
    const int32_t a = level.lval[i], c = level.lval[i + 1];
    if ((a <= value && value <= c) || (a >= value && value >= c)) ++crossings;
  }
  return crossings;
}

void ExtremeFinder::findExtremesU16(const uint16_t* values, int32_t offset, int32_t first,
                                    int32_t last, int32_t threshold) {
  scanLevel(UnsignedSource{values, offset}, first, last, threshold, 0, working, false);
}

namespace {

// What a join keeps of a's last extreme and b's first: both while the alternation goes on (a
// step below the threshold is a wiggle across the boundary, and neither is kept), or, where two
// of one type meet, the more extreme of them (a's on a tie).
enum class Meeting { kBoth, kNeither, kLastOfA, kFirstOfB };

Meeting meetingOf(const ExtremeLevel& a, const ExtremeLevel& b, int32_t threshold) {
  const int32_t T = threshold == -1 ? std::min(a.threshold, b.threshold) : threshold;
  const int32_t last = a.sCount - 1;
  const bool lastIsMax = a.isMaximum(last);
  const int32_t lastVal = a.lval[last], firstVal = b.lval[0];
  if (lastIsMax != b.isMaximum(0)) {
    const int32_t step = lastIsMax ? lastVal - firstVal : firstVal - lastVal;
    return step >= T ? Meeting::kBoth : Meeting::kNeither;
  }
  const bool lastWins = lastIsMax ? lastVal >= firstVal : lastVal <= firstVal;
  return lastWins ? Meeting::kLastOfA : Meeting::kFirstOfB;
}

}  // namespace

bool ExtremeFinder::joinAcross(const ExtremeLevel& a, const ExtremeLevel& b, int32_t ticks[3],
                               uint8_t types[3], int32_t kinds[3], int32_t threshold) {
  for (int32_t i = 0; i < 3; ++i) {
    ticks[i] = -1;
    types[i] = 0;
    kinds[i] = -1;
  }
  if (a.sCount < 1 || b.sCount < 1) return false;
  int32_t n = 0;
  auto put = [&](const ExtremeLevel& level, int32_t k, int32_t kind) {
    ticks[n] = level.toidx[k];
    types[n] = level.isMaximum(k) ? 1 : 0;
    kinds[n] = kind;
    ++n;
  };
  const int32_t last = a.sCount - 1;
  switch (meetingOf(a, b, threshold)) {
    case Meeting::kBoth:
      put(a, last, 0);
      put(b, 0, 1);
      break;
    case Meeting::kNeither:
      break;
    case Meeting::kLastOfA:
      put(a, last, 1);
      break;
    case Meeting::kFirstOfB:
      put(b, 0, 1);
      break;
  }
  if (b.sCount >= 2) put(b, 1, 2);
  return false;
}

// The ticks of joinAcross with the smaller threshold, without the types and kinds.
bool ExtremeFinder::joinAcrossSimple(const ExtremeLevel& a, const ExtremeLevel& b, int32_t,
                                     int32_t ticks[3]) {
  ticks[0] = ticks[1] = ticks[2] = -1;
  if (a.sCount < 1 || b.sCount < 1) return false;
  int32_t n = 0;
  switch (meetingOf(a, b, -1)) {
    case Meeting::kBoth:
      ticks[n++] = a.toidx[a.sCount - 1];
      ticks[n++] = b.toidx[0];
      break;
    case Meeting::kNeither:
      break;
    case Meeting::kLastOfA:
      ticks[n++] = a.toidx[a.sCount - 1];
      break;
    case Meeting::kFirstOfB:
      ticks[n++] = b.toidx[0];
      break;
  }
  if (b.sCount >= 2) ticks[n] = b.toidx[1];
  return false;
}
