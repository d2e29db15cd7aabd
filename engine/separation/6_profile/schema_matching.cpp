/*
 * Builds coarse spectral shapes, called schemas, of recent speech and compares them with the
 * schemas of a speaker profile. buildSchema takes the span of iHistoryLength cycles ending at a
 * cycle from the cycle ring. It suppresses noise against a reference at a given level, then scales
 * the magnitudes of bins 5 and up to 0..99. collectSchemas stores distinct schemas in a
 * VerbSegment. matchCycle builds schemas at three suppression levels and searches the profile's
 * list. A weak match there is checked again by comparing the excess over the profile schema with
 * the noise floor's shape. The profile list is either read from profile bytes into an owned array
 * or borrowed from the shared copy, and releaseProfile frees only an owned array.
 */
#include "engine/separation/6_profile/schema_matching.h"

#include <algorithm>
#include <cmath>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/separation/6_profile/speaker_profile.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/6_output/output_stage.h"
#include "engine/core/2_rings/positive_mod.h"
#include "engine/core/number_formats.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/core/7_substitution/sbt_tester.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/3_segmentation/verb_segment.h"
#include "engine/engine.h"

namespace {

// perBin caps each bin's absolute difference, mean caps their average, and firstBin is the first
// bin compared.
struct Limits {
  int32_t perBin;
  float mean;
  int32_t firstBin;
};

// Schema mode starts at bin 5, because bins 0..4 stay 0. Level 0 is the strict test (3 per bin,
// mean at most min(limit, 1)) and any other level is looser (30, min(limit, 6)). Excess mode
// compares from bin 0.
Limits limitsFor(int32_t mode, int32_t level, float schemaLimit) {
  if (mode == SchemaMatching::kSchemaMode) {
    return level == 0 ? Limits{3, std::min(schemaLimit, 1.0f), 5}
                      : Limits{30, std::min(schemaLimit, 6.0f), 5};
  }
  return level == 0 ? Limits{3, 1.0f, 0} : Limits{100, 30.0f, 0};
}

// A stored schema is usable when its count stays within its bins.
bool schemaUsable(const Schema& schema) {
  // Keeping count within kMaxBins keeps every loop over mags inside the array.
  return schema.count >= 0 && schema.count <= SchemaMatching::kMaxBins;
}

// Only forgets the array. Freeing an owned array is left to releaseProfile.
void clearList(ProfileList<Schema>& list) {
  list.iCount = 0;
  list.iCapacity = 0;
  list.pItems = nullptr;
}

// Reads the header at 28 and the schemas behind the histograms, into a new array unless shared
// supplies them. A failed load leaves the list empty.
int32_t loadList(SpeakerProfileState& state, const uint8_t* profile,
                 const ProfileList<Schema>* shared) {
  ProfileList<Schema>& list = state.schemas;
  const uint8_t* header = profile + kSchemaListOffset;
  clearList(list);
  list.bReady = header[0];
  // The list's count is stored little-endian four bytes into the header; a zero count leaves the
  // list empty and succeeds.
  const int32_t count = readLe32(header + 4);
  if (count < 0) return ENGINE_ERROR;
  if (count == 0) return ENGINE_OK;

  if (shared != nullptr) {
    // The global copy must hold every schema this profile counts.
    if (count > shared->iCount || shared->pItems == nullptr) return ENGINE_ERROR;
    // The shared array is borrowed. releaseProfile checks bShared before deleting anything.
    list.pItems = shared->pItems;
  } else {
    Schema* items = new (std::nothrow) Schema[static_cast<uint32_t>(count)];
    if (items == nullptr) return ENGINE_ERROR;
    // The schema array follows the histograms, so histograms.iCount must already be loaded when
    // this runs.
    const uint8_t* at = profile + schemaArrayOffset(state.histograms.iCount);
    for (int32_t i = 0; i < count; ++i, at += kSchemaBytes) {
      readSchema(at, items[i]);
      // A single unusable schema discards the whole array.
      if (!schemaUsable(items[i])) {
        delete[] items;
        return ENGINE_ERROR;
      }
    }
    list.pItems = items;
  }
  list.iCount = count;
  list.iCapacity = count;
  return ENGINE_OK;
}

}  // namespace

