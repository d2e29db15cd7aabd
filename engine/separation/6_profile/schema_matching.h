// Coarse spectral shapes of cycles (schemas), kept and compared with the profile's schemas.
#pragma once

#include <cstdint>

#include "engine/separation/6_profile/schema.h"
#include "engine/core/5_spectral/fft_setup.h"
#include "engine/core/5_spectral/noise_estimate.h"

struct ChannelContext;
struct VerbSegment;

class SchemaMatching {
 public:
  // Comparison modes: a schema against a schema, or an excess against the noise reference.
  static constexpr int32_t kSchemaMode = 0;
  static constexpr int32_t kExcessMode = 1;
  static constexpr int32_t kMaxBins = 96;

  // Always false.
  bool init();

  // The profile's schema list. Loads return 0, or 2 when the list cannot be allocated or holds an
  // unusable schema.
  void clearProfile();
  void releaseProfile();
  int32_t loadProfile(const uint8_t* profile);
  static int32_t loadGlobalProfile(const uint8_t* profile);
  void storeProfile(uint8_t* profile) const;

  // The schema of the iHistoryLength cycles ending at cycle; false when the span left the ring.
  bool buildSchema(Schema& out, int32_t cycle, float level, const NoiseEstimate* reference);
  bool compare(int32_t mode, const Schema& a, const Schema& b, int32_t level, float& score) const;
  bool findBestProfileSchema(const Schema& schema, int32_t level, int32_t& index, float& score) const;
  void addToSegment(int32_t workIndex, VerbSegment& segment);
  void collectSchemas(VerbSegment& segment, int32_t start, int32_t end);
  bool matchCycle(int32_t cycle, int32_t& index, float& score, const NoiseEstimate* reference);

  // Scales raw bin magnitudes m[5..count - 1] into schema (bins 0..4 zero).
  static void scaleMagnitudes(const int32_t* magnitudes, int32_t count, Schema& schema);
  // Means of groups of `factor` source values: dest[j] for j < n / factor, zeros after.
  static void reduceSpectrum(float* dest, const float* source, int32_t n, int32_t factor);

  ChannelContext* pContext = nullptr;
  Schema referenceSchema;
  float noiseFloor[2048] = {};
  uint8_t bBusy = 0;  // inside a schema build
  Schema work[3];
  int32_t iHistoryLength = 2;
  int32_t iRingLength = 0;
  FftSetup fftSetup;
  float afWindow[128] = {};

 private:
  bool isUsable() const;
  bool compareExcess(const Schema& a, const Schema& b, int32_t factor, int32_t level, float& score) const;
  void buildNoiseSchema(int32_t count);
  void reduceNoiseFloor();
  void spanSpectrum(int32_t start, int32_t end, float level, const NoiseEstimate* reference);
  NoiseEstimate spanEstimate;  // the suppression state of one schema build
};
