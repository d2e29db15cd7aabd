// A channel's in-memory speaker profile: pitch statistics and the headers of the profile's lists.
#pragma once

#include <cstdint>

struct FftHistogram;
struct Schema;

template <typename T>
struct ProfileList {
  uint8_t bReady = 0;
  int32_t iCount = 0;
  int32_t iCapacity = 0;
  T* pItems = nullptr;
};

struct SpeakerProfileState {
  int32_t iPitchCentre = 53;
  int32_t iPitchSpread = 53;
  int32_t aiLengthHistogram[101] = {};
  int32_t iLengthHistogramCount = 0;
  uint8_t bShared = 0;
  ProfileList<FftHistogram> histograms;
  ProfileList<Schema> schemas;
  int32_t iTemplateCount = 0;  // templates of the separation model

  // The state of a channel without a profile.
  void reset();
};

// The shared global copy of a profile; nothing frees its arrays.
extern SpeakerProfileState sharedProfileState;

// Stored profile layout: version, pitch centre and spread, list headers, then the model.
constexpr uint32_t kProfileVersionOffset = 0;
constexpr uint32_t kProfilePitchCentreOffset = 4;
constexpr uint32_t kProfilePitchSpreadOffset = 8;
constexpr int16_t kProfileVersion = 5;
