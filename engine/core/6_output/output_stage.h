// Gains and output of the cycles due for output: one handler per cycle (silence, DTMF, data or
// echo-cancelled) fills the cycle's samples, applies its gains and appends them to the frame's
// output, and sets the state that the channel reports.
#pragma once

#include <cstdint>

#include "engine/core/5_spectral/fft_setup.h"
#include "engine/core/5_spectral/noise_estimate.h"
#include "engine/core/number_formats.h"

struct ChannelContext;

// What the last handled cycle was; the frame call's status values are read from it.
enum class OutputState : int32_t {
  kNone = 0,  // no cycle handled yet
  kSilence = 1,
  kData = 2,
  kHighConfidenceData = 3,
  kDtmf = 4,
};

class OutputStage {
 public:
  static constexpr int32_t kOutputBytes = 4096;  // 8 cycles of 256 samples

  OutputStage() = default;
  void init();
  // init for a new channel start; true on failure (never).
  bool reset();
  void release() {}

  // The four cycle handlers; each returns false. cycle is a cycle-ring index.
  bool onSilenceCycle(int32_t cycle);
  bool onDtmfCycle(int32_t cycle);
  bool onDataCycle(int32_t cycle);
  bool onEchoCancelledCycle(int32_t cycle);

  // The cycle's tick times and its places in the sample ring.
  void computeCycleSpan(int32_t cycle);
  // Sets iCycleGain for a voiced cycle; highConfidence: the segment tracker is confirmed in a burst.
  void updateCycleGain(int32_t cycle, bool& highConfidence);
  // Appends asCycle at the cycle gain.
  void writeCycle(int32_t cycle);
  // Records the output values at the positions of the cycle's input extremes.
  void storeOutputExtremes(int32_t cycle);

  // Noise learning, suppression, near-end test and automatic gain.
  bool isSuppressionEnabled() const;
  // Learns the noise floor from a quiet span before the cycle; true when it did.
  bool learnNoise(int32_t cycle, NoiseEstimate& estimate);
  // Fills asCycle: the suppressed cycle, or the plain input while the suppression is off.
  void suppressCycle(int32_t cycle);
  // The window loop: keeps the estimate's two overlap buffers one cycle ahead.
  void suppressNoiseWindows(int32_t cycle, NoiseEstimate& estimate);
  // One suppressed window of lengthTicks from firstTick into buffer from offset on.
  void suppressWindow(OverlapBuffer& buffer, int32_t offset, int32_t firstTick,
                      int32_t lengthTicks, NoiseEstimate& estimate);
  bool isNearEnd(int32_t cycle);
  void updateAgc();

  int32_t iNearEndRatio = 0;
  int32_t iAecGain = kQ7One;
  int32_t iOutputLevel = 0;
  uint8_t bNearEnd = 0;
  uint8_t bNearEndHold = 0;
  int32_t iNearEndHoldTicks = 0;
  int32_t iNearEndHoldStart = -99999;
  ChannelContext* pContext = nullptr;
  int32_t iLastHandledTime = -1;
  int32_t iHighConfidenceTicks = 0;
  int32_t iDataTicks = 0;
  int32_t iSilenceTicks = 0;
  int32_t iDtmfTicks = 0;
  uint8_t abOutput[kOutputBytes] = {};
  int16_t sZeroSample = 0;
  int32_t iOutputBytes = 0;
  OutputState iState = OutputState::kNone;  // of the last cycle handled
  int32_t iAgcGain = kQ7One;
  float fLevelBoost = kQ7OneF;
  int32_t iLevelBoost = kQ7One;
  uint8_t bFirstCycleGain = 1;
  uint8_t bFirstSilence = 1;
  int32_t iSilenceGain = 0;
  int32_t iSilenceStepTime = 0;
  int32_t iCycleFirstTick = 0;
  int32_t iCycleLastTick = 0;
  int32_t iRingFirst = 0;
  int32_t iRingLast = 0;
  int32_t iSampleFirst = 0;
  int32_t iSampleLast = 0;
  int32_t iSampleCount = 0;
  uint8_t bContiguous = 1;
  uint8_t bSuppressionEnabled = 0;
  NoiseEstimate noiseEstimate;
  int32_t iHistoryCycles = 2;
  int32_t iWindowTicks = 0;
  int32_t iHopTicks = 0;
  int32_t iWindowSamples = 0;
  int32_t iHalfWindowSamples = 0;
  int32_t iWindowSamplesCopy = 0;
  int32_t iOverSubtractionMax = 64;
  uint8_t bNoiseNegligible = 0;
  float suppressionFftWindow[512] = {};
  FftSetup suppressionFft;
  int32_t iBoostHold = 0;
  int32_t iCycleGain = 0;
  int32_t iLastOutputTime = -1;
  int16_t asCycle[256] = {};

 private:
  // Copies the cycle's input samples from the sample ring into asCycle.
  void copyInput();
  // Appends one 16-bit sample, unless the output buffer is full.
  void append(int32_t sample);
  // Appends asCycle scaled by a Q7 gain.
  void appendScaled(int64_t gain);
  // The speech reference amplitude of the segmentation.
  int32_t speechReference() const;
  void updateLevelBoost(int32_t cycle);
  // The device-sample index in the sample ring of a tick time.
  int32_t deviceIndex(int32_t tickTime) const;
  void adaptOverSubtraction(NoiseEstimate& estimate, int32_t reference);
  void learnFloor(NoiseEstimate& estimate, int32_t startTick, bool learnt);
  bool nearEndTest(int32_t cycle);
};
