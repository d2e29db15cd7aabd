// Short spectra of 128 ticks: the near-end peak test (a tone or broadband sound that echo would not
// explain), the reference's low-band test, and the comparison of near-end and reference peaks.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/5_spectral/spectral_analyser.h"

using namespace echo;

namespace {

constexpr int32_t kSpectrumTicks = 128;
constexpr int32_t kBins = 64;  // 62.5 Hz each

// Transforms the 128 ticks from `first` of a context's ring; the magnitudes of bins 0 to 63 (bin 0
// combines the DC and Nyquist terms). Returns the analyser's packed spectrum.
const float* shortSpectrum(ChannelContext& c, FftSetup& setup, int32_t first, uint32_t* magnitudes) {
  // The window is taken from the ring position of `first`, so the caller picks where in the ring
  // the 128 ticks start.
  SampleRing& ring = *c.pSampleRing;
  SpectralAnalyser& analyser = *c.pSpectralAnalyser;
  analyser.fftFromRing(setup, ring.asTicks, ring.ringIndex(first), SampleRing::kTicks);
  const float* x = analyser.afWork;
  for (int32_t k = 0; k < kBins; ++k) {
    // The analyser output holds interleaved real and imaginary parts, so bin k's magnitude uses
    // x[2k] and x[2k+1].
    const float m = std::sqrt(x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1]);
    // 4294967040 is the largest float below 2^32, so anything at or above it saturates to
    // 0xFFFFFF00 instead of overflowing the cast.
    magnitudes[k] = m >= 4294967040.0f ? 0xFFFFFF00u : static_cast<uint32_t>(m);
  }
  return x;
}

uint32_t maxOf(const uint32_t* m, int32_t from, int32_t to) {
  // Both ends are inclusive, so maxOf(m, 0, 24) covers 25 bins.
  return *std::max_element(m + from, m + to + 1);
}

// Peaks of one magnitude spectrum walked bin by bin: a peak opens above the floor and above
// 3/2 of the lowest value since the last peak, and closes below half its value.
struct SpectrumPeaks {
  static constexpr int32_t kMaxPeaks = 20;
  uint32_t uFloor;
  uint32_t uBig;  // closed peaks above it need a partner in the other spectrum
  uint32_t auValue[kMaxPeaks] = {};
  // 65535 marks a slot that never held a peak, and partnered skips such slots.
  int32_t aiBin[kMaxPeaks] = {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
                              65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535};
  int32_t iClosed = 0;
  bool bOpen = false;
  bool bClosed = false;  // a closed peak waits to be examined
  uint32_t uHalf = 0;
  uint32_t uMin = 0;

  SpectrumPeaks(uint32_t floor, uint32_t big) : uFloor(floor), uBig(big) {}

  // False once 20 peaks have closed.
  bool add(uint32_t magnitude, int32_t k) {
    // n is the slot of the peak being built. It is clamped so that it never indexes past the
    // array.
    const int32_t n = std::min(iClosed, kMaxPeaks - 1);
    if (magnitude > uFloor &&
        uint64_t{magnitude} > std::max<uint64_t>(auValue[n], uint64_t{uMin} * 3 / 2)) {
      auValue[n] = magnitude;
      aiBin[n] = k;
      uHalf = magnitude / 2;
      bOpen = true;
    }
    // uMin starts at 0, so the 3/2 valley rule is vacuous until the first peak closes.
    uMin = std::min(uMin, magnitude);
    if (magnitude < uHalf && bOpen) {
      iClosed += 1;
      bClosed = true;
      bOpen = false;
      // The closing magnitude becomes the new valley, against which the next peak must rise by
      // half.
      uMin = magnitude;
      if (iClosed == kMaxPeaks) return false;
    }
    return true;
  }

