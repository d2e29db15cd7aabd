#include "source_separation.h"

#include "speaker_profile.h"
#include "speaker_profile_state.h"
#include "../core/1_entry/channel_context.h"
#include "../core/glob.h"

void SourceSeparation::attachProfile() {
  clearSeparationModel(pContext->pSpeakerProfileState->model);
}

void SourceSeparation::reset() { glob.initRandomPackage(); }

void SourceSeparation::releaseProfile() { releaseSeparationModel(*pContext->pSpeakerProfileState); }

// The model and its templates; the separation parameters are not chosen yet.
int32_t SourceSeparation::loadProfile(const uint8_t* profile) {
  SpeakerProfileState& state = *pContext->pSpeakerProfileState;
  return loadSeparationModel(profile, state, state.bShared ? &sharedProfileState : nullptr);
}

int32_t SourceSeparation::loadGlobalProfile(const uint8_t* profile) {
  return loadSeparationModel(profile, sharedProfileState, nullptr);
}

void SourceSeparation::storeProfile(uint8_t* profile) const {
  storeSeparationModel(profile, *pContext->pSpeakerProfileState);
}

void SourceSeparation::processCycle(int32_t, NoiseEstimate&) {}

void SourceSeparation::applyGains(float*, int32_t, int32_t) {}
