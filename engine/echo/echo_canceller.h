// The acoustic echo canceller of one channel: the sub-object of the microphone-side echo context,
// reading the far-end reference from its partner context's rings.
//
// Two halves share the object. The time-domain half: eight adaptive filter slots placed inside a
// delay window, delay tracking, near-end tests and the echo state. The frequency-domain half: a
// partitioned-block filter (background and foreground), its delay window and near-talk hold, the
// spectral post-filter, the output-path decisions, the per-cycle gain ring and the output line.
//
// Units: a tick is one 8 kHz sample and a cycle 32 ticks; delays are ticks of the reference behind
// the microphone; levels are peak-to-peak of 16-bit samples; taps are Q14, gains Q7, ratios Q10,
// quality figures per mille (echo_numbers.h).
#pragma once

#include <cstdint>

#include "engine/echo/echo_numbers.h"
#include "engine/engine.h"
#include "engine/core/5_spectral/fft_setup.h"

struct ChannelContext;

// One time-domain adaptive filter: up to 512 taps starting iStart ticks of delay back. The
// initialisers are the reset values.
struct FilterSlot {
  float afTaps[echo::kMaxTaps] = {};  // Q14; tap k weights the reference iStart + k ticks back
  float fSpread = 16.0f;              // tap mass relative to the peak
  int32_t iLastTick = 0;              // next near-end tick not yet filtered
  int32_t iRefLevel = 0;              // reference level over the slot's window, this cycle
  int32_t iDivergenceCount = 0;
  int32_t iAdaptedCycles = 0;         // adapted cycles with bonus counts; above 100 is trusted
  int32_t iTapsAboveHalfPeak = 0;
  int32_t iHalfPeakLobes = 0;
  int32_t iSlopeTurns = 0;
  int32_t iCancellation = 0;          // smoothed echo reduction, per mille, at least -1,000
  int32_t iErrorSpan = 1;             // last filtered cycle: error and estimate peak-to-peak,
  int32_t iEstimateSpan = 1;          // and their energies
  int32_t iErrorEnergy = 1;
  int32_t iEstimateEnergy = 1;
  int32_t iErrorSpanRatio = 1000;     // error against near end, per mille, at most 2,000
  int32_t iErrorSpanRatioAvg = 1000;
  int32_t iErrorEnergyRatio = 1000;
  int32_t iErrorEnergyRatioAvg = 1000;
  int32_t iStart = 0;                 // ticks of delay of tap 0
  int32_t iLength = echo::kMaxTaps;   // taps, 1..512
  int32_t iPeak = 0;                  // largest tap magnitude; 0 = empty slot
  int32_t aiPeakPos[10] = {echo::kNotMeasured, echo::kNotMeasured, echo::kNotMeasured,
                           echo::kNotMeasured, echo::kNotMeasured, echo::kNotMeasured,
                           echo::kNotMeasured, echo::kNotMeasured, echo::kNotMeasured,
                           echo::kNotMeasured};  // delays of the peak tap, one per adapted cycle
  int32_t iPeakIndex = 0;             // newest entry of aiPeakPos
  int32_t iPeakJitter = echo::kNotMeasured;
  int32_t iEchoGain = 100 * echo::kQ7One;  // smoothed echo gain times 128
  int32_t iMaxUpdate = 0;
  int32_t iUpdateLevel = 0;

  // The reset state over a window; the echo gain is unknown (-1) while strong echo is flagged.
  void reset(int32_t start, int32_t length, bool strongEcho);
  // The delay of the newest peak tap.
  int32_t newestPeak() const { return aiPeakPos[iPeakIndex]; }
  // All four error ratios (span, smoothed span, energy, smoothed energy) below the limits, or
  // all at least the limits.
  bool ratiosBelow(int32_t span, int32_t spanAvg, int32_t energy, int32_t energyAvg) const {
    return iErrorSpanRatio < span && iErrorSpanRatioAvg < spanAvg && iErrorEnergyRatio < energy &&
           iErrorEnergyRatioAvg < energyAvg;
  }
  bool ratiosAtLeast(int32_t span, int32_t spanAvg, int32_t energy, int32_t energyAvg) const {
    return iErrorSpanRatio >= span && iErrorSpanRatioAvg >= spanAvg &&
           iErrorEnergyRatio >= energy && iErrorEnergyRatioAvg >= energyAvg;
  }
  // The slot's window covers the delay.
  bool holds(int64_t delay) const {
    return delay >= iStart && delay < int64_t{iStart} + iLength;
  }
};

// One entry of the five-entry gain history of slot 0.
struct GainHistoryEntry {
  int32_t iTime;
  int32_t iCancellation;
  int32_t iGain;
  int32_t iPeakJitter;
};