bool SchemaMatching::init() {
  bBusy = 0;
  return false;
}

void SchemaMatching::clearProfile() { clearList(pContext->pSpeakerProfileState->schemas); }

void SchemaMatching::releaseProfile() {
  SpeakerProfileState& state = *pContext->pSpeakerProfileState;
  // Deletes only an array this channel allocated itself: one with capacity above 0 that is not
  // shared.
  if (state.schemas.iCapacity > 0 && !state.bShared) delete[] state.schemas.pItems;
  clearList(state.schemas);
}

int32_t SchemaMatching::loadProfile(const uint8_t* profile) {
  SpeakerProfileState& state = *pContext->pSpeakerProfileState;
  return loadList(state, profile, state.bShared ? &sharedProfileState.schemas : nullptr);
}

// loadSharedProfile frees the earlier array before a reload, unless a channel still shares it.
int32_t SchemaMatching::loadGlobalProfile(const uint8_t* profile) {
  // Fills the global state with an array of its own, which channels with bShared then borrow.
  return loadList(sharedProfileState, profile, nullptr);
}

void SchemaMatching::storeProfile(uint8_t* profile) const {
  const SpeakerProfileState& state = *pContext->pSpeakerProfileState;
  const ProfileList<Schema>& list = state.schemas;
  // A missing array is written as zero schemas, so the header and the array agree.
  const int32_t count = list.pItems != nullptr && list.iCount > 0 ? list.iCount : 0;
  writeListHeader(profile + kSchemaListOffset, list.bReady, count);
  uint8_t* at = profile + schemaArrayOffset(state.histograms.iCount);
  for (int32_t i = 0; i < count; ++i, at += kSchemaBytes) writeSchema(at, list.pItems[i]);
}

bool SchemaMatching::isUsable() const {
  const SbtTester* tester = pContext->pSbtTester;
  if (tester != nullptr && tester->testsRunning) return false;
  // Matching waits for at least 4,000 ticks of cycle time and is off while SBT tests run.
  return pContext->pCycleRing->iLastTime >= 4000;
}

// The span's spectrum after suppressing the reference's noise at the given level, left packed in
// the analyser's afWork. Level 0 (or no reference) leaves the plain spectrum.
void SchemaMatching::spanSpectrum(int32_t start, int32_t end, float level,
                                  const NoiseEstimate* reference) {
  ChannelContext& c = *pContext;
  SpectralAnalyser::initNoiseEstimate(spanEstimate);
  // Below 0.001 the level counts as 0. Otherwise the noise floor (half a frame) and the gain (a
  // full frame) are averaged down to the schema's bin spacing.
  if (reference != nullptr && level > 0.001f) {
    const int32_t length = c.fftSetup.iFrameLength;
    const int32_t factor = c.rateFactor();
    reduceSpectrum(spanEstimate.afNoiseFloor, reference->afNoiseFloor, length / 2, factor);
    reduceSpectrum(spanEstimate.afGain, reference->afGain, length, factor);
  }
  // The over-subtraction is the level in Q7. A level of 0 gives 0, so there is no suppression.
  spanEstimate.iOverSubtraction = static_cast<int32_t>(level * kQ7OneF);
  SampleRing& ring = *c.pSampleRing;
  c.pSpectralAnalyser->suppressNoise(fftSetup, ring.asTicks, ring.ringIndex(start), iRingLength,
                                     spanEstimate, start, end);
}

