// The engine's package and main-channel entry points.
#include <cstring>

#include "channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/3_segmentation/segment_tracker.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/6_output/frame_processor.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/core/glob.h"
#include "engine/engine.h"
#include "engine/separation/6_profile/schema_matching.h"
#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/separation/5_registration/speaker_registration.h"
#include "engine_state.h"

// Set by packageInit and read by every channel initialisation.
uint8_t packageInitialised = 0;
int16_t packageVersion = 0;
uint8_t sharedProfileLoaded = 0;
uint8_t silenceBuffer[4096] = {};
uint8_t discardBuffer[4096] = {};

namespace {

bool isChannel(int16_t channel) { return channel == 0 || channel == 1; }

// Copies the home folder with room for the separator that is appended; a folder that does not
// fit is cut rather than overrunning the buffer.
void setHomeDirectory(const char* home) {
  homeDirectory[0] = '\0';
  if (home == nullptr) return;
  // Two bytes are kept back, for the appended separator and the terminator: a 300-character home
  // is cut to sizeof homeDirectory - 2 characters and then given its '/'.
  const size_t room = sizeof homeDirectory - 2;
  size_t n = std::strlen(home);
  if (n > room) n = room;
  std::memcpy(homeDirectory, home, n);
  homeDirectory[n] = '\0';
  if (n > 0 && home[n - 1] != '\\' && home[n - 1] != '/') {
    homeDirectory[n] = '/';
    homeDirectory[n + 1] = '\0';
  }
}

// Reads a stored profile into a main channel; true on failure. Counts that are negative or
// describe more than 4 GB are refused before any array is read.
bool readProfile(ChannelContext& c, const ChannelParams& p) {
  // Checks the version and counts before loading anything. A shared profile needs
  // sharedProfileLoaded. The pitch values are read first, then segmentation, schema matching and
  // separation load in that order, each only if present; the first failure returns true.
  const uint8_t* profile = reinterpret_cast<const uint8_t*>(p.pProfile);
  if (readLe16(profile + kProfileVersionOffset) != kProfileVersion) return true;
  SpeakerProfileState& state = *c.pSpeakerProfileState;
  if (p.bUseSharedProfile) {
    if (!sharedProfileLoaded) return true;
    state.bShared = 1;
  }
  if (!countsUsable(readProfileCounts(profile))) return true;
  state.iPitchCentre = readLe32(profile + kProfilePitchCentreOffset);
  state.iPitchSpread = readLe32(profile + kProfilePitchSpreadOffset);
  if (c.pVerbSegmentation && c.pVerbSegmentation->loadProfile(profile) != ENGINE_OK) return true;
  if (c.pSchemaMatching && c.pSchemaMatching->loadProfile(profile) != ENGINE_OK) return true;
  if (c.pSourceSeparation && c.pSourceSeparation->loadProfile(profile) != ENGINE_OK) return true;
  return false;
}

// Puts a channel whose profile failed to load back to having no profile: a half-loaded profile
// is never run.
void dropProfile(ChannelContext& c) {
  // Undoes every partial load and reattaches separation without a profile.
  if (c.pVerbSegmentation) c.pVerbSegmentation->releaseProfile();
  if (c.pSchemaMatching) c.pSchemaMatching->releaseProfile();
  if (c.pSourceSeparation) {
    c.pSourceSeparation->releaseProfile();
    c.pSourceSeparation->attachProfile();
  }
  c.pSpeakerProfileState->reset();
}

}  // namespace

// The version is stored even when wrong, so later channel initialisations refuse too.
EngineResult packageInit(const PackageParams* params) {
  packageVersion = params->version;
  if (packageVersion != kPackageVersion) return ENGINE_ERROR;
  setHomeDirectory(params->home);
  std::memset(silenceBuffer, 0, sizeof silenceBuffer);
  packageInitialised = 1;
  return ENGINE_OK;
}

EngineResult initMainChannelContext(int16_t channel, ChannelParams* params) {
  if (!isChannel(channel)) return ENGINE_BAD_CHANNEL;
  return initChannelContext(&mainChannels[channel], params) == ENGINE_OK ? ENGINE_OK : ENGINE_ERROR;
}

