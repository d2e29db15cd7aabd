// The engine's per-channel record: the channel's scaled parameters and its sub-objects.
#pragma once

#include <cstdint>

#include "engine/core/5_spectral/fft_setup.h"
#include "engine/core/number_formats.h"

// Sub-object types the context owns through the pointers below.
class SbtTester;
class ToneDetector;
class EchoCanceller;
class ExtremeFinder;
class VerbSegmentation;
class FrameProcessor;
class SegmentTracker;
class SampleRing;
class OutputStage;
class CycleRing;
class SpeakerRegistration;
class SpectralAnalyser;
class SourceSeparation;
class SchemaMatching;
struct SpeakerProfileState;

// Nothing here checks anything: the setup code clamps and scales the values, and the sub-objects
// read them through their pContext back-pointer.
struct ChannelContext {
  ChannelContext();

  // Creates, links and initialises the sub-objects; true on failure.
  bool allocate();
  // Frees every sub-object but the SpeakerRegistration; always false.
  bool release();
  // startRegistration returns true when allocation fails; stopRegistration deletes the
  // registration object and returns false.
  bool startRegistration();
  bool stopRegistration();
  // Needs an allocated context, because the profile state is read unchecked.
  uint32_t profileSize() const;
  // needsSbtTester tells allocate whether to create a tester; isPrimary is true for main channels,
  // not echo contexts.
  bool needsSbtTester() const;
  bool isPrimary() const;
  void setRate();
  void setMaxDelay(int16_t delay);
  // Integer division: 8,000 gives 1, 48,000 gives 6 and 44,100 gives 5.
  int32_t rateFactor() const { return iFrequency / 8000; }

  // Owned by the context: allocate creates these pointers and release deletes them, apart from
  // pSpeakerRegistration.
  SpeakerProfileState* pSpeakerProfileState = nullptr;
  SbtTester* pSbtTester = nullptr;
  ToneDetector* pToneDetector = nullptr;
  EchoCanceller* pEchoCanceller = nullptr;
  ExtremeFinder* pExtremeFinder = nullptr;
  VerbSegmentation* pVerbSegmentation = nullptr;
  FrameProcessor* pFrameProcessor = nullptr;
  SegmentTracker* pSegmentTracker = nullptr;
  SampleRing* pSampleRing = nullptr;
  OutputStage* pOutputStage = nullptr;
  CycleRing* pCycleRing = nullptr;
  SpeakerRegistration* pSpeakerRegistration = nullptr;
  SpectralAnalyser* pSpectralAnalyser = nullptr;
  SourceSeparation* pSourceSeparation = nullptr;
  SchemaMatching* pSchemaMatching = nullptr;

  uint8_t bDcAverage = 1;
  uint8_t bAnswerTone = 0;
  uint8_t bDtmf = 0;
  uint8_t bNoiseSuppression = 0;
  // Set through Cli::setChannelFormat, which clamps it to 8,000..64,000 Hz.
  int32_t iFrequency = 8000;
  uint8_t bSixteenBit = 1;
  int16_t sSilenceStartGain = 19;
  int16_t sSilenceGainStep = 6;
  int16_t sSilenceFloorGain = 0;
  int16_t sHoldDecay = 26;
  uint16_t sHoldRate = 1;
  int16_t sMinGain = 26;
  int16_t sGainOffset = 0;
  // A tick is 1/8,000 s, so 32 ticks are 4 ms; the setup clamps this to 32..256.
  int32_t iFrameTicks = 32;
  int32_t iLookAheadTicks = 0;
  // Equal to rateFactor() * iFrameTicks, kept current by setRate.
  int32_t iFrameSamples = 32;
  // In cycles of 32 ticks; setMaxDelay clamps it to 2..50.
  int32_t iOutputDelay = 6;
  int16_t sAggressiveness = 0;
  int16_t sLevel = 0;
  uint8_t bStatusRegistration = 0;
  char szLastRegistrationFile[255] = "None";
  int32_t iMinAmplitudeForPotentialSegment = 500;
  uint8_t bRegistering = 0;
  uint8_t bHoldCap = 0;
  uint8_t bBypass = 0;
  uint8_t bNoSegmentation = 0;
  // From 0 to 10; initChannelContext refuses anything else.
  int32_t iSbtLevel = 0;
  uint8_t bAgc = 0;
  int32_t iAgcTarget = 0;
  int32_t iAgcMinGain = 0;
  int32_t iAgcMaxGain = 0;
  float fSbtFactor = 2.5f;
  float fSchemaLimit = 6.0f;
  uint8_t bAecContext = 0;
  // release never deletes the partner.
  ChannelContext* pAecPartner = nullptr;
  int16_t sAecRatioHigh = 0;
  int16_t sAecRatioLow = 0;
  int16_t sAecMode = 0;
  int32_t iAecLagTicks = 0;
  int16_t sAecParamA = 0;
  int16_t sAecParamB = 0;
  int16_t sAecParamC = 0;
  int16_t sAecParamD = 0;
  int16_t sMaxDelayCode = 0;
  int16_t sMinDelayCode = 0;
  int32_t iAecParamE = 0;
  int32_t iAecParamF = 0;
  int16_t sAecMinGain = 0;
  int16_t sComfortNoiseLevel = 0;
  // Gain in Q7, where kQ7One is unity.
  int32_t iMixedGain = kQ7One;
  int32_t iLastAttenuatedTime = -999999;
  float afFftWindow[1024] = {};  // analysis window of fftSetup
  FftSetup fftSetup;
  // rateFactor() * 24,000 samples, set by the setup's transform step.
  int32_t iRingSamples = 0;

  // Set at the end of a successful initialisation; the per-frame calls refuse a context without it.
  bool bReady = false;
};

// Channels 0 and 1, the only channel numbers the entry points accept.
extern ChannelContext mainChannels[2];
extern ChannelContext aecChannels[4];