// One cycle of the gain ring; the initialisers are the reset values.
struct GainRecord {
  int32_t iGain = echo::kQ7One;       // Q7, as computed when the record was added
  int32_t iLevelGain = echo::kQ7One;  // Q7, smoothed residual gain
  int32_t iLevelRatio = 16;           // the cycle's residual rise (16 = at its smoothed level)
  int32_t iHoldCount = 0;
  int32_t iState = -1;                // near-talk state of the path that added the record
  uint8_t bHoldFlag = 0;
  uint8_t bFilterFlag = 0;
  int32_t iOutputGain = echo::kQ7One;  // Q7, handed out by the last gainForCycle
};

// One window of the coarse delay scan.
struct ScanWindow {
  int32_t iLevel = 1;
  int32_t iAverage = 1;
};

// Member initialisers are the reset values; reset() rebuilds the object from them and then sets
// what follows from the context's echo-canceller fields.
class EchoCanceller {
 public:
  static constexpr int32_t kLineSamples = echo::kLineSamples;
  static constexpr int32_t kMaxHop = 256;        // device samples per cycle at rate factor 8
  static constexpr int32_t kMaxBlock = 512;      // two hops
  static constexpr int32_t kMaxBins = 257;
  static constexpr int32_t kMaxSpectrum = 514;   // floats of one spectrum
  static constexpr int32_t kMaxPartitions = 16;
  static constexpr int32_t kPartitionFloats = 8738;  // 17 spectra of up to 514 floats
  static constexpr int32_t kWindowHistory = 5;
  static constexpr int32_t kScanWindows = 121;

  EchoCanceller() = default;

  // Restarts the whole canceller from the context's echo-canceller fields.
  void reset();
  // The mode word for an echo-canceller mode: the low nibble is the time-domain level, the high
  // nibble the frequency-domain level.
  static uint32_t modeWord(int32_t aecMode);
  // Delay window limits in cycles from the stored delay codes.
  static int32_t maxDelayCycles(int32_t code);
  static int32_t minDelayCycles(int32_t code, int32_t maxDelay);

  bool isEchoActive() const;
  void getStatus(EchoStatus* status) const;
  // One cycle of the canceller, for the newest cycle of the ring (nothing before the first reset).
  void processCycle(int32_t cycle);
  // Q7 echo-suppression gain for a cycle; levelGainOut, when given, receives the cycle's
  // smoothed residual gain (Q7).
  int32_t gainForCycle(int32_t cycle, int32_t* levelGainOut);
  // The output line and its members as the canceller's reset leaves them.
  void resetOutputLine();
  // Gain history of slot 0 set to the gain g.
  void resetGainHistory(int32_t gain);
  // Slot 0's newest figures into the gain history, and the unstable-gain flag from it.
  void pushGainHistory();

  // Time-domain filter slots. Once per cycle: the near-end cycle and its level flags, then the
  // reference span the partner's ring holds; then each chosen slot is filtered (and adapted).
  void loadNearCycle();
  void updateReferenceWindow();
  void updateSlot(int32_t s, bool adapt);
  // The slot's estimate for the tick whose reference span locateReference found.
  float slotOutput(int32_t s) const;
  // The slot's estimates of the cycle's ticks, each located afresh (as locateReference with first
  // set, then slotOutput, tick by tick; the location of the last tick stays).
  void cycleEstimates(int32_t s, float* estimate);
  // Reference level (at least 1) over a delay range for the current cycle.
  int32_t referenceLevel(int32_t start, int32_t length) const;
  // The slot's echo gain estimate: its peak, scaled down when the taps are concentrated.
  int32_t slotEchoGain(int32_t s) const;
  // Copies slot from onto slot to, trimming the source around its peak first when allowed.
  void copySlot(int32_t from, int32_t to);
  // The statistics of a filtered cycle; adapting: the taps were adapted in it.
  void updateSlotStatistics(int32_t s, bool adapting);

  // Moving filters between slots, and the search window.
  void promoteSlot(int32_t s);
  void updateSearchWindow(int32_t s);
  void placeMainFromHistory(bool tight);
  bool isOutperformed(int32_t a, int32_t b) const;
  void selectSlot();
  void recoverFromDivergence(int32_t factor);

  // Short spectra: the near-end peak test (once per cycle), the reference's low-band test and
  // the comparison of near-end and reference peaks (strictness 0, 5, 10, ...).
  void testNearPeak();
  void captureReferenceSpectrum();
  void compareSpectra(int32_t strictness);

  // Once per cycle: the reference against the near end, then the echo state of the cycle.
  void updateReferenceLevels();
  void decideEchoState();
  // The near end is loud against the whole delay range's reference (not while slot 0 has never
  // cancelled).
  bool nearExceedsReference() const;

  // Delay tracking: once per cycle the onset scores by delay, and the search they lead to.
  void trackDelay();
  void searchDelay(bool force);
  void resetLagTracking();
  void delayUpdateHook();
  // The frequency-domain filter leads the output.
  bool frequencyDomainInCharge() const;

