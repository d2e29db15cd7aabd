// The channel's spectral toolbox: transforms, noise estimate, suppression and comfort noise.
//
// Spectrum convention of every transform here: for n real samples x, R[k] = sum x[j]·cos(2πjk/n)
// and I[k] = sum x[j]·sin(2πjk/n), unscaled.
// - Packed layout (n floats): [0] = R[0], [1] = R[n/2], [2k] = R[k], [2k+1] = I[k] for 0 < k < n/2.
// - Extended layout (n + 2 floats): [2k] = R[k], [2k+1] = I[k] for 0 <= k <= n/2, with I[0] and
//   I[n/2] written as 0.
// Inverse transforms take the packed layout and return (n/2)·x; callers scale by 2/n themselves.
#pragma once

#include <cstdint>

#include "engine/core/number_formats.h"
#include "fft_setup.h"
#include "noise_estimate.h"

// Length of the padded transforms for m values: the smallest power of two >= m (m up to
// 4,096), at least 2.
int32_t paddedFftSize(int32_t m);

struct ChannelContext;

// Follows the energy of a level (cycles of the input, or processed blocks) and decides whether
// it is speech or background. Energies are unsigned 32-bit.
struct LevelTracker {
  int32_t iStartTime = -1;  // tick of the first loud input, -1 before
  uint8_t bActive = 0;
  uint8_t bSpeech = 1;
  int32_t iQuietCount = 0;
  int32_t iLoudCount = 10;
  uint32_t uLevel = 1;
  uint32_t uPeak = 250000;
  uint32_t uFloor = 250000;
  uint32_t uFloorMin = 268402689;  // 16,383 squared
  uint32_t uThreshold = 0;
  uint32_t uSmoothed = 62500;
};

struct FftHistogram;

class SpectralAnalyser {
 public:
  // The noise estimate's initial state.
  static void initNoiseEstimate(NoiseEstimate& estimate);
  // Spectral suppression of one window of setup's N samples from ring[start] (wrapping at
  // ringLength), first and last tick tF..tL: leaves the suppressed packed spectrum in afWork.
  // With α below 2 and no separation step, the spectrum is left as transformed.
  void suppressNoise(FftSetup& setup, const int16_t* ring, int32_t start, int32_t ringLength,
                     NoiseEstimate& estimate, int32_t firstTick, int32_t lastTick);
  // suppressNoise, then the setup's size n of output samples from the suppressed spectrum.
  void suppressNoiseAndSynthesise(FftSetup& setup, const int16_t* ring, int32_t start,
                                  int32_t ringLength, NoiseEstimate& estimate, int32_t firstTick,
                                  int32_t lastTick, int16_t* out);
  // n samples from the packed spectrum in afWork, scaled by 2/n and limited to ±32,512.
  void resynthesise(int32_t n, int16_t* out);

  // Comfort noise of an echo-canceller microphone-side context. Its transforms use the echo
  // canceller's two-cycle set-up; without a canceller nothing is transformed.
  void initComfortNoise();
  void trackCycleLevel(int32_t tickTime, int32_t cycle);
  // samples: the block's iBlockLength samples, or null to use the given minimum and maximum.
  void trackBlockLevel(int32_t tickTime, const int16_t* samples, int32_t minimum,
                       int32_t maximum);
  void updateLevelTracker(LevelTracker& tracker, int32_t tickTime, uint32_t energy,
                          uint32_t reference);
  // spectrum: the cycle's extended-layout spectrum, or null to transform the input here.
  void estimateNoiseSpectrum(int32_t cycle, const float* spectrum);
  // Shapes the echo gain (Q7, in and out), decides bComfortActive, makes the comfort spectrum
  // and, when synthesise is set, the next comfort-noise samples in asComfortNoise.
  void makeComfortNoise(int32_t cycle, bool synthesise, int32_t& gain);
  // Nothing to clear: the transforms keep no state between calls.
  void reset();

  // Tables of the radix-4 transform of size 4·count: `count` twiddle floats into table (with the
  // bit-reversal work area in work), and `count` cosine floats into the part that follows them.
  static void makeTwiddleTable(int32_t count, int32_t* work, float* table);
  static void makeCosTable(int32_t count, int32_t* work, float* table);
  // In-place radix-4 real transform of n floats (n a power of two, 2..2,048): forward when
  // sign >= 0, inverse otherwise. work and tables as the two table builders left them for n.
  static void realFft(int32_t n, int32_t sign, float* data, int32_t* work, const float* tables);
  // realFft(+1) of the n floats in from into to (apart); from is left in a transform's order.
  static void realFftInto(int32_t n, float* from, float* to, const int32_t* work,
                          const float* tables);
  // realFft(-1) of data (left in a transform's order), then out[i] = x[i]·factor[i] for i < count.
  static void inverseRealFftTimes(int32_t n, float* data, const float* factor, float* out,
                                  int32_t count, const int32_t* work, const float* tables);
  // rescaleSpectrum's core on a packed spectrum of n floats (n >= 8): the inverse transform, its
  // first `keep` values (even, at most n/2) times scale and the rest +0, transformed forward;
  // the bits of realFft(-1), that scaling and zeroing, and realFft(+1) in turn. scratch: n floats.
  static void constrainSpectrum(int32_t n, float* data, float scale, int32_t keep, float* scratch,
                                const int32_t* work, const float* tables);

