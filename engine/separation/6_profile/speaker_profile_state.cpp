#include "engine/separation/6_profile/speaker_profile_state.h"

SpeakerProfileState sharedProfileState;

void SpeakerProfileState::reset() {
  iPitchCentre = 53;
  iPitchSpread = 53;
  histograms.iCount = 0;
  histograms.bReady = 0;
  schemas.bReady = 0;
  schemas.iCount = 0;
  bShared = 0;
}
