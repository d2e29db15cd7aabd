// Template keys: where a template's strongest harmonic lies and how strong its neighbours are,
// as h * 125 + a * 25 + b * 5 + c; candidate keys for the run-time search; the bisection search
// in the model's key table.
#include <utility>

#include "engine/separation/2_model/descending_sort.h"
#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/core/1_entry/channel_context.h"

namespace {

constexpr int32_t kHarmonicWeight = 125;
constexpr int32_t kClassTopSecondPeak = 819;  // Q10: a second peak counts above this
constexpr int32_t kSecondPeakGap = 3;         // the second peak lies at least this far below
constexpr int32_t kSecondPeakFrom = 5;        // only when the strongest harmonic is above this

// Amplitude class 0..4 of a Q10 value.
int32_t amplitudeClass(int32_t x) {
  if (x < 200) return 0;
  if (x < 400) return 1;
  if (x < 600) return 2;
  if (x >= 800) return 4;
  return 3;
}

struct Classes {
  int32_t below = 0;
  int32_t above = 0;
  int32_t second = 0;
};

Classes classesAround(const int16_t* a, int32_t h, int32_t n) {
  Classes c;
  if (h >= 2) c.below = amplitudeClass(a[h - 1]);
  if (h + 1 <= n) c.above = amplitudeClass(a[h + 1]);
  if (h + 2 <= n) c.second = amplitudeClass(a[h + 2]);
  return c;
}

// The first harmonic from..to with the largest amplitude.
int32_t strongestOf(const int16_t* a, int32_t from, int32_t to) {
  int32_t h = from;
  for (int32_t k = from + 1; k <= to; ++k) {
    if (a[k] > a[h]) h = k;
  }
  return h;
}

int32_t raised(int32_t c) { return c < 4 ? c + 1 : 4; }

}  // namespace

int32_t SourceSeparation::computeKeys(int32_t, CycleTemplate& t, const int16_t* compare,
                                      int32_t wanted, int32_t* keys, bool sortValues) {
  const int32_t rf = rateSlot();
  const int32_t n = t.harmonicCount[rf];
  const int16_t* a = t.amplitude;
  if (n < 1) {
    if (wanted >= 1) keys[0] = -1;
    return wanted >= 1 ? 1 : 0;
  }
  const int32_t h = strongestOf(a, 1, n);
  Classes own = classesAround(a, h, n);
  int32_t h2 = 0;
  Classes second;
  bool secondCounts = false;
  if (h > kSecondPeakFrom) {
    h2 = strongestOf(a, 1, h - kSecondPeakGap);
    if (a[h2] > kClassTopSecondPeak) {
      second = classesAround(a, h2, n);
      secondCounts = true;
    }
  }

  int32_t found = 0;
  if (wanted == 1) {
    keys[0] = h * kHarmonicWeight + own.below * 25 + own.above * 5 + own.second;
    found = 1;
  } else if (wanted > 1) {
    if (pContext->iSbtLevel > 0) {
      own.below = raised(own.below);
      own.above = raised(own.above);
      own.second = raised(own.second);
    }
    candidateKeyCount = 0;
    // Every key of harmonic g with classes down from c, weighted by their sum plus offset.
    auto addAll = [&](int32_t g, const Classes& c, int32_t offset) {
      for (int32_t x = c.below; x >= 0; --x) {
        for (int32_t y = c.above; y >= 0; --y) {
          for (int32_t z = c.second; z >= 0; --z) {
            if (candidateKeyCount == kMaxCandidateKeys) return;
            candidateKey[candidateKeyCount] = g * kHarmonicWeight + 25 * x + 5 * y + z;
            candidateWeight[candidateKeyCount] = x + y + z + offset;
            ++candidateKeyCount;
          }
        }
      }
    };
    addAll(h, own, 0);
    const float x = static_cast<float>(compare[h]);
    // Compared as 16-bit values, as the stored amplitudes are.
    const int16_t lowLimit = static_cast<int16_t>(static_cast<int32_t>(0.9f * x));
    const int16_t highLimit = static_cast<int16_t>(static_cast<int32_t>(1.9f * x));
    if (h - 1 >= 1 && compare[h - 1] > lowLimit) {
      addAll(h - 1, own, -2);
      if (h - 2 >= 1 && compare[h - 2] > lowLimit) addAll(h - 2, own, -4);
    }
    if (h + 1 <= n && compare[h + 1] < highLimit) {
      addAll(h + 1, own, -2);
      if (h + 2 <= n && compare[h + 2] < highLimit) addAll(h + 2, own, -4);
    }
    if (secondCounts) addAll(h2, second, -4);
    sortCandidateKeys(candidateKeyCount);
    found = candidateKeyCount < wanted ? candidateKeyCount : wanted;
    for (int32_t i = 0; i < found; ++i) keys[i] = candidateKey[i];
  }

  if (sortValues) {
    for (int32_t s = 1; s <= rf; ++s) {
      int32_t sum = 0;
      for (int32_t k = 1; k <= t.harmonicCount[s]; ++k) {
        if (k != h) sum += a[k];
      }
      t.sortValue[s] = static_cast<int16_t>(sum);
    }
    for (int32_t s = rf + 1; s < kRateSlots; ++s) t.sortValue[s] = t.sortValue[s - 1];
  }
  return found;
}

void SourceSeparation::sortCandidateKeys(int32_t count) {
  sortDescending(
      0, count - 1, [&](int32_t k) { return candidateWeight[k]; },
      [&](int32_t a, int32_t b) {
        std::swap(candidateWeight[a], candidateWeight[b]);
        std::swap(candidateKey[a], candidateKey[b]);
      });
}

int32_t SourceSeparation::findKey(int32_t, int32_t key) const {
  int32_t lo = 0;
  int32_t hi = pModel->keyCount - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const int32_t k = pModel->keyTable[mid].key;
    if (k == key) return mid;
    if (k < key) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return -1;
}
