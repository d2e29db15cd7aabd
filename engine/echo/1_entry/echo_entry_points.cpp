// The echo-canceller pair entry points: set-up, the two per-frame feeds with their catch-up,
// the combinations with the main channel, termination and the two queries.
#include <algorithm>
#include <array>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/1_entry/engine_state.h"
#include "engine/core/6_output/frame_processor.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/engine.h"

namespace {

bool isChannel(int16_t channel) { return channel == 0 || channel == 1; }

// Channel n's microphone side is aecChannels[n] and its reference side is aecChannels[n + 2].
ChannelContext& microphoneSide(int16_t channel) { return aecChannels[channel]; }
ChannelContext& referenceSide(int16_t channel) { return aecChannels[channel + 2]; }

bool isReady(const ChannelContext& c) { return c.pFrameProcessor != nullptr && c.bReady; }

uint32_t frameBytes(const ChannelContext& c) {
  return static_cast<uint32_t>(c.iFrameSamples) * (c.bSixteenBit ? 2u : 1u);
}

// Silence of 8-bit unsigned samples (the 16-bit silence is the all-zero silenceBuffer).
const std::array<uint8_t, sizeof silenceBuffer> kEightBitSilence = [] {
  // 0x80 is the midpoint of unsigned 8-bit samples.
  std::array<uint8_t, sizeof silenceBuffer> a{};
  a.fill(0x80);
  return a;
}();

const uint8_t* silenceFor(const ChannelContext& c) {
  return c.bSixteenBit ? silenceBuffer : kEightBitSilence.data();
}

// How far side a has run ahead of side b, in ticks written.
int64_t lead(const ChannelContext& a, const ChannelContext& b) {
  // Positive when side a has written more ticks than side b.
  return int64_t{a.pSampleRing->writePosition()} - int64_t{b.pSampleRing->writePosition()};
}

// Percent to Q7 of kQ7One, and to Q10 of 1024: 50 percent gives 512 in Q10.
int16_t percentToQ7(int32_t percent) { return static_cast<int16_t>(percent * kQ7One / 100); }

int16_t ratioToQ10(int32_t percent) { return static_cast<int16_t>(percent * 1024 / 100); }

// Lag frames are clamped to 0..50, less one frame, times frame cycles times 32. Three frames of 4
// cycles give 256; 0 frames gives a negative lag.
int32_t lagTicks(int16_t lagFrames, int16_t frameCycles) {
  return (std::clamp<int32_t>(lagFrames, 0, 50) - 1) * frameCycles * 32;
}

bool feedReference(int16_t channel, const uint8_t* in, uint32_t inBytes, bool catchUp);

// Both sides ready and the frame no longer than one frame: more would overrun the 4,096-byte
// frame buffers of the catch-up.
bool pairAccepts(int16_t channel, uint32_t inBytes) {
  const ChannelContext& m = microphoneSide(channel);
  const ChannelContext& r = referenceSide(channel);
  return isReady(m) && isReady(r) && inBytes <= frameBytes(m) && inBytes <= frameBytes(r);
}

// One near-end frame. A catch-up of the reference side feeds silence only: it never starts a
// catch-up of its own, so two sides with no lag cannot call each other without end.
bool feedMicrophone(int16_t channel, const uint8_t* in, uint32_t inBytes, uint8_t* out,
                    uint32_t* outBytes, uint32_t* echoLevel, bool catchUp) {
  ChannelContext& m = microphoneSide(channel);
  const ChannelContext& r = referenceSide(channel);
  // When the microphone is ahead by more than the reference's lag, a silent reference frame goes
  // in first. A failure there stops the frame.
  if (catchUp && lead(m, r) > r.iAecLagTicks) {
    if (feedReference(channel, silenceFor(r), inBytes, false)) return true;
  }
  // process returns true on failure; the echo level is copied only on success.
  if (m.pFrameProcessor->process(in, inBytes, out, outBytes)) return true;
  *echoLevel = static_cast<uint32_t>(m.pOutputStage->iOutputLevel);
  return false;
}

bool feedReference(int16_t channel, const uint8_t* in, uint32_t inBytes, bool catchUp) {
  const ChannelContext& m = microphoneSide(channel);
  ChannelContext& r = referenceSide(channel);
  // This mirrors the microphone side: the silent microphone frame's output and level are thrown
  // away.
  if (catchUp && lead(r, m) > m.iAecLagTicks) {
    uint32_t discardedBytes = 0;
    uint32_t discardedLevel = 0;
    if (feedMicrophone(channel, silenceFor(m), inBytes, discardBuffer, &discardedBytes,
                       &discardedLevel, false)) {
      return true;
    }
  }
  uint32_t noOutput = 0;
  return r.pFrameProcessor->process(in, inBytes, nullptr, &noOutput);
}

}  // namespace

