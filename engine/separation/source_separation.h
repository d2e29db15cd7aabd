// The speaker model of a main channel: harmonic templates, pitch and the per-bin gain mask.
#pragma once

#include <cstdint>

struct ChannelContext;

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

  ChannelContext* pContext = nullptr;
};
