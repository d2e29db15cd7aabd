// The common channel initialisation: checks, clamps and scales a ChannelParams record into a context.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "channel_context.h"
#include "cli.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/5_spectral/fft_setup.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/6_output/frame_processor.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/core/number_formats.h"
#include "engine/engine.h"
#include "engine/separation/6_profile/schema_matching.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine_state.h"

namespace {

// Segmentation thresholds and the schema limit for one aggressiveness setting.
struct AggressivenessRow {
  int32_t amplitudeThresholdPercent;
  int32_t artificialLimitPercent;
  uint8_t bFftHistogramCheck;
  float fSchemaLimit;
};

// Indexed by aggressiveness 0..4, after clamping.
constexpr AggressivenessRow kAggressivenessTable[5] = {
    {5, 25, 0, 7.0f}, {10, 25, 0, 6.0f}, {17, 25, 0, 6.0f}, {17, 20, 0, 4.0f}, {17, 20, 1, 4.0f},
};

// Converts each percentage to Q7. The silence start gain is raised to at least the floor, and the
// minimum gain to at least the start, so that floor <= start <= minimum gain holds.
void applyGains(ChannelContext& c, const ChannelParams& p) {
  c.sSilenceStartGain = static_cast<int16_t>(percentToQ7(p.sSilenceStartPercent));
  c.sSilenceGainStep = static_cast<int16_t>(percentToQ7(p.sSilenceStepPercent));
  c.sSilenceFloorGain = static_cast<int16_t>(percentToQ7(p.sSilenceFloorPercent));
  c.sSilenceStartGain = std::max(c.sSilenceStartGain, c.sSilenceFloorGain);
  c.sHoldDecay = static_cast<int16_t>(percentToQ7(p.sHoldDecayPercent));
  c.sHoldRate = p.sHoldRate;
  c.sMinGain = std::max(static_cast<int16_t>(percentToQ7(p.sMinGainPercent)), c.sSilenceStartGain);
}

// Writes the clamped AGC percentages back into the caller's params. Level is held to 5..12, and
// over-subtraction tops out at level 10: level 5 gives kQ7One*5/10, while both 10 and 12 give
// kQ7One.
void applyLevels(ChannelContext& c, ChannelParams& p) {
  const int16_t aggressiveness =
      std::clamp<int16_t>(static_cast<int16_t>(p.sAggressiveness), 0, 4);
  c.sAggressiveness = aggressiveness;
  const AggressivenessRow& row = kAggressivenessTable[aggressiveness];
  c.pVerbSegmentation->amplitudeThresholdPercent = row.amplitudeThresholdPercent;
  c.pVerbSegmentation->artificialLimitPercent = row.artificialLimitPercent;
  c.pVerbSegmentation->bFftHistogramCheck = row.bFftHistogramCheck;
  c.fSchemaLimit = row.fSchemaLimit;

  c.sLevel = std::clamp<int16_t>(p.sLevel, 5, 12);
  c.pOutputStage->iOverSubtractionMax = std::min<int32_t>(c.sLevel, 10) * kQ7One / 10;
  c.pSpectralAnalyser->iFloorResetCount = c.sLevel <= 10 ? 5 : (c.sLevel == 11 ? 10 : 15);

  c.bHoldCap = p.bHoldCap;
  c.bBypass = p.bBypass;
  c.bAgc = p.bAgc;
  c.iAgcTarget = p.iAgcTarget;
  p.iAgcMinPercent = std::max(p.iAgcMinPercent, 0);
  c.iAgcMinGain = percentToQ7(p.iAgcMinPercent);
  p.iAgcMaxPercent = std::max(p.iAgcMaxPercent, p.iAgcMinPercent);
  c.iAgcMaxGain = percentToQ7(p.iAgcMaxPercent);
}

// Runs after setMaxDelay, whose history counts it reads. At 8 kHz with h 4, the channel FFT covers
// 128 samples and the suppression FFT covers 64; the schema FFT stays on the 8 kHz grid at h*32.
void setupTransforms(ChannelContext& c) {
  const int32_t samplesPerCycle = 32 * c.rateFactor();
  const int32_t h = std::clamp(c.pOutputStage->iHistoryCycles, 2, 4);
  c.iRingSamples = c.rateFactor() * 24000;
  setupFft(c.fftSetup, c.afFftWindow, samplesPerCycle * h);
  OutputStage& stage = *c.pOutputStage;
  setupFft(stage.suppressionFft, stage.suppressionFftWindow, samplesPerCycle * 2);
  if (c.pSchemaMatching) {
    SchemaMatching& schemas = *c.pSchemaMatching;
    schemas.iRingLength = 24000;
    setupFft(schemas.fftSetup, schemas.afWindow, std::clamp(schemas.iHistoryLength, 2, 4) * 32);
  }
}

}  // namespace