  // The time-domain half of a cycle, with its echo-path and convergence checks and the near
  // speech flag.
  void timeDomainStep();
  void checkEchoPathChange();
  void checkConvergence();
  void updateReferenceOnly();

  // The frequency-domain half's operations that the time-domain half and the driver call.
  // placeWindow restarts the trims and their evidence.
  void placeWindow(int32_t start, int32_t end);
  void leaveConverged(bool force);
  void frequencyDomainStep();
  void spectralPostFilter();
  void synthesiseSpectralOutput();
  void updateLevelModeCounter();
  void suggestPlacements();
  void choosePaths();
  void advanceGainRingTimeDomain();
  void advanceGainRingFrequencyDomain();
  void advanceGainRingLevelMode();
  void writeOutput();

  // Placement of slots on delay windows.
  void placeSlot(int32_t s, int32_t start, int32_t length);
  void placeMainWindow(int32_t start, int32_t length);
  void trimSlot(int32_t s, bool tidy);
  void stopProbe();
  void clearSlotScratch();
  // Where the reference samples of a slot's taps lie for a tick; first: the cycle's first tick.
  void locateReference(int32_t s, int32_t tick, bool first);

  // 1. Links and lock state.
  ChannelContext* pContext = nullptr;
  uint8_t bDelayAgreed = 0;  // the filters agree on the echo delay
  int32_t iLockedDelay = echo::kNoTime;
  int32_t iLockedSince = 0;
  int32_t iLockedCancellation = 0;
  uint8_t bDelayCheckPending = 0;
  int32_t iSnapshotDelayChanged = 0;
  int32_t iSnapshotStableCount = 0;
  uint8_t bNearSilent = 0;
  uint8_t bNearQuiet = 0;
  uint8_t bNearLow = 0;
  uint8_t bNearLoud = 0;
  uint8_t bReferenceDominant = 0;

  // 2. Output line: an echo estimate to subtract or, with the spectral stage, finished output.
  int16_t asOutputLine[kLineSamples] = {};
  int32_t iLineIndex = 0;  // next write position
  int32_t iLineCount = 0;  // running count of line samples: the device-sample time of iLineIndex
  int32_t iCycleSamples = 32;  // device samples per cycle
  uint8_t bLineIsEstimate = 0;  // the line holds an echo estimate to subtract from the input
  uint8_t bLineIsOutput = 0;    // the line holds finished output samples
  uint8_t bLineSkip = 1;        // the output stage neither copies nor subtracts line samples
  int32_t iEstimateStartTick = 0;  // cycle start tick at which bLineIsEstimate last turned on
  int16_t asCycleMicrophone[kMaxHop] = {};  // the cycle's microphone samples

  // 3. Mode and cycle control.
  uint32_t iModeWord = 1;
  uint8_t bEchoPathReset = 0;
  uint8_t bResyncPending = 0;
  int32_t iResyncCountdown = -1;
  int32_t iProbeState = 0;
  int32_t iProbeStart = echo::kNoTime;
  uint8_t bMainOutsideWindow = 0;
  int32_t iMainOutsideSince = echo::kNoTime;
  int32_t iResyncTime = echo::kUnsetMinimum;
  int32_t iTrimCounter = 0;
  int32_t iTrimCounterPrev = 0;
  uint8_t bEchoActive = 1;
  int32_t iMinErrorSpan = echo::kUnsetMinimum;
  int32_t iEchoState = -10;
  int32_t iTalkEndLevel = 1;
  int32_t iTalkEndTime = 0;
  uint8_t bTalkEndPending = 0;
  int32_t iSlotPlacementRequest = -1;  // delay at which the time-domain part is to place a slot
  int32_t aiSlotEnergyRatio[2] = {1000, 1000};
  float afStepWeights[16] = {};  // per-32-tap step weights of the adapting slot; not reset

