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
  // The loaded profile's separation block is ready for use.
  bool isModelReady() const { return false; }
  // At least n / 2 + 1 of the last n analysed frames were good speech of the profile's speaker.
  bool recentFramesGood(int32_t) const { return false; }

  ChannelContext* pContext = nullptr;
};
