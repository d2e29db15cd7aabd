// Registration's template collection: the templates of accepted self segments are copied out of
// the analysis ring; the first 2,000 calibrate the speaker's pitch range and are then dropped.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/positive_mod.h"
#include "engine/core/2_rings/sample_ring.h"

namespace {

constexpr int32_t kMaxTemplates = 200000;
constexpr int32_t kTemplateGrowth = 100;
constexpr int32_t kCalibrationTemplates = 2000;
constexpr int32_t kWindowCycles = 4;
// A 4-cycle window ending at a cycle needs the 3 cycles before it in the ring window, and its
// first tick, 127 before the last, still in the sample ring.
constexpr int32_t kWindowBack = 3;   // the cycles before a window's last one
constexpr int32_t kWindowTicks = 127;  // a window's first tick before its last
constexpr float kCalibrationShareShift = 0.3f;
constexpr float kLowestPitch = 1.0f;
constexpr float kHighestPitch = 8.0f;

}  // namespace

bool SourceSeparation::growTemplates() {
  SeparationModel& m = *pModel;
  const int32_t capacity = m.iTemplateCapacity + kTemplateGrowth;
  CycleTemplate* grown = new (std::nothrow) CycleTemplate[static_cast<uint32_t>(capacity)];
  // On failure the model keeps its old array and capacity.
  if (grown == nullptr) return false;
  for (int32_t i = 0; i < m.iTemplateCount; ++i) grown[i] = m.pTemplates[i];
  delete[] m.pTemplates;
  m.pTemplates = grown;
  m.iTemplateCapacity = capacity;
  return true;
}

void SourceSeparation::collectTemplates(int32_t first, int32_t last) {
  const ChannelContext& c = *pContext;
  const CycleRing& cycles = *c.pCycleRing;
  SeparationModel& m = *pModel;
  int32_t p = cycles.peakToPeak(last, cycles.distance(first, last));
  // Stretches quieter than a fifth of referenceAmplitude() are not collected.
  if (p < referenceAmplitude() / 5) return;
  if (!cycles.isInWindow(positiveMod(first - kWindowBack, CycleRing::kCycles))) return;

  // Reach back over the loud cycles before the segment that were not collected yet.
  int32_t at = first;
  // The walk back stops at cycles already collected, at the window's edge, and below a third of
  // the loudest level seen: p = 900 stops below 300, and a cycle at 1,200 lifts that limit to 400.
  for (;;) {
    const int32_t before = previousCycle(at);
    if (!cycles.isInWindow(positiveMod(before - kWindowBack, CycleRing::kCycles))) break;
    if (cycles.absoluteTime(before) <= lastCollectedTime) break;
    const int32_t q = cycles.peakToPeak(before, kWindowCycles);
    if (q < p / 3) break;
    if (q >= p) p = q;
    at = before;
  }
  // Forward past what was collected; the walk ends at the newest cycle.
  const int32_t newest = previousCycle(cycles.iHead);
  // This skips cycles whose time is not after lastCollectedTime, so no template is collected
  // twice; the ring size bounds the walk.
  for (int32_t steps = 0; cycles.absoluteTime(at) <= lastCollectedTime && at != newest &&
                          steps < CycleRing::kCycles;
       ++steps) {
    at = (at + 1) % CycleRing::kCycles;
  }

  bool appended = false;
  for (int32_t left = cycles.distance(at, last); left >= 1;) {
    if (m.iTemplateCount >= kMaxTemplates) break;
    if (m.iTemplateCount == m.iTemplateCapacity && !growTemplates()) {
      collectionFailed = 1;
      return;
    }
    const int32_t t = cycles.absoluteTime(at);
    // A cycle whose window start has left the sample ring ends the collection, which also skips
    // calibration and compaction.
    if (!c.pSampleRing->isAvailable(t - kWindowTicks)) return;
    const AnalysisEntry* found = nullptr;
    for (const AnalysisEntry& e : analysisRing) {
      if (e.cycleTemplate.position == t) {
        found = &e;
        break;
      }
    }
    // Only entries that are valid and have their first three stages done are copied; once one has
    // been copied, the first cycle without such an entry ends the run.
    if (found != nullptr && found->valid && found->stageDone[0] && found->stageDone[1] &&
        found->stageDone[2]) {
      m.pTemplates[m.iTemplateCount++] = found->cycleTemplate;
      lastCollectedTime = t;
      appended = true;
    } else if (appended) {
      break;
    }
    at = (at + 1) % CycleRing::kCycles;
    --left;
  }

  // Calibration: the first 2,000 templates set the pitch statistics, which are then widened, and
  // the templates are dropped afterwards.
  if (!calibrated && m.iTemplateCount >= kCalibrationTemplates) {
    if (!computeTemplateStatistics()) return;
    m.pitchDeviation += tolerance::kSmallestDeviation;
    const float d = m.pitchDeviation;
    const float centre = (m.pitchBounds[0] + m.pitchBounds[1]) / 2.0f;
    m.pitchCeiling = std::max(static_cast<int32_t>(std::floor(centre + 6.0f * d + 0.5f)),
                              static_cast<int32_t>(tolerance::kSmallestPitchCeiling));
    // Even entries are upper bounds, raised by 2d up to 8; odd entries are lower bounds, lowered
    // by 2d down to 1.
    for (int32_t pair = 0; pair < 5; ++pair) {
      m.pitchBounds[2 * pair] = std::min(m.pitchBounds[2 * pair] + 2.0f * d, kHighestPitch);
      m.pitchBounds[2 * pair + 1] = std::max(m.pitchBounds[2 * pair + 1] - 2.0f * d, kLowestPitch);
    }
    m.pitchedShareHigh += kCalibrationShareShift;
    m.pitchedShareLow -= kCalibrationShareShift;
    calibrated = 1;
    // Dropping the calibration templates and moving lastCollectedTime at least to lastCycleTime
    // keeps those cycles from being collected again.
    m.iTemplateCount = 0;
    lastCollectedTime = std::max(lastCycleTime, lastCollectedTime);
  }
  // After calibration every call removes unusable templates and keeps the order of the rest.
  if (calibrated) compactTemplates();
}