  // The last closed peak, when big, has a partner within the tolerance among the other
  // spectrum's peaks, searched from its newest down, before any of them lies below it.
  bool partnered(const SpectrumPeaks& other, int32_t tolerance) {
    const int32_t last = iClosed - 1;
    // Callers reach this only after a close, so last is at least 0. Peaks at or below uBig count
    // as partnered.
    if (auValue[last] <= uBig) return true;
    bClosed = false;
    // Peaks in bins 0 and 1 are exempt from needing a partner.
    if (aiBin[last] <= 1) return true;
    // Bins grow with the slot index, so the walk goes from the other's highest bins downward. With
    // last at bin 30, tolerance 3 and the other's peaks at 40 then 28, 40 is passed over and 28
    // matches.
    for (int32_t j = std::min(other.iClosed, kMaxPeaks - 1); j >= 0; --j) {
      if (other.aiBin[j] == 65535) continue;
      if (std::abs(other.aiBin[j] - aiBin[last]) <= tolerance) return true;
      // Every older peak of the other lies lower still, so none can match once one is below by
      // more than the tolerance.
      if (other.aiBin[j] < aiBin[last]) return false;
    }
    return false;
  }
};

}  // namespace

void EchoCanceller::testNearPeak() {
  if (bHighBandBurst) {
    bNearPeak = 1;
    // A high-band burst counts as a peak without analysis and holds the state for at least 100
    // ticks past the cycle start.
    iNearPeakTime = std::max(iNearPeakTime, iCycleStart + 100);
    return;
  }
  bNearPeak = 0;
  const int32_t t0 = iCycleStart - 96;
  // The window starts 96 ticks before the cycle start, and the test needs that many ticks of
  // history and some reference.
  if (t0 < 0 || iRefNewest <= 0) return;
  const uint32_t level = static_cast<uint32_t>(iNearLevel);
  const uint32_t p = level * level;
  // Holding means the cycle end has not yet passed the stored peak time.
  const bool holding = iCycleEnd <= iNearPeakTime;
  if (p < static_cast<uint32_t>(iNearGateLevelHalf) ||
      (!holding && p < static_cast<uint32_t>(iNearGateLevel))) {
    iBroadbandSince = -1;
    return;
  }
  // Analysis is skipped when the reference dominates, or when the mode nibble is set, the time
  // domain is in charge and slot 0's delay is settled.
  if (pContext->sAecParamD < 10 && (iEchoFlags & 1) == 0) {
    const FilterSlot& main = aSlots[0];
    const bool settled = bDelayAgreed && iFdDelayCheck == iFdDelay && main.iPeakJitter < 20 &&
                         int64_t{main.newestPeak()} - iFdDelayStableTicks < 32 && iEchoState == 100;
    if (bReferenceDominant ||
        (((iModeWord >> 4) & 0x0F) != 0 && !frequencyDomainInCharge() && settled)) {
      return;
    }
  }

  uint32_t* m = aiNearMagnitudes;
  shortSpectrum(*pContext, fftSetup, t0, m);
  bNearTonal = 0;
  bNearBroadband = 0;
  // Bin 25 starts at 1562.5 Hz, so this split separates below and above roughly 1.5 kHz.
  const uint32_t lowMax = maxOf(m, 0, 24);
  const uint32_t highMax = maxOf(m, 25, 63);
  const uint32_t bandA = maxOf(m, 0, iLowBandTopBin);
  // Band B starts at bin 31, which is 1937.5 Hz.
  const uint32_t bandB = maxOf(m, 31, 63);
  const uint32_t top = maxOf(m, 0, 63);
  // topBin is the first bin holding the maximum.
  const int32_t topBin = static_cast<int32_t>(std::find(m, m + kBins, top) - m);

  bNearTonal = tonalPeak(m, lowMax, highMax, top, topBin) ? 1 : 0;
  // This is band B as a percentage of band A, with the divisor at least 1. For example, 50000 over
  // 20000 gives 250.
  const int64_t ratio = int64_t{bandB} * 100 / std::max<int64_t>(1, bandA);
  bNearBroadband = broadbandPeak(m, top, bandB, ratio) ? 1 : 0;

  if (bNearTonal || bNearBroadband) bNearPeak = 1;
  if (bNearTonal) iNearPeakTime = std::max(iNearPeakTime, iCycleStart + 100);
  if (bNearBroadband) {
    // A strong broadband peak holds for 1200 ticks instead of 400.
    const bool strong = top > 350000 && ratio > iBandRatioMinLong && bandB > static_cast<uint32_t>(iHighBandMin);
    iNearPeakTime = std::max(iNearPeakTime, iCycleStart + (strong ? 1200 : 400));
  }
}