  // 4. Frequency-domain filter (set up by setupFft).
  int32_t iStepTicks = 32;   // ticks per partition and per step
  int32_t iHop = 32;         // device samples per cycle
  int32_t iBins = 33;        // complex bins of one spectrum
  int32_t iWindowTicks = 64;
  int32_t iWindowLength = 64;  // L: device samples of one block (two hops)
  int32_t iSpectrumFloats = 66;
  uint8_t bFdConverged = 0;
  uint8_t bFdStableBlocked = 0;
  int32_t iFdStableTick = echo::kNoStableTick;
  int32_t iWindowHistoryCount = 1;
  int32_t aiWindowHistoryStart[kWindowHistory] = {};
  int32_t aiWindowHistoryEnd[kWindowHistory] = {};
  int32_t aiWindowHistoryTick[kWindowHistory] = {};
  int32_t iWindowHistoryIndex = 0;
  int32_t iWindowUnionStart = 0;
  int32_t iWindowUnionEnd = 0;
  int32_t iNearTalkState = 0;
  uint8_t bNearTalkHold = 0;
  int32_t iStrongNearCount = 0;
  int32_t iNearCount = 0;
  uint8_t bPeakRecorded = 0;
  int32_t iRecordedPeak = echo::kNoFdDelay;
  int32_t iRecordedPeakSince = 0;
  int32_t iRingLead = 2147483647;  // lowest allowed window start
  int32_t iWindowStart = 0;
  int32_t iWindowEnd = 511;
  int32_t iPartitions = 16;
  uint8_t bSlotWindowRequest = 0;
  int32_t iRequestedWindowPos = -1;
  uint8_t bReferenceQuiet = 0;
  float fNearP2p = 1.0f;
  float fNearP2pSmooth = 1000.0f;
  float fNearP2pSq = 9000000.0f;
  float fNearFloorSq = 9000000.0f;
  float fNearEnergy = 1.0f;
  float fEcho1P2p = 1.0f;
  int32_t iSpectrumRingIndex = 0;
  float afPartitionSpectra[kPartitionFloats] = {};
  int32_t iForegroundConstraintIndex = 1;
  float afForegroundFilter[kPartitionFloats] = {};
  float afEcho1[kMaxBlock] = {};
  float afError1[kMaxBlock] = {};
  float fError1Energy = 1.0f;
  int32_t iConstraintIndex = 1;
  uint8_t bConstrainAll = 0;
  float afBackgroundFilter[kPartitionFloats] = {};
  float afEcho2[kMaxBlock] = {};
  float afError2[kMaxBlock] = {};
  float fError2Energy = 1.0f;
  float fError1P2p = 1.0f;
  float fError2P2p = 1.0f;
  float fError1Min = 0.0f;
  float fError1Max = 0.0f;
  float fPeakRatio2 = 1.0f;
  float fPeakRatio2Smooth = 1.0f;
  float fEnergyRatio2 = 1.0f;
  float fEnergyRatio2Smooth = 1.0f;
  float fEnergyRatio1 = 1.0f;
  float fEnergyRatio1Smooth = 1.0f;
  float fBackForeRatio = 1.0f;
  float fBackForeRatioSmooth = 1.0f;
  float fError1P2pSq = 1000000.0f;
  float fError1HoldFloor = 1000000.0f;
  int32_t iBackgroundDivergence = 0;
  int32_t iForegroundDivergence = 0;
  int32_t iShrinkEvidence = 0;
  int32_t iGrowEvidence = 0;
  int32_t iFrontTrim = 2;
  int32_t iBackTrim = 2;
  int32_t iFdDelay = echo::kNoFdDelay;
  int32_t iFdDelayStableTicks = 0;
  int32_t iFdDelayCheck = echo::kNoFdDelay;
  int32_t iFdDelayCheckStableTicks = 0;
  int32_t iNearTalkArmTick = -1;
  int32_t iNearTalkHoldUntil = -1;
  int32_t iNearTalkLevel = 1000;
  int16_t asReferenceBlock[kMaxBlock] = {};
  int16_t asNearWindow[kMaxBlock] = {};
  float afRefBlockPower[kMaxBins] = {};
  float afPartitionStep[kMaxPartitions] = {};
  float afBinStep[kMaxBins] = {};
  float afFft1AnalysisWindow[kMaxBlock] = {};
  float afFft1SynthesisWindow[kMaxBlock] = {};
  FftSetup fftSetup1;  // the adaptive filter's transform
  float fConstraintScale = 0.0f;
  int32_t iConstraintZeroCount = 0;
  float afError2Spectrum[kMaxSpectrum] = {};
  float afEcho2Spectrum[kMaxSpectrum] = {};
  float afWorkSpectrum[kMaxSpectrum] = {};
  uint8_t bSpectralStage = 0;  // the spectral post-filter runs
  float afFft2AnalysisWindow[kMaxBlock] = {};
  float afFft2SynthesisWindow[kMaxBlock] = {};
  // The two-cycle transform of the spectral post-filter, shared with the comfort noise.
  FftSetup fftSetup2;
  // What each transform makes of a silent block, made by setupFft; a silent block takes it
  // instead of a transform.
  float afSilence1[kMaxSpectrum] = {};
  float afSilence2[kMaxSpectrum] = {};
  float afSilentEcho[kMaxBlock] = {};  // the first transform's inverse of a spectrum of +0

