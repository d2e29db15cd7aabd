// Steps shared by the two real transforms: bit-reversed reordering of complex pairs, and the
// split of a half-size complex spectrum into the spectrum of the real sequence (and back).
#pragma once

#include <cstdint>
#include <cstring>

namespace fft_steps {

// Number of bits of a power of two (log2).
inline int32_t bitsOf(int32_t powerOfTwo) {
  int32_t bits = 0;
  while ((int32_t{1} << bits) < powerOfTwo) ++bits;
  return bits;
}

// Size of the index table that reversePairs needs for 2^bits pairs.
inline int32_t reversalTableSize(int32_t bits) { return int32_t{1} << ((bits + 1) / 2); }

// Fills rev with every index below 2^low reversed over low bits, low = ceil(bits / 2): an index of
// `bits` bits is reversed as its low part and its high part looked up separately.
inline void fillReversalTable(int32_t bits, int32_t* rev) {
  const int32_t low = (bits + 1) / 2;
  for (int32_t i = 0; i < (int32_t{1} << low); ++i) {
    int32_t r = 0;
    for (int32_t b = 0; b < low; ++b) {
      if (i & (int32_t{1} << b)) r |= int32_t{1} << (low - 1 - b);
    }
    rev[i] = r;
  }
}

// Every index below 2^kReversedBits reversed over kReversedBits bits, built at compile time; an
// index of fewer bits is reversed by shifting its entry down.
constexpr int32_t kReversedBits = 13;
struct BitReversalTable {
  uint16_t at[1 << kReversedBits] = {};
};
constexpr BitReversalTable makeBitReversalTable() {
  BitReversalTable t;
  for (int32_t i = 0; i < (1 << kReversedBits); ++i) {
    int32_t r = 0;
    for (int32_t b = 0; b < kReversedBits; ++b) {
      if (i & (1 << b)) r |= 1 << (kReversedBits - 1 - b);
    }
    t.at[i] = static_cast<uint16_t>(r);
  }
  return t;
}
inline constexpr BitReversalTable kBitReversal = makeBitReversalTable();

// Every swap of the bit-reversed reordering of up to 2^kSwapListBits pairs, built at compile time:
// the pairs (k, r), k < r, of 2^bits pairs are entries start[bits] .. start[bits + 1] - 1.
constexpr int32_t kSwapListBits = 11;
constexpr int32_t swapCount(int32_t bits) {
  int32_t count = 0;
  for (int32_t k = 0; k < (1 << bits); ++k) {
    if (k < (kBitReversal.at[k] >> (kReversedBits - bits))) ++count;
  }
  return count;
}
constexpr int32_t swapTotal() {
  int32_t total = 0;
  for (int32_t bits = 0; bits <= kSwapListBits; ++bits) total += swapCount(bits);
  return total;
}
struct BitReversalSwaps {
  int32_t start[kSwapListBits + 2] = {};
  uint16_t k[swapTotal()] = {};
  uint16_t r[swapTotal()] = {};
};
constexpr BitReversalSwaps makeBitReversalSwaps() {
  BitReversalSwaps s;
  int32_t n = 0;
  for (int32_t bits = 0; bits <= kSwapListBits; ++bits) {
    s.start[bits] = n;
    for (int32_t k = 0; k < (1 << bits); ++k) {
      const int32_t r = kBitReversal.at[k] >> (kReversedBits - bits);
      if (k < r) {
        s.k[n] = static_cast<uint16_t>(k);
        s.r[n] = static_cast<uint16_t>(r);
        ++n;
      }
    }
  }
  s.start[kSwapListBits + 1] = n;
  return s;
}
inline constexpr BitReversalSwaps kBitReversalSwaps = makeBitReversalSwaps();

// Exchanges complex pairs k and r of a, both floats of each moved as one 64-bit word.
inline void swapComplex(float* a, int32_t k, int32_t r) {
  uint64_t x = 0;
  uint64_t y = 0;
  std::memcpy(&x, a + 2 * k, sizeof x);
  std::memcpy(&y, a + 2 * r, sizeof y);
  std::memcpy(a + 2 * k, &y, sizeof y);
  std::memcpy(a + 2 * r, &x, sizeof x);
}

// Swaps the 2^bits interleaved complex pairs of a into bit-reversed order (an involution). rev
// (from fillReversalTable) is read only beyond kReversedBits: callers fill it only then.
inline void reversePairs(float* a, int32_t bits, const int32_t* rev) {
  if (bits <= kSwapListBits) {
    const BitReversalSwaps& s = kBitReversalSwaps;
    for (int32_t i = s.start[bits]; i < s.start[bits + 1]; ++i) swapComplex(a, s.k[i], s.r[i]);
    return;
  }
  if (bits <= kReversedBits) {
    const int32_t shift = kReversedBits - bits;
    const int32_t count = int32_t{1} << bits;
    for (int32_t k = 0; k < count; ++k) {
      const int32_t r = kBitReversal.at[k] >> shift;
      if (k < r) swapComplex(a, k, r);
    }
    return;
  }
  const int32_t low = (bits + 1) / 2;
  const int32_t high = bits - low;
  const int32_t lowMask = (int32_t{1} << low) - 1;
  const int32_t count = int32_t{1} << bits;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t r = (rev[k & lowMask] << high) | (rev[k >> low] >> (low - high));
    if (k < r) swapComplex(a, k, r);
  }
}

