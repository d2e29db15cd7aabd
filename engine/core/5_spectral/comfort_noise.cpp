// Comfort noise: the background's cycle energy and power spectrum, learnt while the input is
// not speech, and noise of that spectrum with random phases for the gaps of echo suppression.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/number_formats.h"
#include "engine/echo/echo_canceller.h"
#include "comfort_phases.h"
#include "spectral_analyser.h"

void SpectralAnalyser::initComfortNoise() {
  comfortPhaseTable();  // filled here, at set-up, rather than in the first comfort frame
  iBlockLength = 32 * pContext->rateFactor();
  cycleTracker = LevelTracker{};
  blockTracker = LevelTracker{};
  for (int32_t i = 0; i < 4; ++i) {
    aiBlockMax[i] = -65535;
    aiBlockMin[i] = 65535;
  }
  iMax4 = -65535;
  iMin4 = 65535;
  bComfortActive = 0;
  iComfortLevel = pContext->sComfortNoiseLevel;
  iGain = iPrevGain = iLastInputGain = kQ7One;
  iEstimateCount = 0;
  iFastEstimateCount = 0;
  iNoiseEnergy = 1000;
  uSeed = 1;
  std::fill(std::begin(asComfortNoise), std::end(asComfortNoise), int16_t{0});
  std::fill(std::begin(afNoisePower), std::end(afNoisePower), 0.0f);
}

FftSetup* SpectralAnalyser::comfortFft() const {
  EchoCanceller* canceller = pContext->pEchoCanceller;
  if (canceller == nullptr || canceller->fftSetup2.iFftSize == 0) return nullptr;
  return &canceller->fftSetup2;
}

// Update rate of the noise estimates for a cycle energy e7: fast while the channel starts up
// quietly, otherwise quick to fall and slow to rise.
float SpectralAnalyser::noiseUpdateRate(uint32_t e7) const {
  const LevelTracker& t = cycleTracker;
  const float base = t.iQuietCount > 40 ? 0.01f : 0.0001f;
  float rate;
  const bool startUp = iFastEstimateCount <= 100 && iEstimateCount <= 2500 &&
                       t.iQuietCount > 80 && t.iLoudCount == 0 &&
                       static_cast<uint64_t>(t.uLevel) < 2 * static_cast<uint64_t>(t.uFloorMin);
  const float noise = static_cast<float>(iNoiseEnergy);
  if (startUp) {
    // A loud start-up level would give a rate above 1, which drives the estimates negative;
    // at most 1, the estimate takes the current cycle.
    rate = t.uLevel < (t.uFloor >> 2) * 3
               ? 0.001f
               : std::min(static_cast<float>(t.uLevel >> 15) * 0.01f, 1.0f);
  } else if (static_cast<int64_t>(e7) <= iNoiseEnergy) {
    rate = e7 == 0 ? 0.05f : std::min(noise * 0.01f / static_cast<float>(e7) + base, 0.05f);
  } else {
    rate = noise * 0.1f / static_cast<float>(e7) * base;
  }
  if (blockTracker.uLevel < t.uLevel / 2) rate *= 0.1f;
  return rate;
}

