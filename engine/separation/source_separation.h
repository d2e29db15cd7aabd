// The speaker model of a main channel: per analysed window of four cycles a harmonic description
// (spectra, peak lists, pitch), compared with the registered speaker's cycle templates and turned
// into a per-bin gain mask for the spectral noise suppression. In registration mode it collects
// the templates that become the speaker's model.
#pragma once

#include <cstdint>

#include "engine/separation/analysis_entry.h"
#include "../core/5_spectral/fft_setup.h"

struct ChannelContext;
struct NoiseEstimate;
struct SeparationModel;

// The transform of one analysed window, kept for the noise suppression to reuse.
struct FftCacheEntry {
  int32_t startTime = -1;  // -1: empty
  float transform[2048] = {};
};

// Constants of the model, all in single precision: multiples of 1/24 and a few plain values.
namespace tolerance {
constexpr float kTwentyFourth = 1.0f / 24.0f;
constexpr float kFirstHarmonic = kTwentyFourth * 8.0f;    // pitch table, harmonic 1
constexpr float kSecondHarmonic = kTwentyFourth * 16.0f;  // pitch table, harmonic 2
constexpr float kHigherHarmonic = kTwentyFourth * 24.0f;  // higher harmonics; chain spacing
constexpr float kLowPitch = kTwentyFourth * 120.0f;       // candidate acceptance reference
constexpr float kSmallestDeviation = kTwentyFourth * 4.0f;
constexpr float kAgreement = kTwentyFourth * 20.0f;       // agreement of pitch estimates
constexpr float kOctaveWindow = kTwentyFourth * 60.0f;
constexpr float kPitchStepTolerance = 0.4f;
constexpr float kSmallestPitchCeiling = 7.0f;
constexpr float kPitchStepLimit = 4.0f;
}  // namespace tolerance

constexpr int32_t kMaxPitchCandidates = 80;  // pitch candidates of one level

class SourceSeparation {
 public:
  SourceSeparation();

  // Binds the model to the channel's profile state and clears it.
  void attachProfile();
  // The run-time state and the default parameters (once, at the context's set-up).
  void reset();
  void releaseProfile();
  // Reads the separation model of a stored profile and chooses the parameters; 0, or 2 when the
  // format word is wrong, the templates cannot be allocated or the model is inconsistent.
  int32_t loadProfile(const uint8_t* profile);
  static int32_t loadGlobalProfile(const uint8_t* profile);
  bool storeProfile(uint8_t* profile);
  bool isModelReady() const;
  // At least n / 2 + 1 of the n entries before the newest three were good speech of the speaker.
  bool recentFramesGood(int32_t n) const;

  // Parameters: the defaults, the choice by the channel's settings, and the per-frame adaptation
  // to the noise ratio.
  void setDefaultParameters();
  void chooseParameters();
  void adaptParameters(int32_t noiseLevel);
  // The speech reference amplitude of the segmentation (or of the cycle ring without it).
  int32_t referenceAmplitude() const;

  // The per-cycle step and the gain mask, called by the spectral suppression. Without a ready
  // model (and outside registration) they change nothing.
  void processCycle(int32_t cycle, NoiseEstimate& noiseEstimate);
  void applyGains(float* spectrum, int32_t n, int32_t endTime);

  // Spectra and harmonic peaks of one window.
  static int16_t normaliseToQ10(float* x, int32_t n, int16_t* amplitude);
  bool analyseSpectra(int32_t entryIndex, const float* transform, int32_t values,
                      CycleTemplate& cycleTemplate, SpectrumRecord& spectrum, int32_t start,
                      int32_t end, const NoiseEstimate& noise);
  void buildPeakLists(SpectrumRecord& spectrum);
  // The main spectrum's transform of the window [start, start + 128 ticks), its spectra, peaks
  // and pitch into the entry; the first two stages are done when the window holds a peak.
  void analyseWindow(int32_t entryIndex, int32_t start, int32_t end,
                     const NoiseEstimate& noise);

  // Pitch of a window, in main bins (kNoPitch for none).
  void estimatePitch(CycleTemplate& cycleTemplate, const SpectrumRecord& spectrum) const;
  float pitchFromPeaks(const PeakLists& peaks, const int16_t* amplitude, int32_t step,
                       float lowest, float highest, int32_t strongest, float& usedLow,
                       float& usedHigh) const;
  int32_t listPitchCandidates(const PeakLists& peaks, int32_t level, int32_t lo, int32_t hi,
                              float* candidates) const;
  static void findLocalPeak(int32_t j, int32_t lo, int32_t hi, const int16_t* amplitude,
                            float scale, int32_t n, int32_t reference, float& result);
  static int32_t amplitudeAt(const int16_t* amplitude, float scale, int32_t n, int32_t j);

  // Pitch continuity of a completed entry, and robust statistics of a pitch histogram (bins
  // 1..8 of bins; bins[0] is not read).
  void checkPitchContinuity(int32_t entryIndex);
  static void pitchStatistics(const int32_t* bins, float& mean, float& deviation);

  int32_t rateSlot() const;  // min(rate factor, 6)

