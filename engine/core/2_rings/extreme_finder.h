// Turning points with hysteresis: a maximum counts once the signal has fallen by the threshold
// below it, a minimum once it has risen by the threshold above it. One threshold gives one
// ExtremeLevel; coarser levels are built from the extremes of the finer level below them.
#pragma once

#include <cstdint>

struct ChannelContext;

constexpr int32_t kNotSet = -1;      // a tick or index that no sample qualified for
constexpr uint16_t kNoLink = 0xFFFF;  // no linked extreme in the level above or below
constexpr int32_t kLevelsPerSlot = 10;

struct ExtremeLevel {
  int32_t threshold = 0;  // hysteresis in sample units, at least 1
  uint8_t startingup = 0;  // the first extreme is a minimum
  int16_t sCount = 0;
  // [0]: the opposite turning point before the first extreme; [1]: the most extreme sample in the
  // opposite direction after the last extreme.
  int16_t ExtremeVals[2] = {};
  int32_t ExtremeIdx[2] = {kNotSet, kNotSet};
  int32_t* toidx = nullptr;    // tick of each extreme; null while the level is not allocated
  int16_t* lval = nullptr;     // value of each extreme
  int32_t* fthresh = nullptr;  // k >= 1: tick at which the move away from extreme k-1 reached the threshold
  int32_t* lthresh = nullptr;  // last tick before extreme k still a threshold away from its value
  int32_t* efi = nullptr;      // k >= 2: first tick after lthresh[k-1] back within tolerance of extreme k-1
  int32_t* eti = nullptr;      // last tick before the reversal still within tolerance of extreme k
  uint16_t* up = nullptr;      // extreme of the level built from this one
  uint16_t* flow = nullptr;    // first extreme of the level below that extreme k spans
  uint16_t* tlow = nullptr;    // last extreme of the level below that extreme k spans
  int32_t iCapacity = 0;       // room of the arrays, in extremes

  // Extreme k is a maximum.
  bool isMaximum(int32_t k) const { return (k % 2 == 0) != (startingup != 0); }
};

class ExtremeFinder {
 public:
  static constexpr int32_t kWorkingCapacity = 384;

  ExtremeFinder() = default;
  // Allocates the working level; true on failure.
  bool init();
  void release();

  // Allocates a level's arrays for n extremes unless it already has them; true on failure.
  static bool allocLevel(ExtremeLevel& level, int32_t n);
  // Frees a level's arrays. Always false.
  static bool freeLevel(ExtremeLevel& level);

  // Fills levels firstLevel .. endLevel - 1 of slot (ten levels) from the ticks first..last.
  // With baseLevel -1, firstLevel is found on the samples and each further level on the one
  // below; otherwise building starts from the given base level. Sample t is samples[t - offset],
  // or the sample ring's tick when samples is null. Each level's threshold is set beforehand.
  // Always false.
  bool buildLevels(const int16_t* samples, int32_t offset, int32_t first, int32_t last,
                   int32_t firstLevel, int32_t baseLevel, int32_t endLevel, ExtremeLevel* slot,
                   int32_t referenceAmplitude);

  // Mean of the level's extreme values, summed in groups of ten so that nothing overflows.
  static int32_t meanValue(const ExtremeLevel& level);
  // Pairs of consecutive extremes that enclose value.
  static int32_t countCrossings(int32_t value, const ExtremeLevel& level);
  // One level over an unsigned 16-bit array (values compared as signed), positions and values
  // only, into the working level.
  void findExtremesU16(const uint16_t* values, int32_t offset, int32_t first, int32_t last,
                       int32_t threshold);

  // Joins the last extreme of a with the first two of b, the level of the following span.
  // Up to three extremes come out, each with its tick, type (1 maximum, 0 minimum) and kind
  // (0 a's last, 1 the meeting point, 2 b's second); unfilled entries have tick -1.
  // threshold -1 stands for the smaller of the two levels' thresholds. Always false.
  static bool joinAcross(const ExtremeLevel& a, const ExtremeLevel& b, int32_t ticks[3],
                         uint8_t types[3], int32_t kinds[3], int32_t threshold);
  static bool joinAcrossSimple(const ExtremeLevel& a, const ExtremeLevel& b, int32_t unused,
                               int32_t ticks[3]);

  ExtremeLevel working;
  ChannelContext* pContext = nullptr;
  int32_t iTolerance = 0;  // reference amplitude x 20 / 100

 private:
  template <typename Source>
  void buildAll(const Source& source, int32_t first, int32_t last, int32_t firstLevel,
                int32_t baseLevel, int32_t endLevel, ExtremeLevel* slot);
  template <typename Source>
  void buildFromBase(const Source& source, ExtremeLevel& base, ExtremeLevel& level,
                     bool fromGivenBase);
  void copyWorkingInto(ExtremeLevel& level);
  // The threshold ticks of levels built from a base are refined on the samples except in
  // echo-canceller contexts.
  bool refinesOnSamples() const;
};
