// The comfort noise's level trackers: the input's cycle levels and the processed blocks' levels,
// each following its floor and deciding between speech and background.
#include <algorithm>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/number_formats.h"
#include "spectral_analyser.h"

namespace {

uint32_t squared(int32_t x) { return static_cast<uint32_t>(x) * static_cast<uint32_t>(x); }

}  // namespace

// Stays inactive until e first exceeds 100 and then more than 500 ticks pass. From then on, each
// call moves the floor, threshold and smoothed threshold, and decides speech from e and the
// comparison energy r.
void SpectralAnalyser::updateLevelTracker(LevelTracker& t, int32_t tickTime, uint32_t e,
                                          uint32_t r) {
  if (!t.bActive) {
    if (t.iStartTime < 0 && e > 100) t.iStartTime = tickTime;
    if (t.iStartTime >= 0 && tickTime - t.iStartTime > 500) t.bActive = 1;
    if (!t.bActive) return;
  }

  t.uLevel = std::max(e, 1000u);
  t.uPeak = std::max(t.uPeak, t.uLevel);
  // The floor rises by 1/256 of itself (at most 976), never above the peak. Otherwise it falls to
  // 7/8 floor plus 1/8 level. uFloorMin records only after 40,000 ticks.
  if (t.uLevel >= t.uFloor) {
    t.uFloor = std::min(t.uFloor + std::min(t.uFloor >> 8, 976u), t.uPeak);
  } else {
    t.uFloor = (t.uFloor >> 3) * 7 + (t.uLevel >> 3);
    if (t.uFloor < t.uFloorMin && tickTime - t.iStartTime > 40000) t.uFloorMin = t.uFloor;
  }

  // q is the peak's margin over the floor in 64ths of the peak. Example: peak 64,000 and floor
  // 16,000 give q = 48000 / 1001 + 1 = 48, and the last branch sets 250 · 160 = 40,000.
  const uint32_t q = (t.uPeak - t.uFloor) / ((t.uPeak >> 6) + 1) + 1;
  if ((t.uPeak >> 2) < t.uFloor || t.uFloor > 1000000) {
    t.uThreshold = (t.uFloor >> 6) * (q + 64);
  } else if ((t.uPeak >> 10) > t.uFloor && !t.bSpeech) {
    t.uThreshold = t.uFloor * 4;
  } else {
    t.uThreshold = (t.uFloor >> 6) * (2 * q + 64);
  }
  if (!t.bSpeech && t.uSmoothed > t.uThreshold) {
    t.uSmoothed = (t.uSmoothed >> 4) * 15 + (t.uThreshold >> 4);
  } else {
    t.uSmoothed = (t.uSmoothed >> 3) * 7 + (t.uThreshold >> 3);
  }

  const uint64_t e64 = e;
  const uint64_t r64 = r;
  // The 64-bit copies keep 2 · r and r + 1000 from wrapping.
  const bool loud = e > 1000 && (t.uLevel >= t.uSmoothed || e64 > 2 * r64);
  if (t.bSpeech) {
    if (loud) {
      t.iQuietCount = 0;
      ++t.iLoudCount;
    } else if ((e < 1000 && e64 < r64 + 1000 && r64 < e64 + 1000) || e > r / 4) {
      ++t.iQuietCount;
      // Speech ends only after more than 20 quiet calls with the level below the smoothed
      // threshold.
      if (t.uLevel < t.uSmoothed && t.iQuietCount > 20) {
        t.bSpeech = 0;
        t.iLoudCount = 20;
      }
    } else if (e < r / 8) {
      t.iQuietCount = 1;
    }
  } else if (loud) {
    ++t.iLoudCount;
    // Speech starts on a level at least twice the smoothed threshold or on the third loud call in
    // a row.
    if (static_cast<uint64_t>(t.uLevel) >= 2 * static_cast<uint64_t>(t.uSmoothed) ||
        t.iLoudCount > 2) {
      t.bSpeech = 1;
      t.iQuietCount = 0;
    }
  } else {
    t.iLoudCount = 0;
    ++t.iQuietCount;
  }
}

void SpectralAnalyser::trackCycleLevel(int32_t tickTime, int32_t cycle) {
  const CycleRing& cycles = *pContext->pCycleRing;
  const int32_t a = cycles.peakToPeak(cycle, 4);
  int32_t b = a;
  // Once past tick 512, the last four cycles' peak-to-peak is compared with that of six cycles
  // back; before that both energies are equal.
  if (tickTime > 512) b = cycles.peakToPeak((cycle + CycleRing::kCycles - 6) % CycleRing::kCycles, 4);
  updateLevelTracker(cycleTracker, tickTime, squared(a >> 2), squared(b >> 2));
}

void SpectralAnalyser::trackBlockLevel(int32_t tickTime, const int16_t* samples, int32_t minimum,
                                       int32_t maximum) {
  // Shifts the earlier blocks' extremes down, so the energy spans this block and the three before
  // it.
  for (int32_t i = 3; i > 0; --i) {
    aiBlockMax[i] = aiBlockMax[i - 1];
    aiBlockMin[i] = aiBlockMin[i - 1];
  }
  iMax4 = std::max({aiBlockMax[1], aiBlockMax[2], aiBlockMax[3]});
  iMin4 = std::min({aiBlockMin[1], aiBlockMin[2], aiBlockMin[3]});

  int32_t high;
  int32_t low;
  if (samples != nullptr) {
    high = low = samples[0];
    for (int32_t i = 1; i < iBlockLength; ++i) {
      high = std::max<int32_t>(high, samples[i]);
      low = std::min<int32_t>(low, samples[i]);
    }
  } else {
    // Without samples, the given extremes are clamped to ±kI16Max, and low is kept no higher than
    // high.
    high = std::clamp(maximum, -kI16Max, kI16Max);
    low = std::min(std::max(minimum, -kI16Max), high);
  }
  aiBlockMax[0] = high;
  aiBlockMin[0] = low;
  iMax4 = std::max(iMax4, high);
  iMin4 = std::min(iMin4, low);

  const uint32_t e = squared((iMax4 - iMin4) >> 2);
  iComfortEnergy = iNoiseEnergy + static_cast<int32_t>(e);
  updateLevelTracker(blockTracker, tickTime, e, e);
}
