// The in-place quicksort into descending order shared by the key chains and the candidate keys.
// It runs the partition steps of a plain recursive quicksort, but keeps the larger side of each
// split on an explicit stack and goes on with the smaller one, so that its depth stays
// logarithmic; the two sides are disjoint, so the order of work does not change the result.
#pragma once

#include <cstdint>

// Sorts the elements lo..hi by descending value(k); swap(a, b) exchanges two elements.
template <typename Value, typename Swap>
void sortDescending(int32_t lo, int32_t hi, Value value, Swap swap) {
  struct Range {
    int32_t lo;
    int32_t hi;
  };
  Range pending[64];  // a side of at most half the range each: 64 levels cover any count
  int32_t count = 0;
  for (;;) {
    while (lo < hi) {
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
        ++lo;
      } else if (j == hi) {  // every value >= pivot
        swap(hi, mid);
        --hi;
      } else if (j - lo < hi - i) {
        pending[count++] = {i, hi};
        hi = j;
      } else {
        pending[count++] = {lo, j};
        lo = i;
      }
    }
    if (count == 0) return;
    --count;
    lo = pending[count].lo;
    hi = pending[count].hi;
  }
}
