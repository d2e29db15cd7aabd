// The speaker model's object: set-up, reset, the profile's model part and the recent-frames query.
#include "engine/separation/source_separation.h"

#include "engine/separation/6_profile/model_check.h"
#include "engine/separation/6_profile/speaker_profile.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "../core/1_entry/channel_context.h"
#include "../core/glob.h"
#include "../core/2_rings/positive_mod.h"

namespace {

// Matches the 256-entry long window and the transform set up in the constructor.
constexpr int32_t kLongTransformPoints = 256;
constexpr int32_t kGoodDecision = -4000;  // decisions above it count as the speaker's speech
constexpr int32_t kRecentEntriesSkipped = 3;  // the newest entries are not decided yet

}  // namespace

// A mask snapshot of 1 is unity gain. Clearing the stage flags keeps a reset entry out of
// recentFramesGood.
void AnalysisEntry::reset() {
  valid = 0;
  cycleTemplate = CycleTemplate{};
  for (float& m : spectrum.magnitude) m = 0.0f;
  for (float& m : maskSnapshot) m = 1.0f;
  decision = DecisionRecord{};
  stageDone[0] = stageDone[1] = stageDone[2] = 0;
}

SourceSeparation::SourceSeparation() {
  setupFft(fftSetup, afLongWindow, kLongTransformPoints);
}

// Must run before isModelReady, storeProfile or any model use, since those read the model through
// pModel.
void SourceSeparation::attachProfile() {
  pModel = &pContext->pSpeakerProfileState->model;
  clearSeparationModel(*pModel);
}

void SourceSeparation::reset() {
  lastCollectedTime = -999999;
  for (AnalysisEntry& entry : analysisRing) entry.reset();
  analysisIndex = 0;
  pitchStats = PitchHistogram{};
  setDefaultParameters();
  registeredMeanPitch = kNoPitch;
  collectionFailed = 0;
  for (float& g : gainMask) g = 1.0f;
  for (float& m : interferenceMask) m = 0.0f;
  // The model draws no random numbers of its own; the seeding keeps the set-up's order.
  glob.initRandomPackage();
  calibrated = 0;
  smoothedPitch = kNoPitch;
  lastCycleTime = -1;
  // A start time of -1 marks a cache entry as empty.
  for (FftCacheEntry& entry : fftCache) entry.startTime = -1;
  fftCacheIndex = 0;
  loudEntryCount = 0;
  matchedEntryCount = 0;
}

void SourceSeparation::releaseProfile() { releaseSeparationModel(*pContext->pSpeakerProfileState); }

int32_t SourceSeparation::loadProfile(const uint8_t* profile) {
  SpeakerProfileState& state = *pContext->pSpeakerProfileState;
  // The shared global state is passed only when the channel's profile is marked as shared.
  const int32_t result =
      loadSeparationModel(profile, state, state.bShared ? &sharedProfileState : nullptr);
  if (result != 0) return result;
  // Parameters are chosen only after a successful load, so a failed load leaves the previous ones
  // in place.
  chooseParameters();
  return 0;
}

int32_t SourceSeparation::loadGlobalProfile(const uint8_t* profile) {
  return loadSeparationModel(profile, sharedProfileState, nullptr);
}

bool SourceSeparation::storeProfile(uint8_t* profile) {
  storeSeparationModel(profile, *pContext->pSpeakerProfileState);
  // The mean is the midpoint of the first two bounds; for example, bounds 4.25 and 3.75 give 4.0.
  // The method always returns false.
  registeredMeanPitch = (pModel->pitchBounds[0] + pModel->pitchBounds[1]) / 2.0f;
  return false;
}

bool SourceSeparation::isModelReady() const { return pModel != nullptr && pModel->bReady == 1; }

bool SourceSeparation::recentFramesGood(int32_t n) const {
  int32_t good = 0;
  for (int32_t i = 0; i < n; ++i) {
    const AnalysisEntry& e =
        analysisRing[positiveMod(analysisIndex - kRecentEntriesSkipped - i, kAnalysisEntries)];
    const CycleTemplate& t = e.cycleTemplate;
    if (e.valid && e.stageDone[0] && e.stageDone[1] && e.stageDone[2] && t.usable &&
        t.pitchFromSignal && e.decision.decisionValue > kGoodDecision) {
      ++good;
    }
  }
  return good > n / 2;
}

int32_t SourceSeparation::rateSlot() const {
  const int32_t rf = pContext->rateFactor();
  // Rate factors above 6 all share slot 6.
  return rf < 6 ? rf : 6;
}
