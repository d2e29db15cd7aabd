// The end of a registration run, the copy of its profile, the shared profile and the profile's
// format word.
#include "channel_context.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/engine.h"
#include "engine/separation/6_profile/schema_matching.h"
#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/separation/5_registration/speaker_registration.h"
#include "engine_state.h"

namespace {

bool isChannel(int16_t channel) { return channel == 0 || channel == 1; }

// Whether a main channel runs on the global copy's arrays.
bool channelSharesProfile() {
  for (const ChannelContext& c : mainChannels) {
    if (c.pSpeakerProfileState != nullptr && c.pSpeakerProfileState->bShared) return true;
  }
  return false;
}

}  // namespace

EngineResult registrationFinish(int16_t channel, uint32_t* size) {
  if (!isChannel(channel)) return ENGINE_BAD_CHANNEL;
  ChannelContext& c = mainChannels[channel];
  // A registration object outlives channelTerminate; without the channel's sub-objects there is
  // nothing to finish it with.
  const bool finishable = c.pSpeakerRegistration != nullptr && c.pSpeakerProfileState != nullptr &&
                          c.pVerbSegmentation != nullptr && c.pSourceSeparation != nullptr &&
                          c.pSchemaMatching != nullptr;
  if (finishable) c.pSpeakerRegistration->finish();
  if (c.stopRegistration()) return ENGINE_ERROR;
  if (!finishable || !c.bStatusRegistration) return ENGINE_BAD_CHANNEL;
  if (size != nullptr) *size = c.profileSize();
  return ENGINE_OK;
}

bool registrationCopyProfile(int16_t channel, uint8_t* buffer) {
  if (!isChannel(channel) || buffer == nullptr) return true;
  ChannelContext& c = mainChannels[channel];
  if (!c.bStatusRegistration || c.pSpeakerProfileState == nullptr) return true;
  const SpeakerProfileState& state = *c.pSpeakerProfileState;
  writeLe16(buffer + kProfileVersionOffset, kProfileVersion);
  writeLe32(buffer + kProfilePitchCentreOffset, state.iPitchCentre);
  writeLe32(buffer + kProfilePitchSpreadOffset, state.iPitchSpread);
  if (c.pVerbSegmentation) c.pVerbSegmentation->storeProfile(buffer);
  if (c.pSchemaMatching) c.pSchemaMatching->storeProfile(buffer);
  if (c.pSourceSeparation) c.pSourceSeparation->storeProfile(buffer);
  return false;
}

EngineResult loadSharedProfile(const SpeakerProfile* profile) {
  if (profile == nullptr) return ENGINE_ERROR;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(profile);
  if (readLe16(bytes + kProfileVersionOffset) != kProfileVersion) return ENGINE_ERROR;
  // A reload frees what the last load took; arrays a channel still runs on stay with it.
  if (!channelSharesProfile()) releaseSharedProfile();
  if (VerbSegmentation::loadGlobalProfile(bytes) != ENGINE_OK) return ENGINE_ERROR;
  if (SchemaMatching::loadGlobalProfile(bytes) != ENGINE_OK) return ENGINE_ERROR;
  if (SourceSeparation::loadGlobalProfile(bytes) != ENGINE_OK) return ENGINE_ERROR;
  sharedProfileLoaded = 1;
  return ENGINE_OK;
}

bool registrationFormatWord(uint32_t* word) {
  if (word == nullptr) return true;
  *word = kProfileFormatWord;
  return false;
}
