// Recognises DTMF digits (Goertzel energies of the eight tones over blocks of 92 ticks) and the
// 2,100 Hz answer tone (a band-pass filter and two smoothed levels) in the 8 kHz tick signal.
// Plain data throughout: the substitution tests keep copies of it.
#pragma once

#include <cstdint>

struct ChannelContext;
class SampleRing;
struct CycleRecord;

class ToneDetector {
 public:
  static constexpr int32_t kTones = 8;       // rows 0..3, columns 4..7
  static constexpr int32_t kBlockSamples = 92;
  static constexpr int32_t kTaps = 20;

  // The coefficients and taps; every other field starts at its reset value.
  ToneDetector();
  // The state of a new detector (the owner stays).
  void reset();

  // The Goertzel step over the record's ticks.
  void feedDtmf(const CycleRecord& record);
  // bAnswerTone: whether any of the record's ticks completed the answer tone.
  void scanAnswerTone(const CycleRecord& record);

  // One tick through the digit detector.
  void dtmfStep(int32_t x);
  // One tick through the answer-tone detector; returns the tone flag.
  bool answerToneStep(int32_t x);

  uint8_t bDigitDetected = 0;
  char cDigit = '?';
  uint8_t bAnswerTone = 0;
  float afTaps[kTaps] = {};
  int32_t aiHistory[kTaps] = {};
  int32_t iHistoryIndex = 0;
  int32_t iInputLevel = 0;
  int32_t iOutputLevel = 0;
  uint8_t bCounting = 0;
  int32_t iToneCount = 0;
  uint8_t bToneFlag = 0;
  ChannelContext* pContext = nullptr;
  int32_t iRepeatCount = 0;
  int32_t iBlockCount = 0;
  double adQ1[kTones] = {};
  double adQ2[kTones] = {};
  double adEnergy[kTones] = {};
  double adCoeff[kTones] = {};

  bool operator==(const ToneDetector&) const = default;

 private:
  // The filters of all tones over the ticks first.. first + n - 1, all within one block.
  void filterRun(SampleRing& ring, int32_t first, int32_t n);
  // The filters of all tones over n consecutive ticks.
  void filterTicks(const int16_t* ticks, int32_t n);
  // Energies of the block just completed, the digit decision, and a fresh block.
  void finishBlock();
  void decideDigit();
};