// A tone of 1.7 to 1.9 kHz with little below 1.5 kHz: one or two close strong peaks.
bool EchoCanceller::tonalPeak(const uint32_t* m, uint32_t lowMax, uint32_t highMax, uint32_t top,
                              int32_t topBin) const {
  const bool holding = iCycleEnd <= iNearPeakTime;
  // While strictly before the peak time, the threshold drops to 90 percent.
  const int64_t threshold = iCycleEnd < iNearPeakTime ? int64_t{iTonalPeakMin} * 9 / 10 : iTonalPeakMin;
  // Bins 27 to 31 span 1687.5 to 1937.5 Hz.
  if (!(lowMax <= highMax && highMax >= threshold && topBin >= 27 && topBin <= 31)) return false;

  // Peaks of the high band: each opens above the floor and closes below 2/3 of its value.
  const uint32_t floor = highMax / 20;
  uint32_t level = floor;
  bool open = false;
  int32_t n = 0;
  uint32_t value[10] = {};
  int32_t bin[10] = {};
  for (int32_t k = 25; k < kBins; ++k) {
    // A bin joins a peak only if it beats the bin two below and the slot's current value. Since k
    // starts at 25, k - 2 stays in range.
    if (m[k] > floor && m[k] > std::max(m[k - 2], value[n])) {
      value[n] = m[k];
      bin[n] = k;
      // The close level is 2/3 of the peak but never below the floor.
      level = std::max(floor, value[n] * 2 / 3);
      open = true;
    }
    // Only closed peaks are counted in n. A peak still open at bin 63 is not counted.
    if (m[k] < level && open) {
      n += 1;
      open = false;
      if (n == 10) return false;
    }
  }

  // A louder top tolerates more low-band energy. With top 250000, d is 5, so lowMax must be at
  // most highMax / 5.
  uint32_t d;
  if (top > 300000) {
    d = 3;
  } else if (top > 200000 || holding) {
    d = 5;
  } else {
    d = top > 150000 ? 8 : 10;
  }
  if (lowMax > highMax / d) return false;

  int32_t strong = 0;
  int32_t lowest = kBins;
  int32_t highest = -1;
  int32_t spacing = 0;
  for (int32_t i = 0; i < n; ++i) {
    // A peak is strong at half the top, or at a quarter when it lies below the top bin.
    if (2 * uint64_t{value[i]} >= top || (bin[i] < topBin && 4 * uint64_t{value[i]} >= top)) {
      strong += 1;
      lowest = std::min(lowest, bin[i]);
      highest = std::max(highest, bin[i]);
      if (highest - lowest > 4) return false;
    }
    if (i >= 1) {
      // Gaps wider than 4 bins add one and others subtract one. Bins 26, 33 and 40 give +2 and
      // reject.
      spacing += bin[i] > bin[i - 1] + 4 ? 1 : -1;
      if (spacing > 1) return false;
    }
  }
  return (strong == 1 || strong == 2) && n <= 4 && lowest >= 27 && highest <= 31;
}

