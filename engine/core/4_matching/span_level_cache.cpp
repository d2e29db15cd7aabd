#include "span_level_cache.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/2_rings/block_copy.h"
#include "comparison_element.h"

namespace {

#if defined(__SSE2__)
using block_copy::copyEight;
#endif

// The first n entries of each array. Entries past n are never read, so where both levels have
// room for n rounded up to eight, the arrays go over in blocks of eight entries inline: a span's
// few extremes would otherwise cost nine library calls per level.
void copyEntries(const ExtremeLevel& from, ExtremeLevel& to, int32_t n) {
#if defined(__SSE2__)
  const int32_t rounded = (n + 7) / 8 * 8;
  if (rounded <= std::min(from.iCapacity, to.iCapacity)) {
    // The arrays taken once: the block stores could otherwise be the levels' own fields.
    const ExtremeLevel source = from;
    const ExtremeLevel target = to;
    for (int32_t i = 0; i < rounded; i += 8) {
      copyEight(source.toidx, target.toidx, i);
      copyEight(source.lval, target.lval, i);
      copyEight(source.fthresh, target.fthresh, i);
      copyEight(source.lthresh, target.lthresh, i);
      copyEight(source.efi, target.efi, i);
      copyEight(source.eti, target.eti, i);
      copyEight(source.up, target.up, i);
      copyEight(source.flow, target.flow, i);
      copyEight(source.tlow, target.tlow, i);
    }
    return;
  }
#endif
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
  copyEntries(from, to, n);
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
  for (auto& entry : levels_) {
    for (ExtremeLevel& level : entry) {
      if (ExtremeFinder::allocLevel(level, ComparisonElement::kLevelCapacity)) return true;
    }
  }
  clear();
  return false;
}

void SpanLevelCache::release() {
  for (auto& entry : levels_) {
    for (ExtremeLevel& level : entry) ExtremeFinder::freeLevel(level);
  }
  used_ = 0;
}

void SpanLevelCache::clear() {
  used_ = 0;
  next_ = 0;
}

int32_t SpanLevelCache::find(const SpanKey& key) const {
  // Entries whose first and last ticks are the span's, found without a branch per entry: few
  // share both, and only those are compared whole.
  uint32_t candidates = 0;
#if defined(__SSE2__)
  const __m128i start = _mm_set1_epi32(key.start);
  const __m128i end = _mm_set1_epi32(key.end);
  for (int32_t e = 0; e < kEntries; e += 4) {
    const __m128i starts = _mm_load_si128(reinterpret_cast<const __m128i*>(starts_ + e));
    const __m128i ends = _mm_load_si128(reinterpret_cast<const __m128i*>(ends_ + e));
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(starts, start), _mm_cmpeq_epi32(ends, end));
    candidates |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(same))) << e;
  }
#else
  for (int32_t e = 0; e < kEntries; ++e) {
    candidates |= static_cast<uint32_t>(starts_[e] == key.start && ends_[e] == key.end) << e;
  }
#endif
  for (candidates &= used_; candidates != 0; candidates &= candidates - 1) {
    const int32_t e = __builtin_ctz(candidates);
    if (keys_[e] == key) return e;
  }
  return -1;
}

bool SpanLevelCache::load(const SpanKey& key, CycleRecord& span) {
  // No two entries in use share a key: a key is stored only after a lookup found none.
  const int32_t e = find(key);
  if (e < 0) return false;
  for (int32_t level = 0; level < kKeptLevels; ++level) {
    handOver(levels_[e][level], span.pExtremes[kFirstLevel + level]);
  }
  used_ &= ~(1u << e);
  return true;
}

void SpanLevelCache::store(const SpanKey& key, const CycleRecord& span) {
  const int32_t e = next_;
  next_ = (next_ + 1) % kEntries;
  if (levels_[e][0].toidx == nullptr) return;  // never allocated
  keys_[e] = key;
  starts_[e] = key.start;
  ends_[e] = key.end;
  used_ |= 1u << e;
  for (int32_t level = 0; level < kKeptLevels; ++level) {
    copyLevel(span.pExtremes[kFirstLevel + level], levels_[e][level]);
  }
}