  // Spectral post-filter.
  int16_t asReferenceWindow[kMaxBlock] = {};
  float afErrorWindow[kMaxBlock] = {};
  float afNearSpectrum[kMaxSpectrum] = {};
  float afReferenceSpectrum[kMaxSpectrum] = {};
  float afOutputSpectrum[kMaxSpectrum] = {};
  float afNearPower[kMaxBins] = {};
  float afReferencePower[kMaxBins] = {};
  float afErrorPower[kMaxBins] = {};
  float afNearReferenceCross[2 * kMaxBins] = {};
  float afNearErrorCross[2 * kMaxBins] = {};
  float afReferenceCoherence[kMaxBins] = {};
  float afErrorCoherence[kMaxBins] = {};
  float afBinGain[kMaxBins] = {};
  float fNearPowerSum = 0.0f;
  float fReferencePowerSum = 0.0f;
  float fErrorPowerSum = 0.0f;
  float afSynthesis[kMaxBlock] = {};
  int32_t aiOverlapAdd[kMaxBlock] = {};
  uint8_t bUseNearSpectrum = 0;
  uint8_t bNearEndHold = 1;
  float fReleaseThreshold = 0.9f;
  int32_t iReleaseCount = 0;
  int32_t iLastLoudNearTick = -900000;
  int32_t iSpectralState = 0;  // trust in the frequency-domain filter; -1 off until reset
  float fPeakReferenceCoherence = 0.0f;
  float fMinResidualLevel = 1.0f;
  float fLogFloor = 0.0f;
  float fTargetExponent = 2.0f;
  float fSmoothedExponent = 2.0f;
  float fOverSubtraction = 1.0f;
  float fOverSubtractionCap = 1.0f;
  float fBurstOverMean = 0.0f;
  float fBurstOverLowMax = 0.0f;
  float fBurstMinPower = 0.0f;
  int32_t iBurstSplitBin = 0;
  uint8_t bHighBandBurst = 0;
  uint8_t bHighBandBurstSeen = 0;

  int32_t iSelectedSlot = -1;

  // 5. Cycle links and limits.
  ChannelContext* pPartner = nullptr;  // the reference-side context
  const int16_t* psReference = nullptr;
  int32_t iCurrentCycle = 0;
  // Output-path decisions.
  int32_t iOutputPath = 1;       // 1 time-domain gain rule, 2 frequency-domain gain rule
  int32_t iPreferredFilter = 1;  // 0 none, 1 time domain, 2 frequency domain
  int32_t iPreferredFilterAge = 0;
  int32_t iOutputPathAge = 0;
  int32_t iFilterSwitchCount = 0;
  int32_t iPathSwitchCount = 0;
  int32_t iBothTalkTick = 0;
  int32_t iBothTalkLevel = 0;
  int32_t iBothTalkCount = 0;
  int32_t iStrongTalkTick = 0;
  int32_t iStrongTalkCount = 0;
  int32_t iResidualAverage = 1;
  int32_t iResidualLevel = 1;
  int32_t iResidualRatio = 16;  // residual against its smoothed level; 16 = equal
  int32_t iResidualGain = echo::kQ7One;  // Q7
  uint8_t bEchoOnly = 0;
  uint8_t bFarEchoFound = 0;
  int32_t iEchoFlags = 0;  // bit 0 strong echo, bit 1 unstable gain, bit 2 spectral strong echo
  int32_t iFirstActiveTime = -1;
  int32_t iFirstRefActiveTime = -1;
  int32_t iWindowRefLevel = 1;
  int32_t iWindowNearLevel = 0;
  int32_t iMinEchoRatio = 65535;  // Q10
  int32_t iMinEchoRatioTime = -1;
  int32_t iRefPeakHold = 65535;
  uint8_t bRefRising = 0;
  int32_t iEchoRatio = -1;  // Q14

  // 6. The eight filter slots: 0 main, 6 adapting, 7 probe, 1 to 5 kept copies.
  FilterSlot aSlots[echo::kSlots] = {};

  // 7. Gain history of slot 0.
  GainHistoryEntry aGainHistory[5] = {};
  int32_t iGainHistoryIndex = 0;
  int32_t iGainHistoryMax = 0;
  int32_t iGainHistoryMin = 0;

  // 8. The current cycle's echo estimate and error per tick of the last filtered slot, and the
  // estimate that may reach the output: slot 0's when it ran this cycle, else slot 6's (never
  // the probe's).
  float afEstimate[echo::kCycleTicks] = {};
  float afError[echo::kCycleTicks] = {};
  float afOutputEstimate[echo::kCycleTicks] = {};
  int32_t iOutputEstimateSlot = -1;

  // 9. Delay tracking.
  int32_t iLagUpdates = 0;
  int32_t iLagBestIndex = 0;
  int32_t iLagDelay = 0;
  int32_t iLagBestScore = 0;
  int32_t aiLagScore[echo::kDelayCycles] = {};
  int32_t iNearSpan1 = 0;
  int32_t iNearSpan1Prev = 0;
  int32_t iRiseRatio = 1;
  int32_t aiRefLevelByLag[echo::kDelayCycles] = {};
  int32_t iRefLevelIndex = 0;
  int32_t iLastGoodLockTime = echo::kLongAgo;
  int32_t iLagStartTime = 0;
  uint8_t bFarEchoQuietSeen = 0;
  int32_t iLastSearchTime = echo::kNoTime;
  int32_t iSearchWinStart = 0;
  int32_t iSearchWinLength = 0;