  // Template keys and the model's key table (table is always 0). computeKeys gives the
  // template's own key (wanted 1) or up to wanted candidate keys around it, compare holding the
  // amplitudes the candidates are judged by; with sortValues it also fills the sort values.
  static constexpr int32_t kMaxCandidateKeys = 750;
  int32_t computeKeys(int32_t table, CycleTemplate& t, const int16_t* compare, int32_t wanted,
                      int32_t* keys, bool sortValues);
  void sortCandidateKeys(int32_t count);
  int32_t findKey(int32_t table, int32_t key) const;

  // Registration: collection of the templates of an accepted self segment (its first and last
  // cycle), and the finish that turns them into the stored model; false when it fails.
  void collectTemplates(int32_t first, int32_t last);
  bool finishRegistration();
  bool growTemplates();
  void compactTemplates();
  bool computeTemplateStatistics();
  bool buildKeyIndex();
  void sortChain(int32_t* members, int32_t n, int32_t slot) const;
  int32_t findDuplicate(int32_t i);

  // Run time: harmonics that moved by one bin, the match-quality figure (-1 when it cannot judge).
  void markPeakShifts(int32_t j);
  int32_t getMatchQuality() const;

  // Template lookup of entry j.
  bool isPitchPlausible(float p) const;
  void lookupTemplates(int32_t j);
  void buildTemplate(CycleTemplate& record, int16_t* bins, int32_t j, float p, bool neighbours);
  bool checkTemplatePeaks(const CycleTemplate& record, const int16_t* bins, int32_t j) const;

  // The decision for entry j: which of the speaker's templates its spectrum can contain (own
  // pitch, alternative pitch or a second voice); the decision value, kNoTemplate for none.
  int32_t decide(int32_t j);
  int32_t findCandidates(const CycleTemplate& biased, const CycleTemplate& record,
                         const int16_t* bins);
  int32_t findSecondVoiceCandidates(const CycleTemplate& raised, const CycleTemplate& record,
                                    const int16_t* bins, int32_t harmonic);
  bool prepareSecondVoice(CycleTemplate& raised, const CycleTemplate& record, const int16_t* bins,
                          int32_t t, int32_t& harmonic);
  int32_t bestCandidate(const CycleTemplate& record, const int16_t* bins, int32_t count) const;
  void takeTemplate(int32_t t, const CycleTemplate& record, float scale,
                    DecisionRecord& decision) const;
  int32_t templateDistance(const CycleTemplate& record, const int16_t* bins, int32_t t) const;
  int32_t harmonicDistance(const CycleTemplate& record, const int16_t* bins, int32_t t,
                           int32_t common, int32_t k) const;

  // The gain mask: moved towards the decision's gains after each looked-up entry, and applied to
  // the spectrum the noise suppression filters, each peak's lobe under one gain.
  void updateGainMask(bool ready, int32_t j);
  void computeDecisionGains(float* gains, int32_t j, DecisionRecord& decision) const;
  float betweenHarmonicGain(int32_t j, bool noiseKnown, const float* gains, const float* noiseFloor,
                            int32_t x) const;
  void suppressInterference(int32_t j);
  void widenPeakGains(const AnalysisEntry& e, const float* mag, float* gains) const;
  // min(max(x, gainFloor), maxGain), a gain above maxGain allowed while it raises a bin of
  // magnitude m to at most the allowance c.
  float limitGain(float x, float m, float c) const;

  FftSetup fftSetup;  // 256-point transform of the long windows
  float afLongWindow[256] = {};
  float pitchMarginLow = 0.0f;
  float pitchMarginHigh = 0.0f;
  float maskNewWeight = 0.0f;
  float maskOldWeight = 0.0f;
  float maxHarmonicRatio = 9.5f;
  int32_t maxCandidates = 1;
  uint8_t fullDecision = 0;
  int32_t maxMatchHarmonics = 384;
  uint8_t interferenceStep = 0;
  float maxGain = 1.3f;
  float baseFloor = 0.1f;
  float gainFloor = 0.1f;
  uint8_t secondVoiceSearch = 0;
  float matchTolerance = 1.2f;
  float quietFactor = 0.05f;
  int32_t amplitudeBias = 0;  // Q10
  float registeredMeanPitch = kNoPitch;
  int32_t lastCollectedTime = -999999;
  int32_t analysisIndex = 0;
  AnalysisEntry analysisRing[kAnalysisEntries];
  float gainMask[kMainBins] = {};
  float interferenceMask[kMainBins] = {};  // estimated magnitude of an interfering voice
  uint8_t collectionFailed = 0;
  int32_t fftCacheIndex = 0;
  FftCacheEntry fftCache[6];  // the spectra of the last six analysed windows
  PitchHistogram pitchStats;
  int32_t loudEntryCount = 0;
  int32_t matchedEntryCount = 0;
  float smoothedPitch = kNoPitch;
  uint8_t calibrated = 0;
  SeparationModel* pModel = nullptr;
  ChannelContext* pContext = nullptr;
  int32_t lastCycleTime = -1;
  // Candidate keys of the current search, with their weights.
  int32_t candidateKeyCount = 0;
  int32_t candidateKey[kMaxCandidateKeys] = {};
  int32_t candidateWeight[kMaxCandidateKeys] = {};
  // Templates that passed the fit test of the current search.
  int32_t candidateList[8] = {};
  int32_t candidateCount = 0;
};
