// Harmonics that moved by one bin since the previous entry: their bins are marked with the
// direction, so that the gain mask can carry its gain along.
#include <gtest/gtest.h>

#include <map>

#include "engine/separation/tests/separation_fixture.h"

namespace {

using PeakShiftsTest = SeparationTest;

TEST_F(PeakShiftsTest, AHarmonicOneBinAwayWithAHigherGainThereIsMarked) {
  struct Case {
    const char* what;
    int16_t bin;       // harmonic 3 in the entry
    int16_t previous;  // harmonic 3 in the entry before
    float maskAtBin, maskAtPrevious;
    std::map<int32_t, int16_t> marks;
  };
  const Case cases[] = {
      {"moved down from 13 to 12", 12, 13, 0.5f, 0.8f, {{11, -1}, {12, -1}, {13, -1}}},
      {"moved up from 11 to 12", 12, 11, 0.5f, 0.8f, {{11, 1}, {12, 1}, {13, 1}}},
      {"the mask is higher where it arrived", 12, 13, 0.8f, 0.5f, {}},
      {"the mask is equal", 12, 13, 0.6f, 0.6f, {}},
      {"moved by two bins", 12, 14, 0.5f, 0.8f, {}},
      {"moved down to the band's second-last bin: the last stays unmarked", 62, 63, 0.5f, 0.8f,
       {{61, -1}, {62, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Harmonics at bins 4, 8 and 12 in both entries, all above 204; then harmonic 3 moves.
    entry(19, {300, 1024, 300}).harmonicBin[3] = c.previous;
    AnalysisEntry& e = entry(20, {300, 1024, 300});
    e.harmonicBin[3] = c.bin;
    for (float& g : s->gainMask) g = 0.7f;
    s->gainMask[c.bin] = c.maskAtBin;
    s->gainMask[c.previous] = c.maskAtPrevious;
    s->markPeakShifts(20);
    for (int32_t b = 0; b < 64; ++b) {
      const auto mark = c.marks.find(b);
      EXPECT_EQ(e.shiftMarks[b], mark == c.marks.end() ? 0 : mark->second) << "bin " << b;
    }
    EXPECT_EQ(e.shiftMarksPresent, c.marks.empty() ? 0 : 1);
  }
}

}  // namespace