  // 10. Delay window, in cycles.
  int32_t iDelayWidth = 100;
  int32_t iMaxDelay = 100;
  int32_t iMinDelay = 0;

  // 11. Search window of the time-domain slots.
  int32_t iWindowHistCount = 1;
  int32_t aiWindowHistStart[kWindowHistory] = {};
  int32_t aiWindowHistEnd[kWindowHistory] = {};
  int32_t aiWindowHistTime[kWindowHistory] = {};
  int32_t iWindowHistIndex = 0;
  int32_t iSearchStart = 0;
  int32_t iSearchEnd = 0;
  int32_t aiPeakHistPos[10] = {};
  int32_t aiPeakHistTime[10] = {};
  int32_t iPeakHistIndex = 0;

  // 12. Convergence and the near-end peak test.
  uint8_t bConverged = 0;
  uint8_t bNearPeak = 0;
  uint8_t bNearTonal = 0;
  uint8_t bNearBroadband = 0;
  int32_t iNearPeakTime = -1;
  uint32_t aiNearMagnitudes[128] = {};

  // 13. Near-end peak test thresholds, from the near-end sensitivity.
  int32_t iNearGateLevel = 0;
  int32_t iNearGateLevelHalf = 0;
  int32_t iTonalPeakMin = 0;
  int32_t iHighBandMin = 0;
  int32_t iBandRatioMin = 0;
  int32_t iBandRatioMinLong = 0;
  int32_t iLoudNearLevel = 0;
  int32_t iLoudNearLevelHalf = 0;
  int32_t iRefLevelDivisor = 1;
  int32_t iLowBandTopBin = 0;
  int32_t iBroadbandSince = -1;
  int32_t iStrongPeakMin = 0;
  int32_t iPeakCountBase = 0;

  // 14. The 128-point transform of the short spectra.
  FftSetup fftSetup;
  float afFftWindow[128] = {};

  // 15. Spectral comparison.
  int32_t iSpectraMatchTime = -9999;
  uint8_t bSpectraMatch = 0;
  uint8_t bSpectraCompared = 0;
  uint32_t aiNearSpectrum[224] = {};
  uint32_t aiRefSpectrum[224] = {};

  // 16. Reference spectrum.
  int32_t iNearSpeechLevel = -1;
  uint8_t bRefSpectrumDone = 0;
  uint8_t bRefLowBandOnly = 0;
  int32_t iRefLowBandUntil = -1;

  // 17. Block adaptation.
  int32_t iBlockSize = 16;
  int32_t aiNear[echo::kCycleTicks] = {};
  double dStepSize = 0.3;
  int32_t iBlockStart = -1;
  int32_t iBlockEnd = -1;

  // 18. Reference energy per reference cycle.
  int32_t aiRefEnergyRing[echo::kDelayCycles] = {};
  int32_t iRefEnergyIndex = echo::kDelayCycles - 1;
  int32_t iRefEnergy = 0;

  // 19. Tap-edge statistics.
  int32_t iTapEdgeCycles = 0;
  int32_t aiTapEdgeCount[echo::kMaxTaps] = {};

  // 20. Near speech and the coarse delay scan.
  uint8_t bNearSpeech = 0;
  uint8_t bScanEnabled = 0;
  uint8_t bEchoEstimateSet = 0;
  uint8_t bScanEstimateSet = 0;
  int32_t iScanBestScore = -9999;
  int32_t iScanBestIndex = -1;
  int32_t iScanRefLevel = 1;
  int32_t iScanGain = 0;  // not reset
  int32_t iScanNearLevel = 1;
  int32_t iScanNearAverage = 1;
  ScanWindow aScanWindows[kScanWindows] = {};
  int32_t aiScanScore[kScanWindows] = {};

  // 21. Levels and ramps.
  int32_t iCoarsePlacementTick = -32767;  // when the coarse scan last placed the window
  int32_t iGainRamp = 0;
  int32_t iGainRampTarget = 0;
  int32_t iSlot0RefLevel = -1;
  int32_t iSlot0RefLevelAvg = 3000;
  int32_t iSearchRefLevel = -1;
  int32_t iSearchRefLevelAvg = 3000;
  int32_t iNearSpanA = -1;
  int32_t iNearSpanB = -1;
  int32_t iWindowGrow = 0;
  int32_t iLevelModeCount = 0;
  int32_t iLevelModeThreshold = 10;

  // 22. Gain ring.
  GainRecord aGainRing[echo::kGainRingCycles] = {};
  int32_t iGainRingHead = echo::kGainRingCycles - 1;
  int32_t iGainRingPrev = echo::kGainRingCycles - 2;
  int32_t iGainHoldLimit = 0;
  int32_t iLowStateCount = 0;
  uint8_t bReferenceOnly = 0;
  int32_t iLastLowTime = 0;
  int32_t iLowRun = 0;