void SourceSeparation::compactTemplates() {
  SeparationModel& m = *pModel;
  int32_t kept = 0;
  for (int32_t i = 0; i < m.iTemplateCount; ++i) {
    if (!m.pTemplates[i].usable) continue;
    if (kept != i) m.pTemplates[kept] = m.pTemplates[i];
    ++kept;
  }
  m.iTemplateCount = kept;
}

bool SourceSeparation::computeTemplateStatistics() {
  SeparationModel& m = *pModel;
  int32_t bins[9] = {};
  int32_t pitched = 0;
  for (int32_t i = 0; i < m.iTemplateCount; ++i) {
    const float pitch = m.pTemplates[i].pitch;
    if (pitch == kNoPitch) continue;
    ++pitched;
    // Pitches round to the nearest integer: 2.5 lands in bin 3 and 0.4 in bin 0, which is not
    // counted, though every pitched template counts towards the share.
    const int32_t bin = static_cast<int32_t>(std::floor(pitch + 0.5f));
    if (bin >= 1 && bin <= 8) ++bins[bin];
  }
  float mean = kNoPitch, sd = 0.0f;
  pitchStatistics(bins, mean, sd);
  if (mean == kNoPitch || sd == 0.0f) return false;
  // With mean 3 and sd 1 the ceiling is 8, and the bound pairs run from 3.5/2.5 out to 7/1, with
  // the lower bounds clamped at 1.
  m.pitchCeiling = static_cast<int32_t>(std::floor(mean + 5.0f * sd + 0.5f));
  const float widths[5] = {sd / 2.0f, sd, 2.0f * sd, 3.0f * sd, 4.0f * sd};
  for (int32_t pair = 0; pair < 5; ++pair) {
    m.pitchBounds[2 * pair] = std::min(mean + widths[pair], kHighestPitch);
    m.pitchBounds[2 * pair + 1] = std::max(mean - widths[pair], kLowestPitch);
  }
  m.pitchDeviation = sd;
  // Both shares start equal, as pitched templates over all templates; calibration then moves them
  // 0.3 apart, one up and one down.
  m.pitchedShareHigh = m.pitchedShareLow =
      static_cast<float>(pitched) / static_cast<float>(m.iTemplateCount);
  return true;
}