// Broadband near-end sound with a loud reference: few peaks, much energy above 1.9 kHz. Fires on
// the second positive cycle in a row.
bool EchoCanceller::broadbandPeak(const uint32_t* m, uint32_t top, uint32_t bandB, int64_t ratio) {
  // Peaks are counted above a third of the top. A new peak is counted only after the previous one
  // dropped below both the third and 2/3 of its height.
  const uint32_t third = top / 3;
  uint32_t cur = 0;
  uint32_t fall = 0;
  int32_t np = 0;
  int32_t npLow = 0;
  for (int32_t k = 0; k < kBins; ++k) {
    if (m[k] > third) {
      if (m[k] >= fall && m[k] > cur) {
        if (cur == 0) {
          np += 1;
          // npLow counts peaks that start below 1.5 kHz.
          if (k < 25) npLow += 1;
        }
        cur = m[k];
      }
    } else if (m[k] < fall) {
      cur = 0;
    }
    fall = cur * 2 / 3;
  }

  // The reference level is slot 0's, raised to the search level before the delay is agreed, and
  // raised to the partner's peak-to-peak two cycles back when a far echo was found.
  int64_t ref = iSlot0RefLevel;
  if (!bDelayAgreed && iSearchRefLevel > ref) ref = iSearchRefLevel;
  if (bFarEchoFound) {
    const CycleRing& refRing = *pPartner->pCycleRing;
    ref = std::max<int64_t>(ref, refRing.peakToPeak(previousCycle(previousCycle(refRing.iHead)), 10));
  }
  int64_t hi = iHighBandMin;
  int64_t rmin = iBandRatioMin;
  int32_t maxPeaks = top > static_cast<uint32_t>(iStrongPeakMin) ? iPeakCountBase + 2 : iPeakCountBase;
  int32_t maxLowPeaks = int64_t{iStrongPeakMin} * 3 / 2 < top ? 1 : 0;
  int64_t div = iRefLevelDivisor;
  int64_t big = iStrongPeakMin;
  const bool holding = iCycleEnd <= iNearPeakTime;
  // While holding, every limit is relaxed so that an ongoing sound keeps qualifying.
  if (holding) {
    hi = hi * 80 / 100;
    rmin = rmin * 80 / 100;
    maxPeaks = 2 * iPeakCountBase;
    maxLowPeaks += 2;
    div += 1;
    big = big * 3 / 4;
  }
  // A loud near end with a top above twice the big level and a reference above half the near level
  // relaxes the limits further.
  if (iNearLevel > iLoudNearLevel && top > 2 * big && ref > iNearLevel / 2) {
    rmin /= 2;
    maxPeaks = 4 * iPeakCountBase;
    maxLowPeaks = 5;
  }
  const bool positive = top > big &&
                        (iNearLevel > iLoudNearLevel || (!holding && iNearLevel > iLoudNearLevelHalf)) &&
                        ratio > rmin && bandB > hi && ref > 5000 && ref >= iNearLevel / div &&
                        np <= maxPeaks && npLow <= maxLowPeaks;
  if (!positive) {
    iBroadbandSince = -1;
    return false;
  }
  // The run must have started more than 32 ticks before the cycle end, so one positive cycle alone
  // never fires.
  if (iBroadbandSince > 0 && ticksSince(iCycleEnd, iBroadbandSince) > 32) return true;
  if (iBroadbandSince < 0) iBroadbandSince = iCycleStart;
  return false;
}

void EchoCanceller::captureReferenceSpectrum() {
  bRefLowBandOnly = 0;
  bRefSpectrumDone = 0;
  // A search span longer than 128 ticks cannot be covered by one short spectrum.
  if (int64_t{iSearchEnd} - iSearchStart + 1 > kSpectrumTicks) return;
  int64_t end = int64_t{iCycleEnd} - iSearchStart;
  // With the delay agreed, the window ends 64 ticks short of the locked delay. A delay of 200 ends
  // it 136 ticks before the cycle end.
  if (bDelayAgreed) end = int64_t{iCycleEnd} - std::max(0, iLockedDelay - 64);
  const int64_t start = end - (kSpectrumTicks - 1);
  // The span actually used must lie inside what the reference ring holds.
  if (start < iRefOldest || end > iRefNewest) return;

  // Done is set once the span is valid, even if the low-band test then fails.
  bRefSpectrumDone = 1;
  uint32_t unused[kBins];
  const float* x = shortSpectrum(*pPartner, fftSetup, static_cast<int32_t>(start), unused);
  uint32_t a = 0;
  // Raw components 0 to 35 are the real and imaginary parts of bins 0 to 17, up to 1062.5 Hz.
  for (int32_t i = 0; i < 36; ++i) a = std::max(a, static_cast<uint32_t>(std::fabs(x[i])));
  const float limit = static_cast<float>(a / 16);
  for (int32_t i = 36; i < kSpectrumTicks; ++i) {
    // Any higher component above 1/16 of the low maximum rules out a low-band-only reference.
    if (std::fabs(x[i]) > limit) return;
  }
  bRefLowBandOnly = 1;
  // The verdict holds for 256 ticks from the cycle start.
  iRefLowBandUntil = iCycleStart + 256;
}