  // 23. Echo hold.
  int32_t iMaxTapUpdate = 0;
  int32_t iQuietRun = 0;
  int32_t iLoudRun = 0;
  int32_t iLoudHoldUntil = 0;
  int32_t iLoudHoldLevel = 0;
  int32_t iLoudLevelNext = 0;
  int32_t iEchoHoldLevel = 0;
  int32_t iEchoLevelNext = 0;
  int32_t iEchoHoldUntil = 0;
  int32_t iQuietCount = 0;
  uint8_t bEchoHoldShort = 0;
  int32_t iEchoHoldMin = 0;
  int32_t iEchoRatioEstimate = echo::kNotMeasured;  // Q10
  uint8_t bEchoRatioEstimated = 0;
  int32_t iLastRaiseTime = echo::kLongAgo;
  int32_t aiEchoSign[3] = {};
  int32_t iEchoRun = 0;

  // 24. Cancellation history per slot.
  int32_t aiSlotCancellationHistory[echo::kSlots][5] = {};
  int32_t iHistoryIndex = 4;

  // 25. Near levels.
  uint32_t iNearPower = 0;
  uint32_t iEchoPowerAvg = 0;
  uint32_t iNearSpeechPowerAvg = 0;
  uint32_t iNearPowerAvg = 0;
  int32_t iSensitivityBase = 1000;  // per mille
  int32_t iSensitivity = 1000;
  int32_t iErrorPercent = 60;
  int32_t iMeanAbsError = 0;
  int32_t iFilteredCount = 0;
  int32_t iMeanAbsNear = 0;
  int32_t iNearMax = 0;
  int32_t iNearMin = 0;
  int32_t iErrorMax = 0;
  int32_t iErrorMin = 0;
  int32_t iEstimateMax = 0;
  int32_t iEstimateMin = 0;
  int32_t iNearEnergySum = 0;
  int32_t iErrorEnergySum = 0;
  int32_t iEstimateEnergySum = 0;
  int32_t iNearLevel = 0;  // 4-cycle level
  int32_t iNearLevelPrev = 0;
  int32_t iNearLevelSmooth = 0;
  int32_t iWindowExtension = 0;
  int32_t iNearLevel2 = 0;   // 2-cycle level
  int32_t iNearLevel10 = 0;  // 10-cycle level
  uint8_t bNearOverload = 0;
  int32_t iLastOverloadTime = echo::kNoOverload;
  uint8_t bRecentOverload = 0;
  int32_t iSlot6BadCycles = 0;
  int32_t iSlot6Cycles = 0;
  int32_t iSlot6CloseCycles = 0;
  int32_t iSlot6MainGoodCycles = 0;
  int32_t iSlot6BigUpdateCycles = 0;
  int32_t iSlot6AdaptCycles = 0;

  // 26. Time base and the reference window.
  int32_t iCycleStart = 0;
  int32_t iCycleEnd = 0;
  int32_t iNearCycleTickPos = 0;    // near-end ring position of the cycle's first tick
  int32_t iNearCycleSamplePos = 0;  // and of its first device sample
  int32_t iRefNewest = 0;
  int32_t iRefOldest = 0;
  int32_t iRefIndexNew = 0;
  int32_t iRefIndexOld = 0;
  uint8_t bRefWrapped = 0;
  uint8_t bWrapPending = 0;
  uint8_t bWindowSliding = 0;
  int32_t iFirstTap = 0;

  // 28. Echo floor and ratios.
  int32_t iEchoFloor = 0;  // Q10
  int32_t iRatioQ10 = 0;
  int32_t iRatioPerRef = 0;
  int32_t iRatioBounded = 0;

  // 29. Frequency-domain filter step, delay window and near-talk hold: the parts of the step.
  // Copies the device samples of tickCount ticks from startTick of a context's sample ring; true,
  // copying nothing, when the span is not (or no longer) in the ring.
  static bool copyRingSpan(ChannelContext& context, int16_t* destination, int64_t startTick,
                           int32_t tickCount);
  // Partition p's reference block spectrum into its ring slot; true (slot cleared) when the block
  // is not in the reference ring.
  bool referenceSpectrum(int32_t p);
  // Sums over the partitions of reference spectrum times filter spectrum, for both filters.
  void filterOutputs(float* foregroundOut, float* backgroundOut) const;
  void updateReferencePower();
  void adaptBackground();
  int32_t gradientPairs(const float* x, const float* e, float partitionStep, float* work) const;
  // The post-filter's smoothed spectra and coherences four bins at a time; the first bin not done.
  int32_t smoothBinsFour(int32_t bins);
  // Step factors per partition from the background filter's magnitudes; with track, the delay
  // trackers and the trims follow the strongest partition.
  void updatePartitionSteps(bool track);
  void compareFilters();
  void updateRatios();
  void judgeStability(bool active);
  void updateDivergence();
  void resetStepsAndRatios();
  // The near end holds more than a quiet hop.
  bool nearEndActive() const;
  // The window: requests, trims, carrying partitions over, trackers and the history of good
  // windows.
  void serveWindowRequests();
  void applyTrims();  // restarts the trims and their evidence, as placeWindow does
  void movePartitions(int32_t oldStart, int32_t oldEnd, bool fillLast);
  void trackPartitionPeak(int32_t strongest);
  void trackEnergyPeak();
  void growTowardsPeaks(int32_t lo, int32_t hi);
  void trimMargins(int32_t lo, int32_t hi);
  void recordDelayPeak();
  void recordWindowHistory();
  // Near talk that the filters cannot explain as echo, and its hold.
  void updateNearTalk();

