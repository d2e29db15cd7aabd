// The in-place quicksort into descending order shared by the key chains and the candidate keys.
// It runs the partition steps of a plain recursive quicksort, but keeps the larger side of each
// split on an explicit stack and goes on with the smaller one, so that its depth stays
// logarithmic; the two sides are disjoint, so the order of work does not change the result.
// The same steps can also run on demand (settleDescending): a reader that stops early leaves
// the ranges it never reaches unsorted, and every position it reads holds the full sort's element.
#pragma once

#include <cstdint>

namespace descending_sort {

struct Range {
  int32_t lo;
  int32_t hi;
};

// One partition step of lo..hi (lo < hi) around its middle element. The elements still to sort
// are left and right (either may hold fewer than two); those between them are in place.
template <typename Value, typename Swap>
void split(int32_t lo, int32_t hi, Value value, Swap swap, Range& left, Range& right) {
  const int32_t mid = (lo + hi) >> 1;
  const auto pivot = value(mid);
  int32_t i = lo;
  int32_t j = hi;
  while (i <= j) {
    while (i <= hi && value(i) >= pivot) ++i;
    while (j >= lo && value(j) <= pivot) --j;
    if (i < j) {
      swap(i, j);
      ++i;
      --j;
    }
  }
  if (i == lo) {  // every value <= pivot
    swap(lo, mid);
    left = {lo, lo - 1};
    right = {lo + 1, hi};
  } else if (j == hi) {  // every value >= pivot
    swap(hi, mid);
    left = {lo, hi - 1};
    right = {hi + 1, hi};
  } else {
    left = {lo, j};
    right = {i, hi};
  }
}

}  // namespace descending_sort

// Sorts the elements lo..hi by descending value(k); swap(a, b) exchanges two elements.
template <typename Value, typename Swap>
void sortDescending(int32_t lo, int32_t hi, Value value, Swap swap) {
  using descending_sort::Range;
  Range pending[64];  // a side of at most half the range each: 64 levels cover any count
  int32_t count = 0;
  for (;;) {
    while (lo < hi) {
      Range left, right;
      descending_sort::split(lo, hi, value, swap, left, right);
      const bool leftSmaller = left.hi - left.lo < right.hi - right.lo;
      const Range smaller = leftSmaller ? left : right;
      const Range larger = leftSmaller ? right : left;
      if (smaller.lo >= smaller.hi) {  // nothing to sort there: go on with the other side
        lo = larger.lo;
        hi = larger.hi;
        continue;
      }
      pending[count++] = larger;
      lo = smaller.lo;
      hi = smaller.hi;
    }
    if (count == 0) return;
    --count;
    lo = pending[count].lo;
    hi = pending[count].hi;
  }
}

// The ranges a sort on demand has still to split, the leftmost last; every position left of the
// last one's lo holds its final element. Room for n / 2 + 1 ranges serves n elements, as each
// pending range holds at least two.
struct PendingRanges {
  descending_sort::Range* range;
  int32_t count;
};

// Starts a sort on demand of lo..hi.
inline void startDescending(PendingRanges& pending, int32_t lo, int32_t hi) {
  pending.count = 0;
  if (lo < hi) pending.range[pending.count++] = {lo, hi};
}

// Splits pending ranges, leftmost first, until position p holds the element sortDescending
// would leave there.
template <typename Value, typename Swap>
void settleDescending(PendingRanges& pending, int32_t p, Value value, Swap swap) {
  using descending_sort::Range;
  while (pending.count > 0 && pending.range[pending.count - 1].lo <= p) {
    const Range r = pending.range[--pending.count];
    Range left, right;
    descending_sort::split(r.lo, r.hi, value, swap, left, right);
    if (right.lo < right.hi) pending.range[pending.count++] = right;
    if (left.lo < left.hi) pending.range[pending.count++] = left;
  }
}