// The real sequence x of n values is taken as n/2 complex values z[m] = x[2m] + i·x[2m+1] with
// transform Z. With E and O the transforms of the even and odd samples, Z[p] = E[p] + i·O[p] and
// the wanted bin is X[p] = E[p] + w·O[p], w = e^(2πip/n). Bins p and q = n/2 - p are handled
// together, since E[q] = conj E[p] and O[q] = conj O[p]. halfCos and halfSin are cos and sin of
// 2πp/n, halved.

// Z[p], Z[q] at a[j], a[k] (j = 2p, k = n - 2p) become X[p], X[q].
inline void splitPair(float* a, int32_t j, int32_t k, float halfCos, float halfSin) {
  const float sumRe = a[j] + a[k];       // Z[p] + conj Z[q] = 2E
  const float sumIm = a[j + 1] - a[k + 1];
  const float difRe = a[j] - a[k];       // Z[p] - conj Z[q] = 2i·O
  const float difIm = a[j + 1] + a[k + 1];
  const float wOddRe = halfCos * difIm + halfSin * difRe;  // w·O
  const float wOddIm = halfSin * difIm - halfCos * difRe;
  const float evenRe = 0.5f * sumRe;
  const float evenIm = 0.5f * sumIm;
  a[j] = evenRe + wOddRe;        // X[p] = E + w·O
  a[j + 1] = evenIm + wOddIm;
  a[k] = evenRe - wOddRe;        // X[q] = conj(E - w·O)
  a[k + 1] = wOddIm - evenIm;
}

// The reverse: X[p], X[q] at a[j], a[k] become Z[p], Z[q].
inline void mergePair(float* a, int32_t j, int32_t k, float halfCos, float halfSin) {
  const float sumRe = a[j] + a[k];       // X[p] + conj X[q] = 2E
  const float sumIm = a[j + 1] - a[k + 1];
  const float difRe = a[j] - a[k];       // X[p] - conj X[q] = 2w·O
  const float difIm = a[j + 1] + a[k + 1];
  const float iOddRe = halfSin * difRe - halfCos * difIm;  // i·O
  const float iOddIm = halfCos * difRe + halfSin * difIm;
  const float evenRe = 0.5f * sumRe;
  const float evenIm = 0.5f * sumIm;
  a[j] = evenRe + iOddRe;        // Z[p] = E + i·O
  a[j + 1] = evenIm + iOddIm;
  a[k] = evenRe - iOddRe;        // Z[q] = conj(E - i·O)
  a[k + 1] = iOddIm - evenIm;
}

// Bin 0 and bin n/2 from Z[0] = E[0] + i·O[0] (both real) at a[0], a[1], and back.
inline void splitEnds(float* a) {
  const float sum = a[0] + a[1];
  a[1] = a[0] - a[1];
  a[0] = sum;
}

inline void mergeEnds(float* a) {
  const float odd = 0.5f * (a[0] - a[1]);
  a[0] -= odd;
  a[1] = odd;
}

}  // namespace fft_steps
