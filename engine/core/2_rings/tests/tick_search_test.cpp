// The band searches find exactly the tick the plain loops find: every range within spans of
// awkward lengths (one tick, one short of a window, a window, one past, two windows and one
// past), values at the ends of the 16-bit range and at the bands' edges, degenerate bands, and
// the sample ring read across its end. Each span lives in an array of exactly its size, so a
// window read beyond it shows in the sanitizer build.
#include "engine/core/2_rings/tick_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using tick_search::ArraySource;
using tick_search::RingSource;
using tick_search::searchDown;
using tick_search::searchUp;

struct Band {
  std::string name;
  TickBand band;
  std::function<bool(int32_t)> passes;  // the test written out on the distance
};

std::vector<Band> hardBands() {
  std::vector<Band> bands;
  for (int32_t v : {-32768, -1, 0, 100, 32767}) {
    for (int32_t w : {INT32_MIN, -1, 0, 1, 2, 40000, INT32_MAX}) {
      const std::string at = " v " + std::to_string(v) + " w " + std::to_string(w);
      const auto d = [v](int32_t x) { return std::llabs(int64_t{x} - v); };
      bands.push_back({"far" + at, TickBand::farFrom(v, w), [=](int32_t x) { return d(x) >= w; }});
      bands.push_back({"close" + at, TickBand::closeTo(v, w), [=](int32_t x) { return d(x) <= w; }});
      bands.push_back({"below" + at, TickBand::below(v, w),
                       [=](int32_t x) { return v - int64_t{x} >= w; }});
      bands.push_back({"above" + at, TickBand::above(v, w),
                       [=](int32_t x) { return int64_t{x} - v >= w; }});
    }
  }
  return bands;
}

// Values at and beside the bands' edges, most of them; now and then any 16-bit value.
int16_t hardValue(std::mt19937& random) {
  static const int16_t kEdges[] = {-32768, -32767, -2, -1, 0, 1, 2, 99, 100, 101, 32766, 32767};
  const uint32_t pick = random() % 16;
  return pick < 12 ? kEdges[pick] : static_cast<int16_t>(random());
}

template <typename Source>
int32_t referenceUp(const Source& s, int32_t from, int32_t to, const Band& b) {
  for (int32_t t = from; t <= to; ++t) {
    if (b.passes(s.at(t))) return t;
  }
  return kNotSet;
}

template <typename Source>
int32_t referenceDown(const Source& s, int32_t from, int32_t to, const Band& b) {
  for (int32_t t = from; t >= to; --t) {
    if (b.passes(s.at(t))) return t;
  }
  return kNotSet;
}

// Every range of ticks lo..hi (from empty ranges to all of them), both ways, for every band.
template <typename Source>
void expectPlainResults(const Source& s, int32_t lo, int32_t hi, const std::vector<Band>& bands) {
  for (const Band& b : bands) {
    for (int32_t from = lo; from <= hi; ++from) {
      for (int32_t to = from - 1; to <= hi; ++to) {
        ASSERT_EQ(searchUp(s, from, to, b.band), referenceUp(s, from, to, b)) << b.name << " up " << from << ".." << to;
      }
      for (int32_t to = from + 1; to >= lo; --to) {
        ASSERT_EQ(searchDown(s, from, to, b.band), referenceDown(s, from, to, b))
            << b.name << " down " << from << ".." << to;
      }
    }
  }
}

TEST(TickSearchTest, ArraySpansGiveThePlainLoopsTicks) {
  const std::vector<Band> bands = hardBands();
  std::mt19937 random(36);
  for (int32_t length : {1, 2, 7, 8, 9, 16, 17, 25}) {
    for (int32_t round = 0; round < 3; ++round) {
      SCOPED_TRACE("span of " + std::to_string(length) + ", round " + std::to_string(round));
      auto ticks = std::make_unique<int16_t[]>(length);
      for (int32_t i = 0; i < length; ++i) ticks[i] = hardValue(random);
      const int32_t first = 1000, last = first + length - 1;
      expectPlainResults(ArraySource{ticks.get(), first, first, last}, first, last, bands);
    }
  }
}

TEST(TickSearchTest, RingReadsGiveThePlainLoopsTicksAcrossTheRingsEnd) {
  const std::vector<Band> bands = hardBands();
  std::mt19937 random(8000);
  auto ring = std::make_unique<SampleRing>();
  for (int16_t& tick : ring->asTicks) tick = hardValue(random);
  const int32_t base = 2 * SampleRing::kTicks;
  ring->iReadBase = base;
  const RingSource source(ring.get());
  expectPlainResults(source, base + SampleRing::kTicks - 19, base + SampleRing::kTicks + 9, bands);
  ring->iReadBase = base;
  expectPlainResults(source, base - 9, base + 19, bands);
}

}  // namespace
