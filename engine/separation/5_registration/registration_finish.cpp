// The end of a registration: near-duplicate templates are removed and the key index is built,
// through which the run time finds the templates of a key ordered by their harmonic energy.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/separation/2_model/descending_sort.h"
#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile_state.h"

namespace {

// finishRegistration fails with fewer templates than this.
constexpr int32_t kFewestTemplates = 500;
constexpr int32_t kDuplicateGapTicks = 160;   // a duplicate lies further on than this
// Q10 puts 1.0 at 1024, so 102 allows about a tenth on each compared harmonic.
constexpr int32_t kDuplicateAmplitude = 102;  // Q10: greatest difference on any harmonic

// The template indices of a chain of n, or false when the chain ends early.
bool chainMembers(const CycleTemplate* t, int32_t head, int32_t slot, int32_t n, int32_t* out) {
  // This checks only that n links exist, not that the chain stops after them.
  int32_t at = head;
  for (int32_t i = 0; i < n; ++i) {
    if (at < 0) return false;
    out[i] = at;
    at = t[at].next[slot];
  }
  return true;
}

}  // namespace

bool SourceSeparation::buildKeyIndex() {
  SeparationModel& m = *pModel;
  CycleTemplate* t = m.pTemplates;
  const int32_t count = m.iTemplateCount;
  for (int32_t i = 0; i < count; ++i) t[i].next[1] = -1;
  m.keyCount = 0;

  for (int32_t i = 0; i < count; ++i) {
    const int32_t key = t[i].key;
    const int32_t j = findKey(0, key);
    // A key already in the table gets the template appended to its slot-1 chain, which stays in
    // index order until it is sorted below.
    if (j >= 0) {
      TemplateChain& chain = m.keyChains[j][1];
      t[chain.tail].next[1] = i;
      chain.tail = i;
      ++m.keyTable[j].count;
      continue;
    }
    if (m.keyCount == kModelKeys) return false;
    int32_t at = 0;
    while (at < m.keyCount && m.keyTable[at].key <= key) ++at;
    for (int32_t k = m.keyCount; k > at; --k) {
      m.keyTable[k] = m.keyTable[k - 1];
      m.keyChains[k][1] = m.keyChains[k - 1][1];
    }
    m.keyTable[at] = {1, key};
    m.keyChains[at][1] = {i, i};
    ++m.keyCount;
  }

  int32_t* members = new (std::nothrow) int32_t[static_cast<uint32_t>(count > 0 ? count : 1)];
  if (members == nullptr) return false;
  const int32_t rf = rateSlot();
  bool ok = true;
  for (int32_t j = 0; j < m.keyCount && ok; ++j) {
    if (m.keyTable[j].key == -1) continue;
    const int32_t n = m.keyTable[j].count;
    // Slots 1 to rateSlot() are each sorted by their own sortValue, and each higher slot copies
    // the previous slot's order; a chain shorter than its key's count fails the whole build.
    for (int32_t s = 1; s < kModelRateSlots && ok; ++s) {
      TemplateChain& chain = m.keyChains[j][s];
      if (s > 1) {
        chain = m.keyChains[j][s - 1];
        if (!chainMembers(t, chain.head, s - 1, n, members)) {
          ok = false;
          break;
        }
        for (int32_t i = 0; i < n; ++i) t[members[i]].next[s] = t[members[i]].next[s - 1];
        if (s > rf) continue;
      }
      if (!chainMembers(t, chain.head, s, n, members)) {
        ok = false;
        break;
      }
      // Only the indices in members are reordered; the templates stay where they are.
      sortChain(members, n, s);
      chain.head = members[0];
      chain.tail = members[n - 1];
      for (int32_t i = 0; i + 1 < n; ++i) t[members[i]].next[s] = members[i + 1];
      t[members[n - 1]].next[s] = -1;
    }
  }
  delete[] members;
  return ok;
}

void SourceSeparation::sortChain(int32_t* members, int32_t n, int32_t slot) const {
  const CycleTemplate* t = pModel->pTemplates;
  sortDescending(
      0, n - 1, [&](int32_t k) { return t[members[k]].sortValue[slot]; },
      [&](int32_t a, int32_t b) { std::swap(members[a], members[b]); });
}

int32_t SourceSeparation::findDuplicate(int32_t i) {
  SeparationModel& m = *pModel;
  CycleTemplate* t = m.pTemplates;
  const int32_t rf = rateSlot();
  int32_t key = -1;
  computeKeys(0, t[i], nullptr, 1, &key, false);
  const int32_t j = findKey(0, key);
  if (j < 0) return -1;
  for (int32_t c = m.keyChains[j][rf].head; c >= 0; c = t[c].next[rf]) {
    // A candidate must be usable, later in the array and more than 160 ticks later in position;
    // the first close one in rateSlot() chain order is returned.
    if (!t[c].usable || c <= i || t[c].position <= t[i].position + kDuplicateGapTicks) continue;
    const int32_t n = std::min(t[i].harmonicCount[rf], t[c].harmonicCount[rf]);
    bool close = true;
    // With no harmonics on either side this loop is empty and the candidate counts as close.
    for (int32_t k = 1; k <= n && close; ++k) {
      close = std::abs(t[i].amplitude[k] - t[c].amplitude[k]) <= kDuplicateAmplitude;
    }
    if (close) return c;
  }
  return -1;
}

bool SourceSeparation::finishRegistration() {
  SeparationModel& m = *pModel;
  if (m.pitchCeiling == 0 || !calibrated) return false;
  const int32_t ceiling = m.pitchCeiling;
  // computeTemplateStatistics rewrites pitchCeiling, so the calibrated value is restored.
  if (!computeTemplateStatistics()) return false;
  m.pitchCeiling = ceiling;
  if (m.iTemplateCount < kFewestTemplates) return false;
  if (!buildKeyIndex()) return false;
  for (int32_t i = 1; i < m.iTemplateCount; ++i) {
    if (!m.pTemplates[i].usable) continue;
    const int32_t c = findDuplicate(i);
    if (c >= 0) {
      // The removed template is skipped by later comparisons through usable and is dropped by
      // compaction; template 0 is never compared as i.
      m.pTemplates[c].usable = 0;
      m.pTemplates[c].key = -1;
    }
  }
  // Compaction renumbers the templates, so the key index has to be rebuilt.
  compactTemplates();
  if (!buildKeyIndex()) return false;
  for (int32_t k = 0; k < kModelKeyValues; ++k) {
    // A key missing from the table is stored as 65535, the uint16_t of -1.
    m.keyLookup[k] = static_cast<uint16_t>(findKey(0, k));
  }
  m.bReady = 1;
  return true;
}