EngineResult aecChannelInit(int16_t channel, ChannelParams* params) {
  if (!isChannel(channel)) return ENGINE_BAD_CHANNEL;
  ChannelParams& p = *params;
  ChannelContext& m = microphoneSide(channel);
  ChannelContext& r = referenceSide(channel);
  // The ratios are clamped to 10..300 and 1..150 percent and turned into Q10 before init.
  const int16_t high = ratioToQ10(std::clamp<int32_t>(p.sAecRatioHighPercent, 10, 300));
  const int16_t low = ratioToQ10(std::clamp<int32_t>(p.sAecRatioLowPercent, 1, 150));

  m.bAecContext = 1;
  m.pAecPartner = &r;
  // These writes change the caller's params, and the reference side's init further down sees them
  // too.
  p.bNoiseSuppression = 1;
  p.sAggressiveness = 0;
  p.sLevel = 10;
  if (initChannelContext(&m, &p) != ENGINE_OK) return ENGINE_ERROR;

  m.sAecRatioHigh = high;
  m.sAecRatioLow = low;
  // The near-end ratio starts midway between the high and low ratios.
  m.pOutputStage->iNearEndRatio = (high + low) >> 1;
  m.sAecMode = std::clamp<int16_t>(p.sAecMode, 0, 8);
  if (m.sAecMode > 1 || p.sOutputDelay >= 2) {
    m.setMaxDelay(p.sOutputDelay);
  } else {
    m.iOutputDelay = 0;
  }
  m.iAecLagTicks = lagTicks(p.sMicrophoneLagFrames, p.sFrameCycles);
  m.sAecParamA = std::clamp<int16_t>(p.sAecParamA, 0, 10);
  m.sAecParamB = std::clamp<int16_t>(p.sAecParamB, 0, 20);
  m.sAecParamC = std::clamp<int16_t>(p.sAecParamC, 0, 20);
  m.sAecParamD = std::clamp<int16_t>(p.sAecParamD, 0, 20);
  // The clamped codes are written back into p before the reference side's init.
  p.sMaxDelayCode = std::clamp<int16_t>(p.sMaxDelayCode, -58, 5);
  p.sMinDelayCode = std::clamp<int16_t>(p.sMinDelayCode, -58, 0);
  m.sMaxDelayCode = p.sMaxDelayCode;
  m.sMinDelayCode = p.sMinDelayCode;
  m.iAecParamE = p.iAecParamE;
  m.iAecParamF = p.iAecParamF;
  p.sAecMinGainPercent = std::clamp<int16_t>(p.sAecMinGainPercent, 0, 100);
  m.sAecMinGain = percentToQ7(p.sAecMinGainPercent);
  // The canceller is reset only after every parameter above has been set.
  m.pEchoCanceller->reset();

  r.bAecContext = 1;
  r.sAecMode = m.sAecMode;
  // The reference side has no partner of its own.
  r.pAecPartner = nullptr;
  if (initChannelContext(&r, &p) != ENGINE_OK) return ENGINE_ERROR;
  r.iOutputDelay = 0;
  r.iAecLagTicks = lagTicks(p.sReferenceLagFrames, p.sFrameCycles);
  return ENGINE_OK;
}

