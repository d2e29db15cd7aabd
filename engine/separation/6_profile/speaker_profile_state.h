// A channel's in-memory speaker profile: pitch statistics, the profile's lists and the separation
// model.
#pragma once

#include <cstdint>

struct FftHistogram;
struct Schema;
struct CycleTemplate;

template <typename T>
struct ProfileList {
  uint8_t bReady = 0;
  int32_t iCount = 0;
  int32_t iCapacity = 0;
  T* pItems = nullptr;
};

constexpr int32_t kModelKeys = 10000;
constexpr int32_t kModelRateSlots = 7;
constexpr int32_t kModelKeyValues = 5000;
constexpr uint16_t kAbsentKey = 65535;

struct TemplateKey {
  int32_t count = 0;  // templates with this key
  int32_t key = 0;
};

struct TemplateChain {
  int32_t head = -1;  // first and last template index of the chain; -1 ends a chain
  int32_t tail = -1;
};

// The speaker model of the separation step, with its template array.
struct SeparationModel {
  uint8_t bReady = 0;
  int32_t iTemplateCount = 0;
  int32_t iTemplateCapacity = 0;
  uint32_t uFormatWord = 0;
  int32_t pitchCeiling = 0;
  float pitchBounds[10] = {};
  float pitchDeviation = 0.0f;
  float pitchedShareHigh = 0.0f;
  float pitchedShareLow = 0.0f;
  int32_t iClearMark = 0;  // 128 once cleared; carried in stored profiles, read by nothing
  int32_t keyCount = 0;
  TemplateKey keyTable[kModelKeys];
  TemplateChain keyChains[kModelKeys][kModelRateSlots];
  uint16_t keyLookup[kModelKeyValues] = {};
  CycleTemplate* pTemplates = nullptr;
};

struct SpeakerProfileState {
  int32_t iPitchCentre = 53;
  int32_t iPitchSpread = 53;
  int32_t aiLengthHistogram[101] = {};
  int32_t iLengthHistogramCount = 0;
  uint8_t bShared = 0;
  ProfileList<FftHistogram> histograms;
  ProfileList<Schema> schemas;
  SeparationModel model;

  // The state of a channel without a profile.
  void reset();
  // The list holds schemas to match against.
  bool holdsSchemas() const { return schemas.bReady && schemas.iCount != 0; }
};

// The shared global copy of a profile, which channels loaded with the shared profile run on.
extern SpeakerProfileState sharedProfileState;

// Frees the global copy's three arrays and empties its lists and template array; a reload calls
// it first, when no channel runs on the copy.
void releaseSharedProfile();

// Stored profile layout: version, pitch centre and spread, list headers, then the model.
constexpr uint32_t kProfileVersionOffset = 0;
constexpr uint32_t kProfilePitchCentreOffset = 4;
constexpr uint32_t kProfilePitchSpreadOffset = 8;
constexpr int16_t kProfileVersion = 5;
