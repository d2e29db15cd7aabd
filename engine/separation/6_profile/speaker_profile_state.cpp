/*
 * Defines the process-wide shared profile state and the teardown that frees its arrays, and resets
 * a channel's state to its defaults for having no profile.
 */
#include "engine/separation/6_profile/speaker_profile_state.h"

#include "engine/core/5_spectral/fft_histogram.h"
#include "engine/separation/2_model/cycle_template.h"
#include "engine/separation/6_profile/schema.h"

SpeakerProfileState sharedProfileState;

namespace {

template <typename T>
void releaseList(ProfileList<T>& list) {
  delete[] list.pItems;
  list.pItems = nullptr;
  list.iCount = 0;
  list.iCapacity = 0;
}

}  // namespace

void releaseSharedProfile() {
  releaseList(sharedProfileState.histograms);
  releaseList(sharedProfileState.schemas);
  SeparationModel& model = sharedProfileState.model;
  delete[] model.pTemplates;
  model.pTemplates = nullptr;
  model.iTemplateCount = 0;
  model.iTemplateCapacity = 0;
}

// Clears counts and ready flags but frees nothing, so any pItems allocation stays attached.
void SpeakerProfileState::reset() {
  iPitchCentre = 53;
  iPitchSpread = 53;
  histograms.iCount = 0;
  histograms.bReady = 0;
  schemas.bReady = 0;
  schemas.iCount = 0;
  bShared = 0;
}
