// The speaker model of a main channel: harmonic templates, pitch and the per-bin gain mask.
#pragma once

#include <cstdint>

struct ChannelContext;
struct NoiseEstimate;

// The transform of one analysed window, kept for the noise suppression to reuse.
struct FftCacheEntry {
  int32_t startTime = -1;  // -1: empty
  float transform[2048] = {};
};

class SourceSeparation {
 public:
  // Binds the model to the channel's profile state and clears it.
  void attachProfile();
  void reset();
  void releaseProfile();
  // Reads the separation model of a stored profile; 0, or 2 on failure.
  int32_t loadProfile(const uint8_t* profile);
  int32_t loadGlobalProfile(const uint8_t* profile);
  void storeProfile(uint8_t* profile) const;
  // The loaded profile's separation block is ready for use.
  bool isModelReady() const { return false; }
  // At least n / 2 + 1 of the last n analysed frames were good speech of the profile's speaker.
  bool recentFramesGood(int32_t) const { return false; }

  // The separation's per-cycle step and its gain mask, called by the spectral suppression.
  // Without a ready model (and outside registration) they change nothing.
  void processCycle(int32_t cycle, NoiseEstimate& noiseEstimate);
  void applyGains(float* spectrum, int32_t n, int32_t endTime);

  ChannelContext* pContext = nullptr;
  FftCacheEntry fftCache[6];  // the spectra of the last six analysed windows
};