// Changes the caller's params: registration forces aggressiveness 0, and the output delay is
// raised to at least 6.
EngineResult channelInit(int16_t channel, ChannelParams* params) {
  // A profile of an earlier registration is not copied out of a channel initialised since.
  if (isChannel(channel)) mainChannels[channel].bStatusRegistration = 0;
  if (params->bRegistration) params->sAggressiveness = 0;
  if (params->sOutputDelay < 6) params->sOutputDelay = 6;
  if (initMainChannelContext(channel, params) != ENGINE_OK) return ENGINE_ERROR;
  ChannelContext& c = mainChannels[channel];
  // initChannelContext set bReady; it is cleared until the profile or registration step below
  // succeeds.
  c.bReady = false;
  if (packageVersion != kPackageVersion) return ENGINE_ERROR;

  if (params->bRegistration) {
    if (c.startRegistration()) return ENGINE_ERROR;
    c.pSpeakerRegistration->start();
  } else if (params->pProfile == nullptr) {
    // Fixed pitch values are used when no profile is given.
    c.pSpeakerProfileState->iPitchCentre = 53;
    c.pSpeakerProfileState->iPitchSpread = 53;
  } else if (readProfile(c, *params)) {
    dropProfile(c);
    return ENGINE_ERROR;
  }
  c.bReady = true;
  return ENGINE_OK;
}

// *outBytes is zeroed first; the other outputs are written only on success, which returns false.
bool channelProcess(int16_t channel, const uint8_t* in, uint32_t inBytes, uint8_t* out,
                    uint32_t* outBytes, uint32_t* speech, uint32_t* highConfidence,
                    uint32_t* dtmf, uint32_t* noiseLevel, uint32_t* amplitude,
                    uint32_t* gainPercent) {
  *outBytes = 0;
  if (!isChannel(channel)) return true;
  ChannelContext& c = mainChannels[channel];
  if (c.pFrameProcessor == nullptr || !c.bReady) return true;
  // At most one frame per call: more would run the rings ahead of the pipeline.
  const uint32_t frameBytes = static_cast<uint32_t>(c.iFrameSamples) * (c.bSixteenBit ? 2u : 1u);
  if (inBytes > frameBytes) return true;
  if (c.pFrameProcessor->process(in, inBytes, out, outBytes)) return true;

  const OutputStage& stage = *c.pOutputStage;
  const OutputState state = stage.iState;
  const bool confident = state == OutputState::kHighConfidenceData;
  *speech = (state == OutputState::kData || confident) ? 1 : 0;
  *highConfidence = confident ? 1 : 0;
  *dtmf = state == OutputState::kDtmf ? 1 : 0;
  *noiseLevel = static_cast<uint32_t>(stage.noiseEstimate.iNoiseLevel);
  // Without segmentation, the cycle ring's peak is used. Otherwise it is the larger of the
  // confident earlier bursts' peak and the current burst's peak, and the current burst counts only
  // once the tracker confirms it.
  if (c.bNoSegmentation) {
    *amplitude = static_cast<uint32_t>(c.pCycleRing->iMaxAmp);
  } else {
    const VerbSegmentation& seg = *c.pVerbSegmentation;
    const int32_t inBurst =
        (seg.bInBurst && c.pSegmentTracker->isConfirmed()) ? seg.iMaxAmplitudeOfGoodVerbsInBurst : 0;
    const int32_t prev = seg.iMaxAmplitudeOfGoodVerbsInPrevBurstsWithConfidence;
    *amplitude = static_cast<uint32_t>(prev > inBurst ? prev : inBurst);
  }
  *gainPercent = static_cast<uint32_t>((int64_t{stage.iAgcGain} * 100) >> 7);
  return false;
}

// The registration object survives release.
EngineResult channelTerminate(int16_t channel) {
  if (!isChannel(channel)) return ENGINE_BAD_CHANNEL;
  mainChannels[channel].release();
  return ENGINE_OK;
}