bool SchemaMatching::buildSchema(Schema& out, int32_t cycle, float level,
                                 const NoiseEstimate* reference) {
  bBusy = 1;
  const CycleRing& cycles = *pContext->pCycleRing;
  // The first cycle of the span lies iHistoryLength-1 cycles back, wrapped on the ring. Both ends
  // must still be in the window.
  const int32_t start = positiveMod(cycle - (iHistoryLength - 1), CycleRing::kCycles);
  if (!cycles.isInWindow(start) || !cycles.isInWindow(cycle)) {
    bBusy = 0;
    return false;
  }
  const int32_t end = cycles.absoluteTime(cycle);
  // The span starts kCycleTicks-1 ticks before the first cycle's time and ends at the last cycle's
  // time.
  spanSpectrum(cycles.absoluteTime(start) - (CycleRing::kCycleTicks - 1), end, level, reference);
  const float* spectrum = pContext->pSpectralAnalyser->afWork;
  const int32_t length = iHistoryLength * CycleRing::kCycleTicks;
  int32_t magnitudes[kMaxBins] = {};
  int32_t count = 5;
  // afWork holds (re, im) pairs. With a length of 64, bins 5..31 are filled and count ends at 32,
  // since 2 × 32 is not below 63. Each magnitude is at least 1.
  for (; 2 * count < length - 1 && count < kMaxBins; ++count) {
    const float re = spectrum[2 * count];
    const float im = spectrum[2 * count + 1];
    const float power = re * re + im * im;
    magnitudes[count] = std::max(static_cast<int32_t>(std::sqrt(power)), 1);
  }
  scaleMagnitudes(magnitudes, count, out);
  bBusy = 0;
  return true;
}

void SchemaMatching::scaleMagnitudes(const int32_t* magnitudes, int32_t count, Schema& schema) {
  int32_t largest = 0;
  for (int32_t k = 5; k < count; ++k) largest = std::max(largest, magnitudes[k]);
  // Divides by 99, rounding half up. A largest magnitude of 990 gives (990 + 49) / 99 = 10, which
  // scales 990 to 99. A largest below 50 gives 0, and every bin stays 0.
  const int32_t normaliser = (largest + 49) / 99;
  for (int32_t k = 0; k < kMaxBins; ++k) schema.mags[k] = 0;
  if (normaliser != 0) {
    for (int32_t k = 5; k < count; ++k) {
      schema.mags[k] =
          static_cast<int16_t>(std::min((magnitudes[k] + normaliser / 2) / normaliser, 99));
    }
  }
  schema.count = static_cast<int16_t>(count);
  schema.normaliser = normaliser;
  schema.flag = 0;
}

namespace {

// The comparison proper, for schemas of one count above the first bin: every bin's difference
// within the per-bin limit and their mean within the mean limit (the mean is the score).
bool withinLimits(const Schema& a, const Schema& b, const Limits& limits, float& score) {
  int32_t sum = 0;
  for (int32_t i = limits.firstBin; i < a.count; ++i) {
    const int32_t d = std::abs(a.mags[i] - b.mags[i]);
    if (d > limits.perBin) return false;
    sum += d;
  }
  // The caller makes sure a.count exceeds firstBin, so the divisor is at least 1.
  score = static_cast<float>(sum) / static_cast<float>(a.count - limits.firstBin);
  return score <= limits.mean;
}

}  // namespace

bool SchemaMatching::compare(int32_t mode, const Schema& a, const Schema& b, int32_t level,
                             float& score) const {
  // Schemas are comparable only with equal counts. Then a's count bounds both arrays.
  if (a.count != b.count || !schemaUsable(a)) return false;
  const Limits limits = limitsFor(mode, level, pContext->fSchemaLimit);
  if (a.count <= limits.firstBin) return false;
  return withinLimits(a, b, limits, score);
}

#if defined(__SSE2__)
namespace {

// A quick rejection for the profile search: whether any of the eight bins from limits.firstBin
// differs by more than the per-bin limit. withinLimits fails on any such bin, wherever it lies,
// so finding it first changes nothing. The differences saturate at 16 bits: a difference within
// the limit is exact, and one beyond it stays beyond it.
class EightBinCheck {
 public:
  EightBinCheck(const Schema& query, const Limits& limits)
      : first_(limits.firstBin),
        query_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(query.mags + limits.firstBin))),
        limit_(_mm_set1_epi16(static_cast<int16_t>(limits.perBin))) {}

  bool exceeds(const Schema& stored) const {
    const __m128i d = _mm_subs_epi16(
        query_, _mm_loadu_si128(reinterpret_cast<const __m128i*>(stored.mags + first_)));
    // The absolute difference as the larger of d and 0 − d. Both subtractions saturate, so the
    // extreme value cannot wrap.
    const __m128i magnitude = _mm_max_epi16(d, _mm_subs_epi16(_mm_setzero_si128(), d));
    // Any lane above the limit sets bits in the mask.
    return _mm_movemask_epi8(_mm_cmpgt_epi16(magnitude, limit_)) != 0;
  }

 private:
  int32_t first_;
  __m128i query_;
  __m128i limit_;
};

}  // namespace
#endif

