/*
 * Allocates, links and frees the sub-objects a channel context owns, and derives its rate- and
 * delay-dependent sizes. allocate first releases anything left from an earlier run, then creates
 * the always-present objects, then the echo canceller, substitution tester and source separation
 * only when the context's flags call for them. It then points each object back at the context and
 * initialises it. setRate and setMaxDelay fill in sizes from iFrequency and the delay, release
 * tears everything down and clears bReady, and the registration object is managed apart through
 * startRegistration and stopRegistration. allocate, release and the registration calls report
 * failure as true.
 */
#include "channel_context.h"

#include <algorithm>
#include <new>

#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/extreme_finder.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/2_rings/tone_detector.h"
#include "engine/core/3_segmentation/segment_tracker.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/6_output/frame_processor.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/core/7_substitution/sbt_tester.h"
#include "engine/core/number_formats.h"
#include "engine/echo/echo_canceller.h"
#include "engine/separation/6_profile/schema_matching.h"
#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/separation/5_registration/speaker_registration.h"

// Two main channels, which the entry points index as 0 and 1, and four echo contexts, all static
// and starting from the member defaults.
ChannelContext mainChannels[2];
ChannelContext aecChannels[4];

ChannelContext::ChannelContext() = default;

namespace {

// Nulls the pointer after deleting it, so a second release or a later allocate finds the slot
// empty instead of freeing it twice.
template <typename T>
void destroy(T*& object) {
  delete object;
  object = nullptr;
}

}  // namespace

bool ChannelContext::allocate() {
  // A context set up again without channelTerminate still holds the previous run's objects;
  // releasing them first keeps allocate from leaking them.
  if (pSpeakerProfileState || pSbtTester || pToneDetector || pEchoCanceller || pExtremeFinder ||
      pVerbSegmentation || pFrameProcessor || pSegmentTracker || pSampleRing || pOutputStage ||
      pCycleRing || pSpectralAnalyser || pSourceSeparation || pSchemaMatching) {
    release();
  }

  pSpeakerProfileState = new (std::nothrow) SpeakerProfileState;
  pToneDetector = new (std::nothrow) ToneDetector;
  pExtremeFinder = new (std::nothrow) ExtremeFinder;
  pVerbSegmentation = new (std::nothrow) VerbSegmentation;
  pFrameProcessor = new (std::nothrow) FrameProcessor;
  pSegmentTracker = new (std::nothrow) SegmentTracker;
  pSampleRing = new (std::nothrow) SampleRing;
  pOutputStage = new (std::nothrow) OutputStage;
  pCycleRing = new (std::nothrow) CycleRing;
  pSpectralAnalyser = new (std::nothrow) SpectralAnalyser;
  pSchemaMatching = new (std::nothrow) SchemaMatching;
  // On a failed allocation the objects already made stay attached; the check at the top of the
  // next allocate, or the next release, frees them.
  if (!pSpeakerProfileState || !pToneDetector || !pExtremeFinder || !pVerbSegmentation ||
      !pFrameProcessor || !pSegmentTracker || !pSampleRing || !pOutputStage || !pCycleRing ||
      !pSpectralAnalyser || !pSchemaMatching) {
    return true;
  }
  // Only an echo context that has a partner gets a canceller.
  if (bAecContext && pAecPartner != nullptr) {
    pEchoCanceller = new (std::nothrow) EchoCanceller;
    if (!pEchoCanceller) return true;
  }
  // needsSbtTester reads iSbtLevel and bNoSegmentation, so these must be set before allocate, as
  // initChannelContext does.
  if (needsSbtTester()) {
    pSbtTester = new (std::nothrow) SbtTester;
    if (!pSbtTester) return true;
  }
  if (isPrimary()) {
    pSourceSeparation = new (std::nothrow) SourceSeparation;
    if (!pSourceSeparation) return true;
  }

  // Back-pointers are set only once every creation above has succeeded.
  pToneDetector->pContext = this;
  pExtremeFinder->pContext = this;
  pVerbSegmentation->pContext = this;
  pFrameProcessor->pContext = this;
  pSegmentTracker->pContext = this;
  pSampleRing->pContext = this;
  pOutputStage->pContext = this;
  pCycleRing->pContext = this;
  pSpectralAnalyser->pContext = this;
  pSchemaMatching->pContext = this;
  if (pEchoCanceller) pEchoCanceller->pContext = this;
  if (pSbtTester) pSbtTester->pContext = this;
  if (pSourceSeparation) {
    pSourceSeparation->pContext = this;
    pSourceSeparation->attachProfile();
  }
  // Segmentation and schema matching start with no profile; channelInit loads a stored one
  // afterwards.
  pVerbSegmentation->clearProfile();
  pSchemaMatching->clearProfile();

  // The init calls that return a value report failure as true and end allocate there, leaving the
  // objects for the next release.
  pSampleRing->init();
  if (pExtremeFinder->init()) return true;
  pSegmentTracker->init();
  if (pCycleRing->init()) return true;
  if (pVerbSegmentation->init()) return true;
  if (pSchemaMatching->init()) return true;
  pOutputStage->init();
  if (pSourceSeparation) pSourceSeparation->reset();
  // Sizes come from the current iFrequency; initChannelContext sets the format after allocate, and
  // setChannelFormat calls setRate again.
  setRate();

  iMixedGain = kQ7One;
  iLastAttenuatedTime = -999999;
  return false;
}