// Checks the level and frame length before allocate, and writes sub-objects only after allocate
// has made them. A failure at any step returns ENGINE_ERROR with bReady false.
EngineResult initChannelContext(ChannelContext* context, ChannelParams* params) {
  ChannelContext& c = *context;
  ChannelParams& p = *params;
  c.bReady = false;
  if (!packageInitialised) return ENGINE_ERROR;
  if (p.iSbtLevel < 0 || p.iSbtLevel > 10) return ENGINE_ERROR;
  c.iSbtLevel = p.iSbtLevel;
  if (p.sFrameCycles < 1 || p.sFrameCycles > 8) return ENGINE_ERROR;
  c.bNoSegmentation = p.bNoSegmentation;
  if (c.allocate()) return ENGINE_ERROR;
  if (packageVersion != kPackageVersion) return ENGINE_ERROR;

  c.bDtmf = p.bDtmf;
  c.bNoiseSuppression = p.bNoiseSuppression;
  // sFrameCycles 1..8 gives 32 ticks per cycle: for example, 2 cycles give 64 ticks, or 8 ms.
  c.iFrameTicks = std::clamp(8000 * 4 * p.sFrameCycles / 1000, 32, 256);
  // Milliseconds to ticks, up to 96 ticks (12 ms).
  c.iLookAheadTicks = std::clamp(8000 * p.sLookAheadMs / 1000, 0, 96);

  // The first call takes the sample width from params at the current rate; the second takes the
  // rate from params and keeps that width.
  Cli::setChannelFormat(&c, c.iFrequency, p.sBitsPerSample == 16);
  Cli::setChannelFormat(&c, p.iSampleRate, c.bSixteenBit != 0);

  applyGains(c, p);
  c.sComfortNoiseLevel =
      static_cast<int16_t>(percentToQ7(std::clamp<int16_t>(p.sComfortNoisePercent, 0, 100)));
  if (c.sComfortNoiseLevel > 0) c.pSpectralAnalyser->initComfortNoise();

  if (c.pSampleRing->reset()) return ENGINE_ERROR;
  if (c.pOutputStage->reset()) return ENGINE_ERROR;
  c.pFrameProcessor->reset(false);

  // One silent sample is written per look-ahead tick: a 16-bit zero, or kEightBitZero for 8-bit
  // samples.
  const uint8_t silence[2] = {c.bSixteenBit ? uint8_t{0} : uint8_t{kEightBitZero}, 0};
  for (int32_t i = 0; i < c.iLookAheadTicks; ++i) {
    c.pSampleRing->write(silence, c.bSixteenBit ? 2 : 1, c.bSixteenBit != 0);
  }

  c.pSpeakerProfileState->reset();
  c.sGainOffset = static_cast<int16_t>(percentToQ7(p.sGainOffsetPercent));
  // The delay passes through uint16_t to int16_t; setMaxDelay then clamps it to 2..50.
  c.setMaxDelay(static_cast<int16_t>(static_cast<uint16_t>(p.sOutputDelay)));
  applyLevels(c, p);
  setupTransforms(c);

  c.bReady = true;
  return ENGINE_OK;
}