void EchoCanceller::compareSpectra(int32_t strictness) {
  bSpectraMatch = 0;
  bSpectraCompared = 0;
  const int64_t w = bDelayAgreed ? 128 : int64_t{iSearchEnd} - iSearchStart + 1;
  // Without an agreed delay, slot 0 must cancel at least -100 with a length of at most 224.
  if (!(bDelayAgreed || (aSlots[0].iCancellation >= -100 && aSlots[0].iLength <= 224))) return;
  if (w > 224 || iNearLevel < 3000 || iSearchRefLevel < 3000 || w < 2) return;

  // The near window ends at the cycle end.
  const int32_t nearStart = iCycleEnd - (kSpectrumTicks - 1);
  if (nearStart < 0) return;
  const int64_t refEnd = bDelayAgreed ? int64_t{iCycleEnd} - std::max(0, iLockedDelay - 64)
                                      : int64_t{iCycleEnd} - iSearchStart;
  const int64_t refStart = refEnd - (kSpectrumTicks - 1);
  if (refStart < 0 || refEnd > iRefNewest) return;

  uint32_t* nearM = aiNearSpectrum;
  uint32_t* refM = aiRefSpectrum;
  shortSpectrum(*pContext, fftSetup, nearStart, nearM);
  shortSpectrum(*pPartner, fftSetup, static_cast<int32_t>(refStart), refM);
  const uint32_t nearMax = maxOf(nearM, 0, kBins - 1);
  const uint32_t refMax = maxOf(refM, 0, kBins - 1);
  if (!(nearMax > 20000 && refMax > 10000)) return;
  bSpectraCompared = 1;

  const int32_t nearTop = static_cast<int32_t>(std::find(nearM, nearM + kBins, nearMax) - nearM);
  const int32_t refTop = static_cast<int32_t>(std::find(refM, refM + kBins, refMax) - refM);
  // Strictness up to 5 allows 3 bins and checks 60 bins. Stricter settings allow 1 bin and check
  // all 64.
  const int32_t tolerance = strictness <= 5 ? 3 : 1;
  // From strictness 5 up, the two top bins must also lie within the tolerance.
  if (strictness >= 5 && std::abs(refTop - nearTop) > tolerance) return;
  const int32_t bins = strictness <= 5 ? 60 : 64;

  // Both floors are a quarter of the maximum. Strictness 0 raises the partner-needing level to
  // half for the near end and the full maximum for the reference.
  SpectrumPeaks nearPeaks{nearMax / 4, strictness != 0 ? nearMax / 3 : nearMax / 2};
  SpectrumPeaks refPeaks{refMax / 4, strictness != 0 ? refMax / 2 : refMax};
  bool match = true;
  for (int32_t k = 0; k < bins && match; ++k) {
    // If either side closes 20 peaks, the comparison ends without a match.
    if (!nearPeaks.add(nearM[k], k) || !refPeaks.add(refM[k], k)) return;
    if (nearPeaks.bClosed) match = nearPeaks.partnered(refPeaks, tolerance);
    if (match && refPeaks.bClosed) match = refPeaks.partnered(nearPeaks, tolerance);
  }
  // A match needs at least one closed near peak above bin 1.
  if (match && nearPeaks.iClosed >= 1 && nearPeaks.aiBin[nearPeaks.iClosed - 1] > 1) {
    iSpectraMatchTime = iCycleEnd;
    bSpectraMatch = 1;
  }
}
