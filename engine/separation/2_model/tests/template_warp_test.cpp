// The template warp's shortcuts against the plain forms: the anchor found from the per-bin index
// against the walk along the list, and the warp of single cells against a table of every cell.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/separation/nearest_integer.h"
#include "engine/separation/2_model/template_warp.h"

namespace {

// The walk from the head: the last anchor whose bin is below bin.
int32_t walkBefore(const Anchors& anchors, int32_t bin) {
  int32_t prev = 0;
  for (int32_t next = anchors.item[0].next; next >= 0 && anchors.item[next].bin < bin;
       next = anchors.item[next].next) {
    prev = next;
  }
  return prev;
}

// Every cell's warp, filled pair by pair along the list.
std::vector<int16_t> warpTable(const Anchors& anchors, int32_t cells, int32_t lastBin) {
  std::vector<int16_t> warp(static_cast<size_t>(cells), -999);
  for (int32_t at = 0; anchors.item[at].next >= 0; at = anchors.item[at].next) {
    const Anchor& a0 = anchors.item[at];
    const Anchor& a1 = anchors.item[a0.next];
    const float slope =
        static_cast<float>(a1.bin - a0.bin) / static_cast<float>(a1.position - a0.position);
    for (int32_t a = a0.position; a < a1.position; ++a) {
      warp[a] = static_cast<int16_t>(
          nearestInteger(static_cast<float>(a0.bin) + static_cast<float>(a - a0.position) * slope));
    }
  }
  warp[cells - 1] = static_cast<int16_t>(lastBin);
  return warp;
}

struct WarpCase {
  int32_t bins;     // s: 64 per rate slot
  int32_t cells;    // 320 per rate slot
  float stretch;    // ceiling / pitch
  int32_t tries;    // anchors offered
};

TEST(TemplateWarp, IndexedAnchorsAndSingleCellsMatchThePlainWalks) {
  const WarpCase cases[] = {{64, 320, 1.05f, 40}, {64, 320, 4.9f, 400}, {128, 640, 2.3f, 150},
                            {384, 1920, 1.7f, 600}, {384, 1920, 4.95f, 2000}};
  std::mt19937 random(36);
  for (const WarpCase& c : cases) {
    SCOPED_TRACE(c.cells);
    Anchors anchors;
    const int32_t stretched = static_cast<int32_t>(static_cast<float>(c.bins - 1) * c.stretch);
    anchors.place(0, 0, 0, 1);
    anchors.place(1, stretched < c.cells - 2 ? stretched : c.cells - 2, c.bins - 1, 2);
    anchors.place(2, c.cells - 1, c.bins - 1, -1);
    anchors.count = 3;
    std::uniform_int_distribution<int32_t> bin(-2, c.bins + 4);  // past both ends too
    std::uniform_int_distribution<int32_t> jitter(-4, 4);  // around the bin's stretched cell
    for (int32_t t = 0; t < c.tries; ++t) {
      const int32_t b = bin(random);
      if (anchors.hasBin(b)) continue;
      ASSERT_EQ(anchors.before(b), walkBefore(anchors, b)) << "bin " << b;
      anchors.insert(b, static_cast<int32_t>(static_cast<float>(b) * c.stretch) + jitter(random));
    }
    ASSERT_GT(anchors.count, 3);
    for (int32_t b = -1; b <= kMaxAnchors + 2; ++b) {
      ASSERT_EQ(anchors.before(b), walkBefore(anchors, b)) << "bin " << b;
    }

    const std::vector<int16_t> table = warpTable(anchors, c.cells, c.bins - 1);
    // Every cell in turn, then the harmonics' cells of a few ceilings (a walk each).
    WarpWalk every(anchors, c.cells, c.bins - 1);
    for (int32_t a = 0; a < c.cells; ++a) ASSERT_EQ(every.at(a), table[a]) << "cell " << a;
    for (int32_t ceiling : {1, 7, 23, 64}) {
      WarpWalk walk(anchors, c.cells, c.bins - 1);
      for (int32_t a = 0; a < c.cells; a += ceiling) ASSERT_EQ(walk.at(a), table[a]) << "cell " << a;
    }
  }
}

}  // namespace