  // The second transform. It pads to L, the smallest power of two >= m (2..4,096), so data must
  // hold L floats. Its spectra use the same packed layout, so either transform inverts the other.
  static void paddedRealFft(int32_t m, float* data);
  static void paddedInverseRealFft(int32_t m, float* data);
  // Its two stages. complexFftOneBased: `points` interleaved complex values (the first at
  // data[0]), in place, with the positive exponent when sign >= 0 and the negative one otherwise,
  // unscaled. realFftOneBased: the real transform of n floats built on it, forward when
  // sign >= 0; the inverse returns (n/2)·x.
  static void complexFftOneBased(float* data, int32_t points, int32_t sign);
  static void realFftOneBased(float* data, int32_t n, int32_t sign);

  // Frame transforms over setup's N samples: windowed, zero-padded to its size n, forward.
  // fftFromRing leaves the packed spectrum in afWork. The others write the extended layout into
  // afWork when toWork is set (and then copy it to out), else straight into out.
  void fftFromRing(FftSetup& setup, const int16_t* ring, int32_t start, int32_t ringLength);
  void fftFromSamples(FftSetup& setup, bool toWork, const int16_t* samples, float* out);
  void fftFromRingTo(FftSetup& setup, bool toWork, const int16_t* ring, int32_t start,
                     int32_t ringLength, float* out);
  void fftFromFloats(FftSetup& setup, bool toWork, const float* samples, float* out);
  // Inverse of an extended-layout spectrum; out receives N samples times the synthesis window
  // (no 2/n factor). With fromWork the spectrum is copied to afWork first and stays intact;
  // otherwise it is transformed in place and lost.
  void inverseFft(FftSetup& setup, bool fromWork, float* spectrum, float* out);
  // Time-domain constraint of an extended-layout spectrum, in place: the first N/2 samples of its
  // inverse are multiplied by scale, the zeroCount samples after them become 0, the rest stay.
  void rescaleSpectrum(FftSetup& setup, float* spectrum, float scale, int32_t zeroCount);

  // Magnitude spectrum of the tick span tF..tL, padded to the next power of two P: afMagnitude[k]
  // for k = 0..b (bin 0 combines the DC and Nyquist terms). false when the span is empty or
  // longer than 4,096 ticks, or b is outside 0..P/2 - 1 or the magnitude buffer; nothing is then
  // computed.
  bool fftFilter(int32_t b, int32_t tF, int32_t tL);
  // Bins 1..6 of the span's spectrum in percent of the strongest of them (at least 1.0).
  void buildFftHistogram(FftHistogram& h, int32_t tF, int32_t tL);
  // The dominant period (ticks) of a span whose energy lies above the speaker's pitch range, or 0.
  int32_t periodFromSpectrum(int32_t tF, int32_t tL);
  // Mode 0: the loose comparison of segment judging; mode 1: the strict one of registration.
  static bool fftHistogramsSimilar(int32_t mode, const FftHistogram& a, const FftHistogram& b);
  // Similar to one of the profile's histograms.
  bool matchFftHistogram(int32_t mode, const FftHistogram& h) const;

  static constexpr int32_t kMaxFilterTicks = 4096;
  static constexpr int32_t kMagnitudes = 2048;

  // Comfort-noise generator.
  int32_t iBlockLength = 32;  // samples per cycle
  LevelTracker cycleTracker;  // the input's cycle levels
  LevelTracker blockTracker;  // the processed blocks' levels, with their last four extremes:
  int32_t aiBlockMax[4] = {-65535, -65535, -65535, -65535};
  int32_t aiBlockMin[4] = {65535, 65535, 65535, 65535};
  int32_t iMax4 = -65535;
  int32_t iMin4 = 65535;
  int16_t asComfortNoise[514] = {};  // this cycle's samples first, then those of the next
  float afSynthesis[514] = {};
  float afComfortSpectrum[514] = {};  // random-phase spectrum, extended layout
  const float* pfNoiseSpectrum = nullptr;  // spectrum of the last noise-spectrum update
  float* pfComfortSpectrum = nullptr;  // the comfort spectrum when made without synthesis
  uint32_t uSeed = 1;
  int32_t iComfortEnergy = 0;  // iNoiseEnergy plus the last block energy
  uint8_t bComfortActive = 0;
  int32_t iComfortLevel = 0;  // Q7
  int32_t iGain = kQ7One;         // echo gain after shaping
  int32_t iPrevGain = kQ7One;
  int32_t iLastInputGain = kQ7One;
  int32_t iEstimateCount = 0;
  int32_t iFastEstimateCount = 0;  // updates with a rate of at least 0.001
  float fKeep = 1.0f;              // 1 - the last update rate
  int32_t iNoiseEnergy = 1000;     // background's cycle energy
  float afNoisePower[257] = {};    // background power per bin

  ChannelContext* pContext = nullptr;
  int32_t iFloorResetCount = 5;
  // Room for the largest padded span of fftFilter.
  float afWork[kMaxFilterTicks] = {};
  float afMagnitude[kMagnitudes] = {};  // magnitudes of the last fftFilter
  float afFrameWork[kMaxFftSize] = {};  // the frame transforms' time-domain frame

 private:
  bool separationTakesPart() const;
  void applyFloorGains(NoiseEstimate& estimate, int32_t fftSize, int32_t firstTick,
                       int32_t lastTick);
  void smoothGains(NoiseEstimate& estimate, int32_t fftSize);
  void runSeparation(NoiseEstimate& estimate, int32_t fftSize, int32_t firstTick,
                     int32_t lastTick);
  FftSetup* comfortFft() const;
  float noiseUpdateRate(uint32_t cycleEnergy) const;
  void shapeGain(int32_t& gain);

  float afRawGain[1024] = {};  // this window's unsmoothed gain per bin
  float afSavedSpectrum[2048] = {};  // afWork kept across the separation step
};
