// Length windows: runs of marked lengths become windows, period doublings are marked, a first
// match keeps the speaker's pitch range, and new windows are kept and merged only where they
// agree with the segment's.
#include "length_windows.h"

#include <algorithm>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "pitch_range.h"

namespace {

constexpr int32_t kMeetingGap = 5;
constexpr int32_t kLongestLength = 128;  // the longest cycle length a window can hold
constexpr int32_t kNarrowWindow = 9;  // neighbours merge while the window is narrower than this

bool meet(const LengthWindow& a, const LengthWindow& b, int32_t& lo, int32_t& hi) {
  return rangesMeet(a.from, a.to, b.from, b.to, lo, hi);
}
bool meet(const LengthWindow& a, const LengthWindow& b) {
  int32_t lo, hi;
  return meet(a, b, lo, hi);
}

void removeAt(LengthWindow* windows, int32_t& count, int32_t at) {
  std::copy(windows + at + 1, windows + count, windows + at);
  --count;
}

// Marks period doublings: walking from the shortest window, a longer window that meets twice a
// shorter one is a doubling, and once a doubling is reached every longer window counts as one.
void markDoublings(LengthWindow* w, int32_t n) {
  bool rest = false;
  for (int32_t i = n - 1; i >= 0; --i) {
    if (rest) {
      w[i].revokeDoubling = 1;
    } else if (w[i].revokeDoubling == 1) {
      rest = true;
    } else {
      const LengthWindow doubled{2 * w[i].to, 2 * w[i].from, 0, 0};
      for (int32_t k = i - 1; k >= 0; --k) {
        if (meet(w[k], doubled)) {
          w[k].revokeDoubling = 1;
          break;
        }
      }
    }
  }
}

// Windows below the first one that is not a doubling are marked as size changes.
void markSizes(LengthWindow* w, int32_t n) {
  bool passed = false;
  for (int32_t i = 0; i < n; ++i) {
    if (passed) w[i].revokeSize = 1;
    if (w[i].revokeDoubling == 0) passed = true;
  }
}

// When a window meets the pitch range or touches it, every window is clipped to it. The range comes
// from the profile's centre and spread, so it is compared in 64 bits: its ends may lie beyond the
// i32 lengths, and one past them must not wrap.
void clipToPitchRange(LengthWindow* w, int32_t& n, const PitchRange& range) {
  const int64_t pl = range.low;
  const int64_t ph = range.high;
  auto touches = [pl, ph](const LengthWindow& x) {
    return (x.from <= ph && x.to >= pl) || x.to == pl - 1 || x.from == ph + 1;
  };
  if (std::none_of(w, w + n, touches)) return;
  int32_t i = 0;
  while (i < n) {
    LengthWindow& x = w[i];
    // Every bound assigned below lies within or next to a window's own i32 lengths.
    if (x.from <= ph && x.to >= pl) {
      x.from = static_cast<int32_t>(std::max<int64_t>(x.from, pl));
      x.to = static_cast<int32_t>(std::min<int64_t>(x.to, ph));
    } else if (x.to == pl - 1) {
      x.from = x.to;
      x.to = static_cast<int32_t>(pl);
    } else if (x.from == ph + 1) {
      x.to = x.from;
      x.from = static_cast<int32_t>(ph);
    } else {
      removeAt(w, n, i);
      continue;
    }
    ++i;
  }
}

}  // namespace

bool rangesMeet(int32_t from1, int32_t to1, int32_t from2, int32_t to2, int32_t& lo, int32_t& hi) {
  if (std::max(from1, from2) <= std::min(to1, to2)) {
    lo = std::max(from1, from2);
    hi = std::min(to1, to2);
  } else if (to1 < from2 && from2 - to1 <= kMeetingGap) {
    lo = to1;
    hi = from2;
  } else if (to2 < from1 && from1 - to2 <= kMeetingGap) {
    lo = to2;
    hi = from1;
  } else {
    return false;
  }
  return hi > 0;
}