bool ChannelContext::release() {
  // bReady is cleared first, so per-frame calls refuse the context while it has no sub-objects.
  bReady = false;
  // Each object is null-checked, because release also runs on contexts that allocate left half
  // built; objects with their own release or profile release get it before deletion.
  if (pVerbSegmentation) {
    pVerbSegmentation->releaseProfile();
    pVerbSegmentation->release();
  }
  destroy(pVerbSegmentation);
  destroy(pFrameProcessor);
  destroy(pSegmentTracker);
  destroy(pSampleRing);
  if (pOutputStage) pOutputStage->release();
  destroy(pOutputStage);
  if (pCycleRing) pCycleRing->release();
  destroy(pCycleRing);
  destroy(pSpectralAnalyser);
  if (pSourceSeparation) pSourceSeparation->releaseProfile();
  destroy(pSourceSeparation);
  if (pSchemaMatching) pSchemaMatching->releaseProfile();
  destroy(pSchemaMatching);
  destroy(pToneDetector);
  destroy(pEchoCanceller);
  destroy(pSbtTester);
  if (pExtremeFinder) pExtremeFinder->release();
  destroy(pExtremeFinder);
  // pSpeakerRegistration is left alone; stopRegistration frees it.
  destroy(pSpeakerProfileState);
  return false;
}

// Any registration already running is replaced; true when the new object cannot be allocated.
bool ChannelContext::startRegistration() {
  stopRegistration();
  pSpeakerRegistration = new (std::nothrow) SpeakerRegistration;
  if (!pSpeakerRegistration) return true;
  pSpeakerRegistration->pContext = this;
  return false;
}

bool ChannelContext::stopRegistration() {
  destroy(pSpeakerRegistration);
  return false;
}

// Needs an allocated context, because pSpeakerProfileState is dereferenced unchecked. The byte
// count follows the state's current histogram, schema and template counts.
uint32_t ChannelContext::profileSize() const {
  const SpeakerProfileState& s = *pSpeakerProfileState;
  return static_cast<uint32_t>(
      speakerProfileBytes(s.histograms.iCount, s.schemas.iCount, s.model.iTemplateCount));
}

// Only a main channel with a substitution level above 0 and segmentation on gets a tester.
bool ChannelContext::needsSbtTester() const {
  return !bAecContext && iSbtLevel > 0 && !bNoSegmentation;
}

bool ChannelContext::isPrimary() const { return !bAecContext; }

// For example, at 16 kHz rateFactor is 2, so the default 32 ticks give 64 samples per frame.
void ChannelContext::setRate() {
  iFrameSamples = rateFactor() * iFrameTicks;
  if (pSampleRing) pSampleRing->setRate();
}

// Needs pOutputStage and pSchemaMatching. The delay is clamped to 2..50 cycles, and h is 4 from a
// delay of 4 up, otherwise 3 or 2. For example, delay 6 at 48 kHz gives h 4, a window of 4*32*6 =
// 768 samples (half 384), 128 window ticks and a hop of 64.
void ChannelContext::setMaxDelay(int16_t delay) {
  iOutputDelay = std::clamp<int32_t>(delay, 2, 50);
  const int32_t h = iOutputDelay >= 4 ? 4 : (iOutputDelay == 3 ? 3 : 2);
  OutputStage& stage = *pOutputStage;
  stage.iHistoryCycles = h;
  stage.iWindowSamples = h * 32 * rateFactor();
  stage.iWindowSamplesCopy = stage.iWindowSamples;
  stage.iHalfWindowSamples = stage.iWindowSamples / 2;
  stage.iWindowTicks = h * 32;
  stage.iHopTicks = stage.iWindowTicks / 2;
  pSchemaMatching->iHistoryLength = h;
}
