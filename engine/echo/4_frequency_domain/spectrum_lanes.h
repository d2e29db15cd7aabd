// Sums and products over the frequency-domain filter's partitions, several bins or several
// partitions at a time in SSE2 lanes. Every output float gets exactly the operations of the plain
// per-bin loop, in its order, so the results are bit for bit those of the plain loops.
#pragma once

#include <cstdint>

struct FftSetup;
class SpectralAnalyser;

namespace spectrum_lanes {

// Largest and smallest value of a hop, as a walk in order with std::max and std::min finds them;
// the bounds start beyond any sample.
struct HopRange {
  float fMax = -2147483648.0f;
  float fMin = 2147483648.0f;
  void add(float v);
  float span() const { return fMax - fMin; }
};

// error[i] = near[i] - echo[i] for n samples, and the ranges of the three (near may be null).
void hopErrors(const int16_t* near, const float* echo, int32_t n, float* error, HopRange* nearRange,
               HopRange& echoRange, HopRange& errorRange);

// Both filters' outputs in one pass over the reference spectra: out[j] over the complex bins of
// `floats` interleaved floats is 0 plus, partition by partition, x[p] times filter p (re = xr wr -
// xi wi, im = xi wr + xr wi). Filter p starts at p * floats. A zero output float is always +0:
// the sums start at +0, and a sum is -0 only when both terms are.
void filterOutputs(const float* const* spectra, int32_t partitions, int32_t floats,
                   const float* foreground, const float* background, float* foregroundOut,
                   float* backgroundOut);

// Per partition of `floats` floats: the sum of its squares, in order from the first float.
void partitionEnergies(const float* filter, int32_t partitions, int32_t floats, float* energies);

// Per partition of `bins` complex bins: the sum of the bins' magnitudes sqrt(re re + im im), in
// bin order.
void partitionMagnitudes(const float* filter, int32_t partitions, int32_t bins, float* sums);

// out[i] = truncateToI32(clamp(v[i], -32767, 32767)) (+ previous[i] unless previous is null), for n
// samples; out may not overlap previous.
void limitSamples(const float* v, const int32_t* previous, int32_t n, int32_t* out);

// True when w[j] + work[j] == w[j], bit for bit, for all n floats because every work[j] is a zero
// of either sign and no w[j] is -0 (the one float a zero changes: -0 + +0 is +0).
bool addsNothing(const float* work, const float* w, int32_t n);

// True when all n floats are zeros of either sign.
bool allZero(const float* v, int32_t n);

// True when all n samples are 0.
bool silent(const int16_t* samples, int32_t n);

// analyser.fftFromSamples(setup, toWork, samples, out), except that a silent block takes
// `silence`, that transform's result for zeros (left in the analyser's work buffer too when
// toWork, as the transform leaves it there).
void transformSamples(SpectralAnalyser& analyser, FftSetup& setup, bool toWork,
                      const int16_t* samples, const float* silence, float* out);

}  // namespace spectrum_lanes