bool SchemaMatching::findBestProfileSchema(const Schema& schema, int32_t level, int32_t& index,
                                           float& score) const {
  index = -1;
  if (!isUsable()) return false;
  const ProfileList<Schema>& list = pContext->pSpeakerProfileState->schemas;
  // compare's checks of the schema itself, once for the whole list.
  const Limits limits = limitsFor(kSchemaMode, level, pContext->fSchemaLimit);
  if (!schemaUsable(schema) || schema.count <= limits.firstBin) return false;
  const Schema* items = list.pItems;
  const int32_t count = items != nullptr ? list.iCount : 0;
#if defined(__SSE2__)
  // Most stored schemas fail within their first few bins: eight of them at once, when all eight
  // lie within the count.
  const bool quick = schema.count >= limits.firstBin + 8 && limits.perBin < 32767;
  const EightBinCheck check(schema, limits);
#endif
  for (int32_t i = 0; i < count; ++i) {
    const Schema& stored = items[i];
    // Unequal counts never match, the same rule compare applies.
    if (stored.count != schema.count) continue;
#if defined(__SSE2__)
    if (quick && check.exceeds(stored)) continue;
#endif
    float s = 0.0f;
    // The lowest mean difference wins. On a tie the earlier index stays.
    if (withinLimits(schema, stored, limits, s) && (index < 0 || s < score)) {
      index = i;
      score = s;
    }
  }
  return index >= 0;
}

void SchemaMatching::addToSegment(int32_t workIndex, VerbSegment& segment) {
  // A full segment silently drops further schemas.
  if (segment.schemaCount == kMaxSegmentSchemas) return;
  // The first schema of a segment resets its count.
  if (!segment.bSchemasStarted) {
    segment.schemaCount = 0;
    segment.bSchemasStarted = 1;
  }
  // A schema is kept only if no stored one matches it at the strict level 0, so the segment
  // gathers distinct shapes.
  for (int32_t i = 0; i < segment.schemaCount; ++i) {
    float score = 0.0f;
    if (compare(kSchemaMode, segment.schemas[i], work[workIndex], 0, score)) return;
  }
  segment.schemas[segment.schemaCount++] = work[workIndex];
}

void SchemaMatching::collectSchemas(VerbSegment& segment, int32_t start, int32_t end) {
  const CycleRing& cycles = *pContext->pCycleRing;
  const NoiseEstimate* reference = &pContext->pOutputStage->noiseEstimate;
  // end itself is not built; start always is.
  const int32_t cyclesToBuild = std::max(cycles.distance(start, end) - 1, 1);
  int32_t c = start;
  for (int32_t done = 0; done < cyclesToBuild; ++done) {
    if (segment.bSchemasStarted && segment.schemaCount == kMaxSegmentSchemas) return;
    // Schemas are built without noise suppression (level 0) and always in work[0].
    if (buildSchema(work[0], c, 0.0f, reference)) addToSegment(0, segment);
    c = positiveMod(c + 1, CycleRing::kCycles);
  }
}

