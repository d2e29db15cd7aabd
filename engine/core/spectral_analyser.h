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

#include "fft_setup.h"

struct ChannelContext;
struct FftHistogram;

class SpectralAnalyser {
 public:
  void initComfortNoise();
  // Nothing to clear: the transforms keep no state between calls.
  void reset();

  // Tables of the radix-4 transform of size 4·count: `count` twiddle floats into table (with the
  // bit-reversal work area in work), and `count` cosine floats into the part that follows them.
  static void makeTwiddleTable(int32_t count, int32_t* work, float* table);
  static void makeCosTable(int32_t count, int32_t* work, float* table);
  // In-place radix-4 real transform of n floats (n a power of two, 2..2,048): forward when
  // sign >= 0, inverse otherwise. work and tables as the two table builders left them for n.
  static void realFft(int32_t n, int32_t sign, float* data, int32_t* work, const float* tables);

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

  ChannelContext* pContext = nullptr;
  int32_t iFloorResetCount = 5;
  // Room for the largest padded span of fftFilter.
  float afWork[kMaxFilterTicks] = {};
  float afMagnitude[kMagnitudes] = {};  // magnitudes of the last fftFilter
};