bool micAecProcess(int16_t channel, const uint8_t* in, uint32_t inBytes, uint8_t* out,
                   uint32_t* outBytes, uint32_t* echoLevel) {
  *outBytes = 0;
  if (!isChannel(channel) || !pairAccepts(channel, inBytes)) return true;
  return feedMicrophone(channel, in, inBytes, out, outBytes, echoLevel, true);
}

bool spkAecProcess(int16_t channel, const uint8_t* in, uint32_t inBytes) {
  if (!isChannel(channel) || !pairAccepts(channel, inBytes)) return true;
  return feedReference(channel, in, inBytes, true);
}

bool channelProcessCombo(int16_t channel, const uint8_t* in, uint32_t inBytes, uint8_t* out,
                         uint32_t* outBytes, uint32_t* speech, uint32_t* highConfidence,
                         uint32_t* dtmf, uint32_t* noiseLevel, uint32_t* amplitude,
                         uint32_t* gainPercent, uint32_t* echoLevel) {
  if (micAecProcess(channel, in, inBytes, out, outBytes, echoLevel)) return true;
  ChannelContext& main = mainChannels[channel];
  const int32_t q = main.sComfortNoiseLevel;
  const int32_t g = microphoneSide(channel).pOutputStage->iAecGain;
  // q weights full gain and the rest weights the echo gain. When q is kQ7One / 2, the result is
  // the mean of kQ7One and g.
  main.iMixedGain = (q * kQ7One + (kQ7One - q) * g) >> kQ7Shift;
  // A short output is not an error, but it skips the main channel.
  if (*outBytes < inBytes) return false;
  // The main channel works in place on the echo-cancelled output.
  return channelProcess(channel, out, inBytes, out, outBytes, speech, highConfidence, dtmf,
                        noiseLevel, amplitude, gainPercent);
}

bool channelProcessComboReverse(int16_t channel, const uint8_t* in, uint32_t inBytes,
                                uint8_t* out, uint32_t* outBytes, uint32_t* speech,
                                uint32_t* highConfidence, uint32_t* dtmf, uint32_t* noiseLevel,
                                uint32_t* amplitude, uint32_t* gainPercent, uint32_t* echoLevel) {
  // The reverse combination runs the main channel first, then cancels echo on its output.
  if (channelProcess(channel, in, inBytes, out, outBytes, speech, highConfidence, dtmf,
                     noiseLevel, amplitude, gainPercent)) {
    return true;
  }
  if (*outBytes < inBytes) return false;
  return micAecProcess(channel, out, inBytes, out, outBytes, echoLevel);
}

bool aecChannelTerminate(int16_t channel) {
  if (!isChannel(channel)) return true;
  microphoneSide(channel).release();
  referenceSide(channel).release();
  return false;
}

bool aecIsActive(int16_t channel, uint32_t* active) {
  if (active == nullptr) return true;
  *active = 0;
  if (!isChannel(channel)) return true;
  const ChannelContext& m = microphoneSide(channel);
  if (!isReady(m)) return true;
  // Mode 0 has no canceller verdict and reports the output stage's near-end flag instead.
  if (m.sAecMode != 0) {
    *active = m.pEchoCanceller->isEchoActive() ? 1 : 0;
  } else {
    *active = m.pOutputStage->bNearEnd ? 1 : 0;
  }
  return false;
}

bool aecGetStatus(int16_t channel, EchoStatus* status) {
  if (!isChannel(channel) || status == nullptr) return true;
  const ChannelContext& m = microphoneSide(channel);
  if (!isReady(m)) return true;
  if (m.sAecMode != 0) {
    m.pEchoCanceller->getStatus(status);
  } else {
    // In mode 0 only the path-reset flag is written. The other status fields keep the caller's
    // values.
    status->bEchoPathReset = 1;
  }
  return false;
}