void SpectralAnalyser::estimateNoiseSpectrum(int32_t cycle, const float* spectrum) {
  pfNoiseSpectrum = spectrum;
  if (cycleTracker.bSpeech) return;

  ChannelContext& c = *pContext;
  const int32_t p = c.pCycleRing->peakToPeak(cycle, 7) >> 2;
  const uint32_t e7 = static_cast<uint32_t>(p) * static_cast<uint32_t>(p);

  FftSetup* setup = comfortFft();
  if (setup == nullptr) return;
  if (spectrum == nullptr) {
    // The two-cycle frame that starts five cycles back.
    const int32_t from = (cycle + CycleRing::kCycles - 5) % CycleRing::kCycles;
    const int32_t firstTick = c.pCycleRing->absoluteTime(from) - 31;
    SampleRing& ring = *c.pSampleRing;
    fftFromRingTo(*setup, false, ring.asSamples, ring.ringIndex(firstTick) * c.rateFactor(),
                  c.iRingSamples, afComfortSpectrum);
    pfNoiseSpectrum = afComfortSpectrum;
    spectrum = afComfortSpectrum;
  }

  const float rate = noiseUpdateRate(e7);
  fKeep = 1.0f - rate;
  if (rate > 0.0f) {
    const double r = rate;
    iNoiseEnergy = static_cast<int32_t>(iNoiseEnergy * (1.0 - r) + static_cast<double>(e7) * r);
    ++iEstimateCount;
    if (rate >= 0.001f) ++iFastEstimateCount;
    afNoisePower[0] = afNoisePower[0] * (1.0f - rate) + spectrum[0] * spectrum[0] * rate;
  }

  // A bin may exceed the larger of its two lower neighbours only by a: tones do not get in.
  const float a = static_cast<float>(
      std::min(std::min(cycleTracker.uFloor, cycleTracker.uLevel) >> 10, 300u));
  float previousMax = spectrum[0] * spectrum[0];
  float last = previousMax;
  const int32_t half = setup->iFftSize / 2;
  for (int32_t k = 1; k <= half; ++k) {
    const float re = spectrum[2 * k];
    const float im = spectrum[2 * k + 1];
    const float power = std::min(re * re + im * im, a + previousMax);
    afNoisePower[k] = afNoisePower[k] * (1.0f - rate) + power * rate;
    previousMax = std::max(last, power);
    last = power;
  }
}

// Gain shaping: the gain may not hold above 64 while the input is near the noise, and rises
// slowly unless the processed level is high against the input's peak.
void SpectralAnalyser::shapeGain(int32_t& gain) {
  const int32_t g = gain;
  iPrevGain = iGain;
  iGain = g;
  if (g > 64 && g >= iPrevGain &&
      static_cast<int64_t>(cycleTracker.uLevel) < 8 * static_cast<int64_t>(iNoiseEnergy)) {
    iGain = std::max(iPrevGain - 2, 64);
  } else if (iLastInputGain != iPrevGain && g - iPrevGain > 2) {
    const int32_t step = blockTracker.uLevel > cycleTracker.uPeak / 16 ? 30 : 2;
    iGain = std::min(g, iPrevGain + step);
  }
  iLastInputGain = g;
  gain = iGain;
}

void SpectralAnalyser::makeComfortNoise(int32_t, bool synthesise, int32_t& gain) {
  shapeGain(gain);

  if (iComfortLevel > 0 && (iComfortEnergy < 100000000 || iGain < 100)) {
    bComfortActive = 1;
  } else if (iComfortLevel == 0 || iComfortEnergy > 225000000 || iGain == kQ7One) {
    bComfortActive = 0;
  }
  FftSetup* setup = comfortFft();
  if (!bComfortActive || setup == nullptr) return;

  const int32_t n = setup->iFftSize;
  const ComfortPhase* phases = comfortPhaseTable();
  afComfortSpectrum[0] = 0.0f;
  afComfortSpectrum[1] = 0.0f;
  for (int32_t k = 1; k <= n / 2; ++k) {
    uSeed = uSeed * 1103515245u + 12345u;
    const ComfortPhase& phase = phases[(uSeed >> 16) & kComfortDrawMask];
    const float amplitude = std::sqrt(afNoisePower[k]);
    afComfortSpectrum[2 * k] = phase.cosine * amplitude;
    afComfortSpectrum[2 * k + 1] = phase.sine * amplitude;
  }

  if (!synthesise) {
    pfComfortSpectrum = afComfortSpectrum;
    return;
  }
  inverseFft(*setup, false, afComfortSpectrum, afSynthesis);
  auto sample = [](float x) { return static_cast<int32_t>(std::clamp(x, -kI16MaxF, kI16MaxF)); };
  const int32_t total = 2 * iBlockLength;
  for (int32_t i = 0; i < iBlockLength; ++i) {
    asComfortNoise[i] =
        static_cast<int16_t>(asComfortNoise[i + iBlockLength] + sample(afSynthesis[i]));
  }
  for (int32_t i = iBlockLength; i < total; ++i) {
    asComfortNoise[i] = static_cast<int16_t>(sample(afSynthesis[i]));
  }
}
