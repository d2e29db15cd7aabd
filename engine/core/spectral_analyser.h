// The channel's spectral toolbox: transforms, noise estimate, suppression and comfort noise.
#pragma once

#include <cstdint>

struct ChannelContext;

class SpectralAnalyser {
 public:
  void initComfortNoise();

  ChannelContext* pContext = nullptr;
  int32_t iFloorResetCount = 5;
  float afWork[2048] = {};
};
