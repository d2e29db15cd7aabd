// Template keys, the shared descending sort, and the key index that the registration finish
// builds over the collected templates.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/engine.h"
#include "engine/separation/2_model/descending_sort.h"
#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "testsupport/channel_settings.h"

namespace {

using Tagged = std::vector<std::pair<int32_t, int32_t>>;  // {value, original index}

// The plain recursive form of the same partition steps.
void recursiveSort(Tagged& v, int32_t lo, int32_t hi) {
  // The reference keeps the same pivot choice, scans and end cases, so the stack form must yield
  // the identical permutation.
  if (lo >= hi) return;
  const int32_t mid = (lo + hi) >> 1;
  const int32_t pivot = v[mid].first;
  int32_t i = lo, j = hi;
  while (i <= j) {
    while (i <= hi && v[i].first >= pivot) ++i;
    while (j >= lo && v[j].first <= pivot) --j;
    if (i < j) std::swap(v[i++], v[j--]);
  }
  if (i == lo) {
    std::swap(v[lo], v[mid]);
    recursiveSort(v, lo + 1, hi);
  } else if (j == hi) {
    std::swap(v[hi], v[mid]);
    recursiveSort(v, lo, hi - 1);
  } else {
    recursiveSort(v, lo, j);
    recursiveSort(v, i, hi);
  }
}

// Pairing each value with its index makes the test also compare where equal values end up. The
// fixed seed keeps runs repeatable.
TEST(DescendingSort, SamePermutationAsTheRecursiveForm) {
  std::mt19937 random(7);
  for (int32_t n : {1, 2, 3, 17, 500, 5000}) {
    for (uint32_t spread : {2u, 10u, 1000u}) {
      Tagged expected(static_cast<size_t>(n));
      for (int32_t k = 0; k < n; ++k) expected[k] = {static_cast<int32_t>(random() % spread), k};
      Tagged sorted = expected;
      sortDescending(
          0, n - 1, [&](int32_t k) { return sorted[k].first; },
          [&](int32_t a, int32_t b) { std::swap(sorted[a], sorted[b]); });
      recursiveSort(expected, 0, n - 1);
      ASSERT_EQ(sorted, expected) << n << " values in 0.." << spread - 1;
    }
  }
  // Already sorted, reversed and constant inputs of 100,000 stay within the explicit stack.
  for (int32_t shape = 0; shape < 3; ++shape) {
    std::vector<int32_t> v(100000);
    // The three shapes are ascending, descending and constant; only the resulting order is
    // checked.
    for (int32_t k = 0; k < 100000; ++k) v[k] = shape == 0 ? k : (shape == 1 ? -k : 5);
    sortDescending(
        0, 99999, [&](int32_t k) { return v[k]; }, [&](int32_t a, int32_t b) { std::swap(v[a], v[b]); });
    for (int32_t k = 1; k < 100000; ++k) ASSERT_GE(v[k - 1], v[k]);
  }
}

}  // namespace

namespace {

// Each test starts a package and channel 0 at 8000 and uses that channel's separation state.
class TemplateKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
    ChannelParams p = settings::segmentation(8000);
    ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
    model_ = mainChannels[0].pSourceSeparation;
  }
  void TearDown() override { channelTerminate(0); }

  // A template of n harmonics (at 8 kHz, slot 1) with the given amplitudes from harmonic 1 on.
  static CycleTemplate withAmplitudes(std::initializer_list<int16_t> amplitudes) {
    CycleTemplate t;
    int16_t k = 0;
    for (int16_t a : amplitudes) t.amplitude[++k] = a;
    // Every slot gets the harmonic count, and slot 0 is then cleared as buildTemplate leaves it.
    for (int16_t& n : t.harmonicCount) n = k;
    t.harmonicCount[0] = 0;
    return t;
  }

  SourceSeparation* model_ = nullptr;
};

TEST_F(TemplateKeysTest, OwnKeyAndItsCandidates) {
  int32_t key = 0;
  // Harmonic 1 is strongest, with nothing below it. 500 and 300 are classes 2 and 1, giving 125 +
  // 10 + 1. The sort value sums the other harmonics: 500 + 300 + 100.
  CycleTemplate first = withAmplitudes({1024, 500, 300, 100});
  model_->computeKeys(0, first, nullptr, 1, &key, true);
  EXPECT_EQ(key, 125 + 5 * 2 + 1) << "no harmonic below the first: class 0";
  EXPECT_EQ(first.sortValue[1], 900);
  EXPECT_EQ(first.sortValue[6], 900) << "slots above the rate factor repeat it";

  // Harmonic 5 is strongest and 850 below it is class 4. No second peak is sought, because 5 is
  // not above kSecondPeakFrom.
  CycleTemplate last = withAmplitudes({100, 200, 300, 850, 1024});
  model_->computeKeys(0, last, nullptr, 1, &key, false);
  EXPECT_EQ(key, 5 * 125 + 4 * 25) << "nothing above the last harmonic: classes 0";

  // Classes (2, 1, 0) around harmonic 3, neighbours not comparable: 6 candidates, weights 3..0.
  CycleTemplate t = withAmplitudes({100, 500, 1024, 300, 100});
  // compare[3] = 1000 sets the limits to 900 and 1900. 100 is not above 900 and 2000 is not below
  // 1900, so no neighbour keys are added. Keys 430..375 carry weights 3, 2, 2, 1, 1, 0.
  int16_t compare[8] = {0, 0, 100, 1000, 2000, 2000, 0, 0};
  int32_t keys[750];
  ASSERT_EQ(model_->computeKeys(0, t, compare, 750, keys, false), 6);
  EXPECT_EQ(keys[0], 430);
  EXPECT_EQ(keys[5], 375);
  std::vector<int32_t> all(keys, keys + 6);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<int32_t>{375, 380, 400, 405, 425, 430}));
  // The count is capped by wanted.
  EXPECT_EQ(model_->computeKeys(0, t, compare, 2, keys, false), 2);
}

