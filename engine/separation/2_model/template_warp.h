// The template lookup's frequency warp: anchors that pin spectrum bins to normalised cells (on
// which harmonic h of every pitch sits at h times the pitch ceiling), kept as a list sorted by
// bin, and the warp of a cell between two anchors.
#pragma once

#include <cstdint>

#include "engine/separation/nearest_integer.h"

constexpr int32_t kMaxAnchors = 385;

struct Anchor {
  int32_t position;  // normalised: harmonic h of every pitch at h * ceiling
  int32_t bin;
  int32_t next;
};

struct Anchors {
  Anchor item[kMaxAnchors];
  int32_t count = 0;
  // Per bin below kMaxAnchors, the anchor holding it (the last placed when two do), or -1.
  int16_t anchorAt[kMaxAnchors];

  Anchors() {
    for (int16_t& at : anchorAt) at = -1;
  }

  void place(int32_t at, int32_t position, int32_t bin, int32_t next) {
    item[at] = {position, bin, next};
    if (bin >= 0 && bin < kMaxAnchors) anchorAt[bin] = static_cast<int16_t>(at);
  }

  // The anchor the walk from the head along the list stops after: the last one whose bin is
  // below bin, or the head when none is.
  int32_t before(int32_t bin) const {
    if (bin > 0 && bin < kMaxAnchors) {
      // The list is sorted by bin and the head holds bin 0, so the nearest anchored bin below is
      // that anchor; of the two end anchors on one bin, anchorAt holds the later.
      int32_t below = bin - 1;
      while (anchorAt[below] < 0) --below;
      return anchorAt[below];
    }
    int32_t prev = 0;
    for (int32_t next = item[0].next; next >= 0 && item[next].bin < bin; next = item[next].next) {
      prev = next;
    }
    return prev;
  }

  // Links {position, bin} between the anchors around its bin when the warp then advances at
  // most one bin per normalised step on both sides.
  bool insert(int32_t bin, int32_t position) {
    if (count >= kMaxAnchors) return false;
    const int32_t prev = before(bin);
    const int32_t next = item[prev].next;
    if (next < 0 || item[prev].bin >= bin) return false;
    const Anchor& p = item[prev];
    const Anchor& n = item[next];
    if (position < p.position || position > n.position) return false;
    if (position == p.position || n.position == position) return false;
    const float left = static_cast<float>(bin - p.bin) / static_cast<float>(position - p.position);
    const float right = static_cast<float>(n.bin - bin) / static_cast<float>(n.position - position);
    if (left > 1.0f || right > 1.0f) return false;
    place(count, position, bin, next);
    item[prev].next = count;
    ++count;
    return true;
  }

  bool hasBin(int32_t bin) const {
    if (bin >= 0 && bin < kMaxAnchors) return anchorAt[bin] >= 0;
    for (int32_t at = 0; at >= 0; at = item[at].next) {
      if (item[at].bin >= bin) return item[at].bin == bin;
    }
    return false;
  }
};

// The warp of normalised cells asked for in rising order: the bin the anchor pair around a cell
// maps it to, with the slope and rounding a table of every cell would use. Only the cells of
// whole harmonics are read, so the others are never computed.
class WarpWalk {
 public:
  WarpWalk(const Anchors& anchors, int32_t cells, int32_t lastBin)
      : anchors_(anchors), cells_(cells), lastBin_(lastBin) {}

  int32_t at(int32_t cell) {
    if (cell == cells_ - 1) return lastBin_;
    const Anchor* item = anchors_.item;
    // The last anchor sits at cell cells - 1, so the walk stops before it.
    while (item[item[pair_].next].position <= cell) pair_ = item[pair_].next;
    const Anchor& a0 = item[pair_];
    const Anchor& a1 = item[a0.next];
    const float slope =
        static_cast<float>(a1.bin - a0.bin) / static_cast<float>(a1.position - a0.position);
    return static_cast<int16_t>(
        nearestInteger(static_cast<float>(a0.bin) + static_cast<float>(cell - a0.position) * slope));
  }

 private:
  const Anchors& anchors_;
  int32_t cells_;
  int32_t lastBin_;
  int32_t pair_ = 0;  // the anchor at or below the last cell asked for
};