bool SchemaMatching::matchCycle(int32_t cycle, int32_t& index, float& score,
                                const NoiseEstimate* reference) {
  index = -1;
  if (!isUsable() || !pContext->pSpeakerProfileState->holdsSchemas()) return false;
  // Suppression levels for work[0..2]. If any of the three builds fails, the whole match fails.
  static constexpr float kLevels[3] = {0.0f, 0.5f, 0.8f};
  for (int32_t j = 0; j < 3; ++j) {
    if (!buildSchema(work[j], cycle, kLevels[j], reference)) return false;
  }
  const Schema* profileSchemas = pContext->pSpeakerProfileState->schemas.pItems;
  bool noiseSchemaBuilt = false;
  for (int32_t j = 0; j < 3; ++j) {
    int32_t i = -1;
    float s = 0.0f;
    // Profile search at the looser level 1.
    if (!findBestProfileSchema(work[j], 1, i, s)) continue;
    // A mean difference of 4 or more is accepted only if work[0]'s excess over that profile schema
    // has the noise floor's shape. The noise schema is built once per call.
    if (s >= 4.0f) {
      if (!noiseSchemaBuilt) {
        buildNoiseSchema(work[0].count);
        noiseSchemaBuilt = true;
      }
      float excessScore = 0.0f;
      if (!compareExcess(work[0], profileSchemas[i], work[0].normaliser, 1, excessScore)) i = -1;
    }
    // Across the three levels the larger score is kept, unlike findBestProfileSchema, which keeps
    // the smaller.
    if (i >= 0 && (index < 0 || s > score)) {
      index = i;
      score = s;
    }
  }
  return index >= 0;
}

bool SchemaMatching::compareExcess(const Schema& a, const Schema& b, int32_t factor, int32_t level,
                                   float& score) const {
  int32_t excess[kMaxBins] = {};
  int32_t largest = 0;
  for (int32_t i = 0; i < a.count; ++i) {
    // Multiplying by the factor undoes a's scaling before the excess is rescaled to 0..99. If the
    // largest excess is below 50, n is 0 and the shape stays all zeros.
    excess[i] = std::max((a.mags[i] - b.mags[i]) * factor, 0);
    largest = std::max(largest, excess[i]);
  }
  const int32_t n = (largest + 49) / 99;
  Schema shape;
  for (int32_t i = 0; i < a.count && n > 0; ++i) {
    shape.mags[i] = static_cast<int16_t>(std::min((excess[i] + n / 2) / n, 99));
  }
  shape.count = a.count;
  // referenceSchema must already be built by buildNoiseSchema.
  return compare(kExcessMode, shape, referenceSchema, level, score);
}

// The output stage's noise floor at the schema's bin spacing.
void SchemaMatching::reduceNoiseFloor() {
  const ChannelContext& c = *pContext;
  reduceSpectrum(noiseFloor, c.pOutputStage->noiseEstimate.afNoiseFloor,
                 c.fftSetup.iFrameLength / 2, c.rateFactor());
}

// The noise reference's shape from the reduced floor.
void SchemaMatching::buildNoiseSchema(int32_t count) {
  reduceNoiseFloor();
  int32_t largest = 0;
  for (int32_t i = 0; i < count; ++i) {
    largest = std::max(largest, static_cast<int32_t>(noiseFloor[i]));
  }
  const int32_t n = (largest + 49) / 99;
  for (int32_t i = 0; i < kMaxBins; ++i) referenceSchema.mags[i] = 0;
  for (int32_t i = 0; i < count && n > 0; ++i) {
    // The same half-up rounding as scaleMagnitudes, carried out in float.
    const float scaled = (noiseFloor[i] + static_cast<float>(n / 2)) / static_cast<float>(n);
    referenceSchema.mags[i] = static_cast<int16_t>(std::min(static_cast<int32_t>(scaled), 99));
  }
  referenceSchema.count = static_cast<int16_t>(count);
}

void SchemaMatching::reduceSpectrum(float* dest, const float* source, int32_t n, int32_t factor) {
  if (factor <= 1) {
    if (dest != source) std::copy(source, source + n, dest);
    return;
  }
  // Averages each run of factor values. With n 10 and factor 3, dest[0..2] are the means of source
  // 0..2, 3..5 and 6..8. Source 9 is dropped and dest[3..9] become 0.
  const int32_t groups = n / factor;
  for (int32_t j = 0; j < groups; ++j) {
    const int32_t last = std::min((j + 1) * factor - 1, n - 1);
    float sum = 0.0f;
    for (int32_t i = j * factor; i <= last; ++i) sum += source[i];
    dest[j] = sum / static_cast<float>(last - j * factor + 1);
  }
  for (int32_t j = groups; j < n; ++j) dest[j] = 0.0f;
}