// Filled with count templates of distinct shapes, 200 ticks apart, keyed, ready to finish.
void fillCalibratedModel(SourceSeparation& s, int32_t count) {
  // Replaces the model's templates and sets pitch ceiling 9. Pitches cycle through 1.75..2.25.
  // Amplitudes are random below 1000, with 1024 at harmonic 1 + i % 7, so the strongest harmonic
  // and keys vary.
  SeparationModel& m = *s.pModel;
  delete[] m.pTemplates;
  m.pTemplates = new CycleTemplate[static_cast<size_t>(count)];
  m.iTemplateCount = m.iTemplateCapacity = count;
  m.pitchCeiling = 9;
  s.calibrated = 1;
  std::mt19937 random(3);
  for (int32_t i = 0; i < count; ++i) {
    CycleTemplate& t = m.pTemplates[i];
    t.pitch = 1.75f + 0.125f * static_cast<float>(i % 5);
    t.position = 200 * i;
    t.usable = 1;
    for (int16_t& n : t.harmonicCount) n = 10;
    t.harmonicCount[0] = 0;
    for (int32_t k = 1; k <= 10; ++k) t.amplitude[k] = static_cast<int16_t>(random() % 1000);
    t.amplitude[1 + i % 7] = 1024;
    s.computeKeys(0, t, nullptr, 1, &t.key, true);
  }
}

TEST_F(TemplateKeysTest, FinishBuildsAConsistentKeyIndex) {
  fillCalibratedModel(*model_, 499);
  // 499 templates are refused, while the 500 below are accepted.
  EXPECT_FALSE(model_->finishRegistration()) << "499 templates are too few";
  fillCalibratedModel(*model_, 500);
  SeparationModel& m = *model_->pModel;
  // A near copy of template 100 at 161 ticks goes; one of template 101 at 160 ticks stays.
  m.pTemplates[400] = m.pTemplates[100];
  m.pTemplates[400].position = m.pTemplates[100].position + 161;
  // Raising harmonic 10 can change its class, so the key is recomputed.
  m.pTemplates[400].amplitude[10] = static_cast<int16_t>(m.pTemplates[100].amplitude[10] + 102);
  model_->computeKeys(0, m.pTemplates[400], nullptr, 1, &m.pTemplates[400].key, true);
  m.pTemplates[401] = m.pTemplates[101];
  m.pTemplates[401].position = m.pTemplates[101].position + 160;
  ASSERT_TRUE(model_->finishRegistration());
  EXPECT_EQ(m.iTemplateCount, 499);
  EXPECT_EQ(m.bReady, 1);

  // Checks the following: the key table ascends strictly; small keys' lookup points back to their
  // entry; each slot's chain holds exactly count templates of that key with non-increasing sort
  // values and the right tail; and the counts add up to all templates.
  int32_t total = 0;
  for (int32_t j = 0; j < m.keyCount; ++j) {
    if (j > 0) {
      EXPECT_LT(m.keyTable[j - 1].key, m.keyTable[j].key);
    }
    const int32_t key = m.keyTable[j].key;
    const int32_t n = m.keyTable[j].count;
    total += n;
    if (key < 5000) {
      EXPECT_EQ(m.keyLookup[key], j);
    }
    for (int32_t s = 1; s < 7; ++s) {
      int32_t walked = 0, last = -1, previousValue = 1 << 30;
      for (int32_t at = m.keyChains[j][s].head; at >= 0; at = m.pTemplates[at].next[s]) {
        // This bound stops the walk on a chain that loops.
        ASSERT_LT(walked, n) << "chain longer than its count";
        EXPECT_EQ(m.pTemplates[at].key, key);
        EXPECT_LE(m.pTemplates[at].sortValue[s], previousValue);
        previousValue = m.pTemplates[at].sortValue[s];
        last = at;
        ++walked;
      }
      EXPECT_EQ(walked, n);
      EXPECT_EQ(m.keyChains[j][s].tail, last);
    }
  }
  EXPECT_EQ(total, m.iTemplateCount);
  int32_t present = 0;
  // 65535 marks an empty lookup entry, so filled entries must match the keys below 5000 one for
  // one.
  for (uint16_t index : m.keyLookup) present += index != 65535;
  int32_t small = 0;
  for (int32_t j = 0; j < m.keyCount; ++j) small += m.keyTable[j].key < 5000;
  EXPECT_EQ(present, small);
}

// Finishing is refused both without calibration and with a pitch ceiling of 0.
TEST_F(TemplateKeysTest, FinishNeedsACalibratedModel) {
  fillCalibratedModel(*model_, 600);
  model_->calibrated = 0;
  EXPECT_FALSE(model_->finishRegistration());
  model_->calibrated = 1;
  model_->pModel->pitchCeiling = 0;
  EXPECT_FALSE(model_->finishRegistration());
}

}  // namespace