bool VerbSegmentation::buildWindows(int32_t lo, int32_t hi, const uint8_t usableSpans[4],
                                    LengthWindow* w, int32_t& n, bool removeDoublings) {
  n = 0;
  lo = std::max(lo, 1);
  hi = std::min(hi, kLongestLength);
  // Runs of marked lengths, from the longest; a run opens only in a usable span.
  bool open = false;
  for (int32_t length = hi; length >= lo; --length) {
    const bool marked = aiLengthMarkers[length] != 0;
    if (!open && marked) {
      w[n].to = length;
      open = usableSpans[(length - 1) / 32] != 0;
    } else if (open && !marked) {
      w[n].from = length + 1;
      w[n].revokeDoubling = w[n].revokeSize = 0;
      ++n;
      open = false;
    }
  }
  if (open) {
    w[n].from = lo;
    w[n].revokeDoubling = w[n].revokeSize = 0;
    ++n;
  }

  // Narrow neighbours that meet become one window.
  int32_t i = 0;
  while (i < n - 1) {
    if (meet(w[i], w[i + 1]) && w[i].to - w[i].from + 1 < kNarrowWindow) {
      w[i].from = w[i + 1].from;
      removeAt(w, n, i + 1);
    } else {
      ++i;
    }
  }

  markDoublings(w, n);
  markSizes(w, n);

  if (removeDoublings) {
    i = 0;
    while (i < n) {
      if (w[i].revokeDoubling > 0) {
        removeAt(w, n, i);
      } else {
        ++i;
      }
    }
    const PitchRange range = pitchRange(*pContext->pSpeakerProfileState, 4);
    clipToPitchRange(w, n, range);
  }
  return true;
}

void VerbSegmentation::keepOverlappingWindows(const VerbSegment& s, LengthWindow* w,
                                              int32_t& n) {
  if (n == 0 || s.windowCount == 0) return;
  int32_t j = 0;
  int32_t i = 0;
  while (i < n) {
    while (!meet(w[i], s.windows[j]) && w[i].to < s.windows[j].from && j + 1 < s.windowCount) {
      ++j;
    }
    if (meet(w[i], s.windows[j])) {
      ++i;
    } else {
      removeAt(w, n, i);
    }
  }
}

void VerbSegmentation::mergeWindows(VerbSegment& s, const LengthWindow* w, int32_t n) {
  if (s.windowCount == 0) {
    s.windowCount = std::min(n, kMaxWindows);
    std::copy(w, w + s.windowCount, s.windows);
    return;
  }
  constexpr int32_t kMostMerged = kMaxWindows - 1;
  int32_t count = 0;
  for (int32_t a = 0; a < s.windowCount; ++a) {
    const LengthWindow& old = s.windows[a];
    for (int32_t b = 0; b < n; ++b) {
      const LengthWindow& fresh = w[b];
      int32_t lo, hi;
      if (!meet(old, fresh, lo, hi) || count == kMostMerged) continue;
      LengthWindow& m = mergedWindows[count++];
      m.from = std::max(lo - kMeetingGap, std::min(old.from, fresh.from));
      m.to = std::min(hi + kMeetingGap, std::max(old.to, fresh.to));
      m.revokeDoubling = old.revokeDoubling + fresh.revokeDoubling;
      m.revokeSize = old.revokeSize + fresh.revokeSize;
    }
  }
  // Longest first, by exchange.
  for (int32_t a = 0; a < count; ++a) {
    for (int32_t b = a + 1; b < count; ++b) {
      if (mergedWindows[a].to < mergedWindows[b].to) std::swap(mergedWindows[a], mergedWindows[b]);
    }
  }
  // A window that starts no lower than the one before it adds nothing but its counts.
  int32_t i = 1;
  while (i < count) {
    LengthWindow& previous = mergedWindows[i - 1];
    const LengthWindow& entry = mergedWindows[i];
    if (entry.from >= previous.from) {
      previous.revokeDoubling = std::max(previous.revokeDoubling, entry.revokeDoubling);
      previous.revokeSize = std::max(previous.revokeSize, entry.revokeSize);
      removeAt(mergedWindows, count, i);
    } else {
      ++i;
    }
  }
  std::copy(mergedWindows, mergedWindows + count, s.windows);
  s.windowCount = count;
}