  // 30. Output side: the gain ring's helpers, the output line's estimate test and the path
  // decisions' comparisons of slot 6 against the frequency-domain ratios.
  // The time-domain estimate of a cycle may reach the output line.
  bool useEstimateForCycle(int32_t cycle) const;
  // Appends the current cycle's record: state, hold and filter flags of the path that adds it.
  GainRecord& addGainRecord(int32_t state, bool hold, bool filterReady);
  // The head gain held at least at the gain floor, or at 0 while a near-end peak holds.
  void floorHeadGain();
  // Slows a falling head gain by the residual's rise over the hold level (a near-talk level and,
  // for the time-domain rule, the loud-hold level; 1 for none).
  void limitHeadFall(int32_t state, int32_t talkLevel, int32_t holdLevel);
  // Slot 6's four ratios (per mille) against the frequency-domain ratios, one factor per pair.
  bool slot6Reaches(float peak, float peakSmooth, float energy, float energySmooth) const;
  bool slot6Below(float peak, float peakSmooth, float energy, float energySmooth) const;
  // The frequency-domain near end is loud (above 1,000 and not a quiet 1,000 to 3,000).
  bool fdNearLoud() const;
  // The output stage's over-subtraction raised (+64) or lowered (-24), with its echo-small flag.
  void moveOverSubtraction(bool raise);
  // Stores z zeros, or one sample, in the output line.
  void writeLineZeros(int32_t z);
  void writeLineSample(int32_t v);

 private:
  void coarseScan();
  void watchProbe();
  void restartAfterPathChange();
  template <typename Raise>
  void updateEchoRatioEstimate(int64_t& estimate, bool filtersCancel, int64_t m, Raise raise);
  int32_t stateFromDelayAndPath(int64_t scaledRatio, int64_t estimate) const;
  int32_t speechChecks(int32_t state, bool insideMain, int64_t scaledRatio, uint32_t loudestPower);
  void updateHolds(int32_t state, bool filtersCancel, uint32_t loudestPower);
  bool tonalPeak(const uint32_t* m, uint32_t lowMax, uint32_t highMax, uint32_t top,
                 int32_t topBin) const;
  bool broadbandPeak(const uint32_t* m, uint32_t top, uint32_t bandB, int64_t ratio);
  // The tap threshold of the trim and the tap-edge count: the peak over a divisor that falls
  // with the slot's length, and by 2 more once the slot has settled on a well-cancelled delay.
  static int32_t edgeDivisor(int32_t length);
  bool slotSettled(const FilterSlot& slot) const;
  bool scoreOnset(bool fdInCharge, bool loudEcho);
  void decideOnLags(bool fdInCharge, bool loudEcho);
  bool searchWanted(bool fdInCharge, bool& probe, bool& fdMove) const;
  void placeNarrowWindow(int32_t lo, int32_t hi, bool probe, bool fdMove);
  void placeWideProbe(bool force, int32_t lo, int32_t hi);
  void lockAndTrimAdaptingSlot();
  void considerMainPromotion();
  void considerFirstBest();
  void considerFirstCandidate(int32_t s);
  void considerFarEcho(int32_t s);
  void considerRisingSnapshot(int32_t s);
  void considerBestRatioSnapshot(int32_t s);
  bool placeBestSlotOnMain(int32_t best, bool tight);
  void computeReferenceEnergy(int32_t s);
  void computeStepProfile(int32_t s);
  int32_t stepGainFactor(const FilterSlot& slot, int32_t blocks, float total, float largest) const;
  void filterBlock(int32_t s);
  void adaptTaps(int32_t s);
  void blockCorrelations(const float* newestFirst, int32_t taps, float* correlation) const;
  void recountTapShape(FilterSlot& slot);
  // Reference tick sample of the partner's ring at an absolute tick.
  int32_t referenceSample(int32_t tick) const;
  int32_t referencePosition(int32_t tick) const;

  // Steps of reset that depend on the context's fields.
  void placeDelayWindow();
  void placeSlots();
  void setNearPeakThresholds();
  // Sizes the frequency-domain stage for the rate factor and places its window at the start of
  // the delay window; run by reset on the rebuilt object, whose frequency-domain state already
  // holds its initial values.
  void setupFft();
  void setupTransform(FftSetup& setup, float* analysis, float* synthesis, bool hannWindow);
};
