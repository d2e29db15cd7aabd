// Coarse spectral shapes of cycles, kept and compared with the profile's schemas.
#pragma once

#include <cstdint>

#include "../core/fft_setup.h"

struct ChannelContext;

class SchemaMatching {
 public:
  // true on failure
  bool init();
  void clearProfile();
  void releaseProfile();
  // Reads the schema list of a stored profile; true on failure.
  bool loadProfile(const uint8_t* profile);

  ChannelContext* pContext = nullptr;
  uint8_t bBusy = 0;  // inside a schema build
  int32_t iHistoryLength = 2;
  int32_t iRingLength = 0;
  FftSetup fftSetup;
  float afWindow[128] = {};
};
