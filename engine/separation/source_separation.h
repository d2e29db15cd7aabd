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
  // Reads the separation model of a stored profile; true on failure.
  bool loadProfile(const uint8_t* profile);

  ChannelContext* pContext = nullptr;
};
