// The end of a registration: the speaker's pitch centre and spread from the kept self segments,
// then the profile's histogram and schema lists, then the separation model.
#include <algorithm>
#include <new>

#include "engine/separation/5_registration/registration_pitch.h"
#include "engine/separation/6_profile/schema_matching.h"
#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/separation/5_registration/speaker_registration.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/core/5_spectral/spectral_analyser.h"

namespace {

// Segments need seven matches for the first length pass and five for every later pass.
constexpr int32_t kFirstPassMatches = 7;
constexpr int32_t kSecondPassMatches = 5;
constexpr int32_t kFewestLengths = 3;
// Windows reach four spreads on either side of the mean, with the spread clamped to 5..7.
constexpr int32_t kWindowSpreads = 4;
constexpr int32_t kMinSpread = 5;
constexpr int32_t kMaxSpread = 7;
constexpr int32_t kMaxHistograms = 300;
constexpr int32_t kMaxSchemas = 3000;
constexpr int32_t kListGrowth = 100;
constexpr int32_t kStrictHistogramMode = 1;

bool isSelf(const VerbSegment& s) { return s.kind == S_VERB; }

// The integer midpoint of a match's two lengths.
int32_t matchLength(const CycleMatch& m) { return (m.to + m.from) / 2; }

int32_t matchesOf(const VerbSegment& s) { return std::clamp(s.matchCount, 0, kMaxMatches); }

// Callers check matchCount against five or seven before using this or middleLength.
int32_t lastLength(const VerbSegment& s) { return matchLength(s.matches[matchesOf(s) - 1]); }

int32_t middleLength(const VerbSegment& s) { return matchLength(s.matches[matchesOf(s) / 2]); }

// Room for one more entry: grows a full list by 100 entries; false when it cannot.
template <typename T>
bool makeRoom(ProfileList<T>& list) {
  // On failure the list is left as it was; otherwise its entries move into a block 100 entries
  // larger.
  if (list.iCount < list.iCapacity) return true;
  const int32_t capacity = list.iCapacity + kListGrowth;
  T* grown = new (std::nothrow) T[static_cast<uint32_t>(capacity)];
  if (grown == nullptr) return false;
  std::copy_n(list.pItems, list.iCount, grown);
  delete[] list.pItems;
  list.pItems = grown;
  list.iCapacity = capacity;
  return true;
}

struct LengthRange {
  int32_t low = 0;
  int32_t high = 0;
  // Both ends are inclusive.
  bool holds(int32_t length) const { return length >= low && length <= high; }
};

}  // namespace

