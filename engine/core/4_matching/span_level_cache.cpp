#include "span_level_cache.h"

#include <algorithm>

#include "comparison_element.h"

namespace {

// Everything a level's readers see: its header and the first sCount entries of each array.
void copyLevel(const ExtremeLevel& from, ExtremeLevel& to) {
  const int32_t n = std::min<int32_t>(from.sCount, to.iCapacity);
  to.threshold = from.threshold;
  to.startingup = from.startingup;
  to.sCount = static_cast<int16_t>(n);
  for (int32_t i = 0; i < 2; ++i) {
    to.ExtremeVals[i] = from.ExtremeVals[i];
    to.ExtremeIdx[i] = from.ExtremeIdx[i];
  }
  std::copy_n(from.toidx, n, to.toidx);
  std::copy_n(from.lval, n, to.lval);
  std::copy_n(from.fthresh, n, to.fthresh);
  std::copy_n(from.lthresh, n, to.lthresh);
  std::copy_n(from.efi, n, to.efi);
  std::copy_n(from.eti, n, to.eti);
  std::copy_n(from.up, n, to.up);
  std::copy_n(from.flow, n, to.flow);
  std::copy_n(from.tlow, n, to.tlow);
}

// Hands the levels of from over to to and to's arrays over to from, whose levels are spent:
// to reads what a copy would give (the header and the first sCount entries of each array).
// Both have the arrays of one capacity, so each array keeps a single owner that frees it.
void handOver(ExtremeLevel& from, ExtremeLevel& to) {
  const ExtremeLevel spent = to;
  to = from;
  from = spent;
}

}  // namespace

bool SpanLevelCache::init() {
  for (Entry& e : entries_) {
    for (int32_t level = kFirstLevel; level < kLevelsPerSlot; ++level) {
      if (ExtremeFinder::allocLevel(e.levels[level], ComparisonElement::kLevelCapacity)) return true;
    }
  }
  clear();
  return false;
}

void SpanLevelCache::release() {
  for (Entry& e : entries_) {
    for (ExtremeLevel& level : e.levels) ExtremeFinder::freeLevel(level);
    e.used = false;
  }
}

void SpanLevelCache::clear() {
  for (Entry& e : entries_) e.used = false;
  next_ = 0;
}

bool SpanLevelCache::load(const SpanKey& key, CycleRecord& span) {
  for (Entry& e : entries_) {
    if (!e.used || e.key.start != key.start || !(e.key == key)) continue;  // start rejects most
    for (int32_t level = kFirstLevel; level < kLevelsPerSlot; ++level) {
      handOver(e.levels[level], span.pExtremes[level]);
    }
    e.used = false;
    return true;
  }
  return false;
}

void SpanLevelCache::store(const SpanKey& key, const CycleRecord& span) {
  Entry& e = entries_[next_];
  next_ = (next_ + 1) % kEntries;
  if (e.levels[kFirstLevel].toidx == nullptr) return;  // never allocated
  e.used = true;
  e.key = key;
  for (int32_t level = kFirstLevel; level < kLevelsPerSlot; ++level) {
    copyLevel(span.pExtremes[level], e.levels[level]);
  }
}
