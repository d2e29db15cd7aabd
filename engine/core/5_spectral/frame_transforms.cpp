// Frame transforms: a windowed, zero-padded frame through the radix-4 transform, and back.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "spectral_analyser.h"

namespace {

// Pads the windowed frame with zeros up to the setup's size and transforms it forward into buf.
void transformFrame(FftSetup& setup, float* frame, float* buf) {
  for (int32_t i = setup.iFrameLength; i < setup.iFftSize; ++i) frame[i] = 0.0f;
  SpectralAnalyser::realFftInto(setup.iFftSize, frame, buf, setup.aiFftWork, setup.afFftTables);
}

// out[i] = in[i] · window[i] for count samples. The 16-bit samples become floats exactly, so
// four lanes at a time give the scalar products.
void windowRun(const int16_t* in, const float* window, float* out, int32_t count) {
  int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= count; i += 4) {
    const __m128i packed = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
    const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16);
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_loadu_ps(window + i)));
  }
#endif
  for (; i < count; ++i) out[i] = in[i] * window[i];
}

// out[i] = in[i] · factor[i] for count floats, four lanes at a time.
void multiplyRun(const float* in, const float* factor, float* out, int32_t count) {
  int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= count; i += 4) {
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(in + i), _mm_loadu_ps(factor + i)));
  }
#endif
  for (; i < count; ++i) out[i] = in[i] * factor[i];
}

// x[i] = x[i] · scale for count floats.
void scaleRun(float* x, float scale, int32_t count) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128 factor = _mm_set1_ps(scale);
  for (; i + 4 <= count; i += 4) _mm_storeu_ps(x + i, _mm_mul_ps(_mm_loadu_ps(x + i), factor));
#endif
  for (; i < count; ++i) x[i] *= scale;
}

// Windows N samples of a ring from start, continuing at index 0 past the ring's end.
void windowRing(const FftSetup& setup, const int16_t* ring, int32_t start, int32_t ringLength,
                float* buf) {
  const int32_t n = setup.iFrameLength;
  const float* window = setup.pfAnalysisWindow;
  const int32_t beforeEnd = std::clamp(ringLength - start, 0, n);
  if (beforeEnd > 0) windowRun(ring + start, window, buf, beforeEnd);
  windowRun(ring, window + beforeEnd, buf + beforeEnd, n - beforeEnd);
}

// Packed layout to extended layout: the Nyquist term moves from element 1 to element n.
void extendLayout(float* buf, int32_t n) {
  buf[n] = buf[1];
  buf[1] = 0.0f;
  buf[n + 1] = 0.0f;
}

// Extended layout back to packed layout.
void packLayout(float* buf, int32_t n) { buf[1] = buf[n]; }

}  // namespace

void SpectralAnalyser::fftFromRing(FftSetup& setup, const int16_t* ring, int32_t start,
                                   int32_t ringLength) {
  windowRing(setup, ring, start, ringLength, afFrameWork);
  transformFrame(setup, afFrameWork, afWork);
}

void SpectralAnalyser::fftFromSamples(FftSetup& setup, bool toWork, const int16_t* samples,
                                      float* out) {
  float* buf = toWork ? afWork : out;
  windowRun(samples, setup.pfAnalysisWindow, afFrameWork, setup.iFrameLength);
  transformFrame(setup, afFrameWork, buf);
  extendLayout(buf, setup.iFftSize);
  if (toWork) std::memcpy(out, afWork, sizeof(float) * (setup.iFftSize + 2));
}

void SpectralAnalyser::fftFromRingTo(FftSetup& setup, bool toWork, const int16_t* ring,
                                     int32_t start, int32_t ringLength, float* out) {
  float* buf = toWork ? afWork : out;
  windowRing(setup, ring, start, ringLength, afFrameWork);
  transformFrame(setup, afFrameWork, buf);
  extendLayout(buf, setup.iFftSize);
  if (toWork) std::memcpy(out, afWork, sizeof(float) * (setup.iFftSize + 2));
}

void SpectralAnalyser::fftFromFloats(FftSetup& setup, bool toWork, const float* samples,
                                     float* out) {
  float* buf = toWork ? afWork : out;
  multiplyRun(samples, setup.pfAnalysisWindow, afFrameWork, setup.iFrameLength);
  transformFrame(setup, afFrameWork, buf);
  extendLayout(buf, setup.iFftSize);
  if (toWork) std::memcpy(out, afWork, sizeof(float) * (setup.iFftSize + 2));
}

void SpectralAnalyser::inverseFft(FftSetup& setup, bool fromWork, float* spectrum, float* out) {
  const int32_t n = setup.iFftSize;
  float* buf = spectrum;
  if (fromWork) {
    std::memcpy(afWork, spectrum, sizeof(float) * (n + 2));
    buf = afWork;
  }
  packLayout(buf, n);
  inverseRealFftTimes(n, buf, setup.pfSynthesisWindow, out, setup.iFrameLength, setup.aiFftWork,
                      setup.afFftTables);
}

void SpectralAnalyser::rescaleSpectrum(FftSetup& setup, float* spectrum, float scale,
                                       int32_t zeroCount) {
  const int32_t n = setup.iFftSize;
  const int32_t half = setup.iFrameLength / 2;
  packLayout(spectrum, n);
  // Zeros up to the end and scaled values only in the first half: the transforms can skip them.
  if (n >= 8 && half % 2 == 0 && half <= n / 2 && half + zeroCount == n) {
    constrainSpectrum(n, spectrum, scale, half, afFrameWork, setup.aiFftWork,
                      setup.afFftTables);
    extendLayout(spectrum, n);
    return;
  }
  realFft(n, -1, spectrum, setup.aiFftWork, setup.afFftTables);
  scaleRun(spectrum, scale, half);
  for (int32_t i = half; i < half + zeroCount; ++i) spectrum[i] = 0.0f;
  realFft(n, +1, spectrum, setup.aiFftWork, setup.afFftTables);
  extendLayout(spectrum, n);
}