void SpeakerRegistration::finish() {
  ChannelContext& c = *pContext;
  SpeakerProfileState& state = *c.pSpeakerProfileState;
  VerbSegmentation& segmentation = *c.pVerbSegmentation;
  // Status and mode are cleared first, so every early return below ends registration as failed.
  c.bStatusRegistration = 0;
  c.bRegistering = 0;

  // Segments still in the list join the kept ones, within the same 1,000 limit.
  for (int32_t i = 0; i < segmentation.segmentCount; ++i) keepSegment(segmentation.psSegments[i]);
  const VerbSegment* kept = keptSegments;

  // First pass: the lengths of well-matched good self segments, trimmed of outliers.
  int32_t lengthHistogram[kLengthBins] = {};
  int32_t n = 0;
  for (int32_t i = 0; i < keptCount; ++i) {
    const VerbSegment& s = kept[i];
    if (!isSelf(s) || !s.Good || s.matchCount < kFirstPassMatches) continue;
    ++lengthHistogram[lengthBin(lastLength(s))];
    ++n;
  }
  // Fewer than three lengths give no pitch and no profile lists.
  if (n < kFewestLengths) return;
  const LengthStatistics first = trimLengths(lengthHistogram, n);
  const int32_t firstSpread = std::clamp(first.deviation, kMinSpread, kMaxSpread);
  // Example: mean 40 with deviation 3 gives spread 5 and window 20..60; this window is not clamped
  // to the bins, and lastLength is compared unclamped.
  const LengthRange window{first.mean - kWindowSpreads * firstSpread,
                           first.mean + kWindowSpreads * firstSpread};

  // Second pass: the speaker's pitch centre and spread from the segments inside that window.
  std::fill(std::begin(state.aiLengthHistogram), std::end(state.aiLengthHistogram), 0);
  state.iLengthHistogramCount = 0;
  for (int32_t i = 0; i < keptCount; ++i) {
    const VerbSegment& s = kept[i];
    if (!isSelf(s) || !s.Good || s.matchCount < kSecondPassMatches) continue;
    if (!window.holds(lastLength(s))) continue;
    ++state.aiLengthHistogram[lengthBin(lastLength(s))];
    ++state.iLengthHistogramCount;
  }
  if (state.iLengthHistogramCount < 1) return;
  const LengthStatistics second =
      lengthStatistics(state.aiLengthHistogram, state.iLengthHistogramCount);
  const int32_t spread = std::clamp(second.deviation, kMinSpread, kMaxSpread);
  state.iPitchCentre = second.mean;
  state.iPitchSpread = spread;
  // Unlike the first window, the accepted range is clamped to the bins: centre 40 with spread 7
  // gives 12..68.
  const LengthRange accepted{std::max(second.mean - kWindowSpreads * spread, kLowestLengthBin),
                             std::min(second.mean + kWindowSpreads * spread, kHighestLengthBin)};

  // Histograms of every self segment in the accepted range (good or not), without near-duplicates.
  ProfileList<FftHistogram>& histograms = state.histograms;
  histograms.iCount = 0;
  for (int32_t i = 0; i < keptCount && histograms.iCount < kMaxHistograms; ++i) {
    const VerbSegment& s = kept[i];
    // Goodness is not required here; the middle match's length must fall in the accepted range.
    if (!isSelf(s) || s.matchCount < kSecondPassMatches || !s.bHistogramValid) continue;
    if (!accepted.holds(middleLength(s))) continue;
    // Room is made before the match test, and a failed growth ends the histogram list.
    if (!makeRoom(histograms)) break;
    // A histogram that matchFftHistogram accepts in mode 1 is not added.
    if (c.pSpectralAnalyser->matchFftHistogram(kStrictHistogramMode, s.fftHistogram)) continue;
    histograms.pItems[histograms.iCount++] = s.fftHistogram;
  }
  // start marked both lists ready; each stays ready only when it is not empty.
  histograms.bReady = histograms.iCount > 0 ? 1 : 0;

  // Schemas likewise, each unless the list already holds a matching one.
  ProfileList<Schema>& schemas = state.schemas;
  schemas.iCount = 0;
  for (int32_t i = 0; i < keptCount; ++i) {
    const VerbSegment& s = kept[i];
    if (!isSelf(s) || s.matchCount < kSecondPassMatches || !s.bSchemasStarted) continue;
    if (!accepted.holds(middleLength(s))) continue;
    const int32_t count = std::clamp(s.schemaCount, 0, kMaxSegmentSchemas);
    for (int32_t k = 0; k < count; ++k) {
      // Reaching 3,000 schemas or failing to grow ends only this segment's schemas; later segments
      // stop at the same test.
      if (schemas.iCount >= kMaxSchemas || !makeRoom(schemas)) break;
      int32_t index = -1;
      float score = 0.0f;
      // A schema for which findBestProfileSchema reports a match is not added again.
      if (c.pSchemaMatching->findBestProfileSchema(s.schemas[k], 0, index, score)) continue;
      schemas.pItems[schemas.iCount++] = s.schemas[k];
    }
  }
  schemas.bReady = schemas.iCount > 0 ? 1 : 0;

  // Registration succeeds only if the separation model also finishes.
  if (c.pSourceSeparation->finishRegistration()) c.bStatusRegistration = 1;
}
