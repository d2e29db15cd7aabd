// Values derived from a judged segment's matches and windows.
#pragma once

#include <algorithm>
#include <cstdint>

#include "verb_segment.h"

// The middle of the middle window of the segment's candidate pitch periods (ticks).
inline int32_t avgLength(const VerbSegment& s) {
  const LengthWindow& w = s.windows[std::max((s.windowCount - 1) / 2, 0)];
  return (w.to + w.from) / 2;
}

// x as a rounded percentage of the segment's matches; only asked with matches present.
inline int32_t percentOfMatches(const VerbSegment& s, int32_t x) {
  const int32_t n = std::max(s.matchCount, 1);
  return (x * 100 + n / 2) / n;
}

// The newest match; the first when there is none.
inline const CycleMatch& lastMatch(const VerbSegment& s) {
  return s.matches[std::clamp(s.matchCount - 1, 0, kMaxMatches - 1)];
}
