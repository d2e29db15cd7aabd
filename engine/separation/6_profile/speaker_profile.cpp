/*
 * Encodes and decodes a speaker profile kept as one little-endian byte block, and checks such a
 * block before it is used. profileRefused tests the header, the pitch bounds and the declared
 * counts against the buffer size. Those counts decide where the schema and template arrays start.
 * loadSeparationModel decodes the model and either borrows a shared template array or allocates
 * and decodes its own. storeSeparationModel writes the model back, and releaseSeparationModel
 * frees only an array the state owns.
 */
#include "engine/separation/6_profile/speaker_profile.h"

#include <cstring>
#include <new>

#include "engine/separation/2_model/cycle_template.h"
#include "engine/separation/6_profile/model_check.h"
#include "engine/separation/6_profile/schema.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "engine/engine.h"

namespace {

// The format word is 12 bytes into the model, so it sits at byte 56 of the profile;
// readSeparationModel reads it into uFormatWord.
constexpr uint32_t kFormatWordOffset = kModelOffset + 12;

// Offsets inside the stored model.
constexpr uint32_t kModelPitchCeiling = 60;
constexpr uint32_t kModelPitchBounds = 64;
constexpr uint32_t kModelPitchDeviation = 104;
constexpr uint32_t kModelShareHigh = 108;
constexpr uint32_t kModelShareLow = 112;
constexpr uint32_t kModelClearMark = 168;
constexpr uint32_t kModelKeyCount = 172;
// The three tables are packed end to end: 10,000 key entries of 8 bytes fill 176..80,175, 10,000×7
// chains of 8 bytes reach 640,175, and 5,000 16-bit lookups reach 650,175, which leaves four spare
// bytes in the 650,180-byte model.
constexpr uint32_t kModelKeyTable = 176;
constexpr uint32_t kModelKeyChains = 80176;
constexpr uint32_t kModelKeyLookup = 640176;

// Copies the bit pattern of the little-endian word into the float, so no numeric conversion
// changes the value; writeFloat does the reverse.
float readFloat(const uint8_t* at) {
  const uint32_t bits = static_cast<uint32_t>(readLe32(at));
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void writeFloat(uint8_t* at, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  writeLe32(at, static_cast<int32_t>(bits));
}

}  // namespace

// Each list's count is at offset 4 of its header, and the template count is the model's
// iTemplateCount at model offset 4. Nothing is checked here, so the values may be negative.
ProfileCounts readProfileCounts(const uint8_t* profile) {
  ProfileCounts counts;
  counts.histograms = readLe32(profile + kHistogramListOffset + 4);
  counts.schemas = readLe32(profile + kSchemaListOffset + 4);
  counts.templates = readLe32(profile + kModelOffset + 4);
  return counts;
}

// For example, 1 histogram, 2 schemas and 3 templates give 650,224 + 28 + 408 + 2,604 = 653,264
// bytes.
int64_t speakerProfileBytes(int64_t histograms, int64_t schemas, int64_t templates) {
  return int64_t{kProfileFixedBytes} + int64_t{kStoredHistogramBytes} * histograms +
         int64_t{kSchemaBytes} * schemas + int64_t{kCycleTemplateBytes} * templates;
}

bool countsUsable(const ProfileCounts& counts) {
  if (counts.histograms < 0 || counts.schemas < 0 || counts.templates < 0) return false;
  return speakerProfileBytes(counts.histograms, counts.schemas, counts.templates) <= UINT32_MAX;
}

bool profileRefused(const uint8_t* profile, uint64_t byteCount) {
  // The null and length tests run first, so every later read stays inside the fixed 650,224 bytes.
  if (profile == nullptr || byteCount < kProfileFixedBytes) return true;
  if (readLe16(profile + kProfileVersionOffset) != kProfileVersion) return true;
  if (static_cast<uint32_t>(readLe32(profile + kFormatWordOffset)) != kProfileFormatWord) return true;
  const int32_t centre = readLe32(profile + kProfilePitchCentreOffset);
  const int32_t spread = readLe32(profile + kProfilePitchSpreadOffset);
  if (centre < kMinProfilePitchCentre || centre > kMaxProfilePitchCentre ||
      spread < kMinProfilePitchSpread || spread > kMaxProfilePitchSpread) {
    return true;
  }
  const ProfileCounts counts = readProfileCounts(profile);
  if (!countsUsable(counts)) return true;
  if (counts.histograms > kMaxProfileHistograms || counts.schemas > kMaxProfileSchemas ||
      counts.templates > kMaxProfileTemplates) {
    return true;
  }
  // The size the counts imply must fit within byteCount; a longer buffer passes, and its trailing
  // bytes are ignored.
  return static_cast<uint64_t>(speakerProfileBytes(counts.histograms, counts.schemas,
                                                   counts.templates)) > byteCount;
}

bool checkProfile(const SpeakerProfile* profile, uint64_t byteCount) {
  return profileRefused(reinterpret_cast<const uint8_t*>(profile), byteCount);
}

// Histograms follow the fixed part and schemas follow the histograms. With 2 histograms and 3
// schemas, the schemas start at 650,280 and the templates at 650,892.
uint32_t schemaArrayOffset(int32_t histograms) {
  return kProfileFixedBytes + kStoredHistogramBytes * static_cast<uint32_t>(histograms);
}

uint32_t templateArrayOffset(int32_t histograms, int32_t schemas) {
  return schemaArrayOffset(histograms) + kSchemaBytes * static_cast<uint32_t>(schemas);
}

void writeListHeader(uint8_t* at, uint8_t ready, int32_t count) {
  at[0] = ready;
  at[1] = at[2] = at[3] = 0;
  writeLe32(at + 4, count);
  writeLe32(at + 8, count);
  writeLe32(at + 12, 0);
}

// A stored schema holds 96 two-byte magnitudes at bytes 0..191, the count at 192, two padding
// bytes, then normaliser at 196 and flag at 200, which makes 204 bytes; writeSchema zeroes the
// padding.
void readSchema(const uint8_t* at, Schema& schema) {
  for (int32_t i = 0; i < 96; ++i) schema.mags[i] = readLe16(at + 2 * i);
  schema.count = readLe16(at + 192);
  schema.normaliser = readLe32(at + 196);
  schema.flag = readLe32(at + 200);
}

void writeSchema(uint8_t* at, const Schema& schema) {
  for (int32_t i = 0; i < 96; ++i) writeLe16(at + 2 * i, schema.mags[i]);
  writeLe16(at + 192, schema.count);
  at[194] = at[195] = 0;
  writeLe32(at + 196, schema.normaliser);
  writeLe32(at + 200, schema.flag);
}

// Offsets inside a stored cycle template.
namespace templ {
constexpr uint32_t kPitch = 0;
constexpr uint32_t kAltPitch = 4;
constexpr uint32_t kPeakToPeak = 8;
constexpr uint32_t kPosition = 12;
constexpr uint32_t kLongPitch = 16;
constexpr uint32_t kBuilt = 24;
constexpr uint32_t kUsable = 25;
constexpr uint32_t kPitchFromSignal = 26;
constexpr uint32_t kTemplatePitch = 28;
constexpr uint32_t kAmplitude = 32;
constexpr uint32_t kHarmonicCount = 800;
constexpr uint32_t kKey = 816;
constexpr uint32_t kNext = 820;
constexpr uint32_t kSortValue = 848;
constexpr uint32_t kStrongest = 862;
constexpr uint32_t kSecond = 864;
}  // namespace templ

// Decodes field by field, so the stored layout does not depend on the struct's memory layout. No
// value is range-checked here; loadSeparationModel checks the whole model afterwards.
void readCycleTemplate(const uint8_t* at, CycleTemplate& t) {
  t.pitch = readFloat(at + templ::kPitch);
  t.altPitch = readFloat(at + templ::kAltPitch);
  t.peakToPeak = readLe32(at + templ::kPeakToPeak);
  t.position = readLe32(at + templ::kPosition);
  t.longPitch[0] = readFloat(at + templ::kLongPitch);
  t.longPitch[1] = readFloat(at + templ::kLongPitch + 4);
  t.built = at[templ::kBuilt];
  t.usable = at[templ::kUsable];
  t.pitchFromSignal = at[templ::kPitchFromSignal];
  t.templatePitch = readFloat(at + templ::kTemplatePitch);
  for (int32_t k = 0; k < kMaxHarmonics; ++k) t.amplitude[k] = readLe16(at + templ::kAmplitude + 2 * k);
  for (int32_t s = 0; s < kRateSlots; ++s) {
    t.harmonicCount[s] = readLe16(at + templ::kHarmonicCount + 2 * s);
    t.next[s] = readLe32(at + templ::kNext + 4 * s);
    t.sortValue[s] = readLe16(at + templ::kSortValue + 2 * s);
  }
  t.key = readLe32(at + templ::kKey);
  t.strongestHarmonic = readLe16(at + templ::kStrongest);
  t.secondHarmonic = readLe16(at + templ::kSecond);
}

void writeCycleTemplate(uint8_t* at, const CycleTemplate& t) {
  // Zeroing the record first fills unused bytes such as 27 and the tail 866..867, so every stored
  // byte is determined.
  std::memset(at, 0, kCycleTemplateBytes);
  writeFloat(at + templ::kPitch, t.pitch);
  writeFloat(at + templ::kAltPitch, t.altPitch);
  writeLe32(at + templ::kPeakToPeak, t.peakToPeak);
  writeLe32(at + templ::kPosition, t.position);
  writeFloat(at + templ::kLongPitch, t.longPitch[0]);
  writeFloat(at + templ::kLongPitch + 4, t.longPitch[1]);
  at[templ::kBuilt] = t.built;
  at[templ::kUsable] = t.usable;
  at[templ::kPitchFromSignal] = t.pitchFromSignal;
  writeFloat(at + templ::kTemplatePitch, t.templatePitch);
  for (int32_t k = 0; k < kMaxHarmonics; ++k) writeLe16(at + templ::kAmplitude + 2 * k, t.amplitude[k]);
  for (int32_t s = 0; s < kRateSlots; ++s) {
    writeLe16(at + templ::kHarmonicCount + 2 * s, t.harmonicCount[s]);
    writeLe32(at + templ::kNext + 4 * s, t.next[s]);
    writeLe16(at + templ::kSortValue + 2 * s, t.sortValue[s]);
  }
  writeLe32(at + templ::kKey, t.key);
  writeLe16(at + templ::kStrongest, t.strongestHarmonic);
  writeLe16(at + templ::kSecond, t.secondHarmonic);
}

void readSeparationModel(const uint8_t* at, SeparationModel& model) {
  model.bReady = at[0];
  model.iTemplateCount = readLe32(at + 4);
  model.iTemplateCapacity = readLe32(at + 8);
  model.uFormatWord = static_cast<uint32_t>(readLe32(at + 12));
  model.pitchCeiling = readLe32(at + kModelPitchCeiling);
  for (int32_t i = 0; i < 10; ++i) model.pitchBounds[i] = readFloat(at + kModelPitchBounds + 4 * i);
  model.pitchDeviation = readFloat(at + kModelPitchDeviation);
  model.pitchedShareHigh = readFloat(at + kModelShareHigh);
  model.pitchedShareLow = readFloat(at + kModelShareLow);
  model.iClearMark = readLe32(at + kModelClearMark);
  model.keyCount = readLe32(at + kModelKeyCount);
  const uint8_t* p = at + kModelKeyTable;
  for (TemplateKey& entry : model.keyTable) {
    entry.count = readLe32(p);
    entry.key = readLe32(p + 4);
    p += 8;
  }
  p = at + kModelKeyChains;
  for (auto& slots : model.keyChains) {
    for (TemplateChain& chain : slots) {
      chain.head = readLe32(p);
      chain.tail = readLe32(p + 4);
      p += 8;
    }
  }
  p = at + kModelKeyLookup;
  // Each entry is read as 16 bits and reinterpreted as unsigned. The int16_t cast used when
  // writing keeps the bit pattern, so kAbsentKey 65535 round-trips through 0xFFFF.
  for (uint16_t& index : model.keyLookup) {
    index = static_cast<uint16_t>(readLe16(p));
    p += 2;
  }
}

void writeSeparationModel(uint8_t* at, const SeparationModel& model, int32_t templateCount) {
  // Zeroing the whole model first leaves bytes 16..59 and the last four bytes at zero, because no
  // field is written there.
  std::memset(at, 0, kModelBytes);
  at[0] = model.bReady;
  writeLe32(at + 4, templateCount);
  writeLe32(at + 8, templateCount);
  writeLe32(at + 12, static_cast<int32_t>(model.uFormatWord));
  writeLe32(at + kModelPitchCeiling, model.pitchCeiling);
  for (int32_t i = 0; i < 10; ++i) writeFloat(at + kModelPitchBounds + 4 * i, model.pitchBounds[i]);
  writeFloat(at + kModelPitchDeviation, model.pitchDeviation);
  writeFloat(at + kModelShareHigh, model.pitchedShareHigh);
  writeFloat(at + kModelShareLow, model.pitchedShareLow);
  writeLe32(at + kModelClearMark, model.iClearMark);
  writeLe32(at + kModelKeyCount, model.keyCount);
  uint8_t* p = at + kModelKeyTable;
  for (const TemplateKey& entry : model.keyTable) {
    writeLe32(p, entry.count);
    writeLe32(p + 4, entry.key);
    p += 8;
  }
  p = at + kModelKeyChains;
  for (const auto& slots : model.keyChains) {
    for (const TemplateChain& chain : slots) {
      writeLe32(p, chain.head);
      writeLe32(p + 4, chain.tail);
      p += 8;
    }
  }
  p = at + kModelKeyLookup;
  for (uint16_t index : model.keyLookup) {
    writeLe16(p, static_cast<int16_t>(index));
    p += 2;
  }
}

// Resets only the scalar fields: the key tables keep their contents, and pTemplates is detached
// without being freed.
void clearSeparationModel(SeparationModel& model) {
  model.bReady = 0;
  model.iTemplateCount = 0;
  model.iTemplateCapacity = 0;
  model.pTemplates = nullptr;
  model.uFormatWord = kProfileFormatWord;
  model.pitchCeiling = 0;
  for (float& bound : model.pitchBounds) bound = 0.0f;
  model.pitchDeviation = 0.0f;
  model.pitchedShareHigh = 0.0f;
  model.pitchedShareLow = 0.0f;
  model.iClearMark = 128;
}

int32_t loadSeparationModel(const uint8_t* profile, SpeakerProfileState& state,
                            const SpeakerProfileState* shared) {
  if (static_cast<uint32_t>(readLe32(profile + kFormatWordOffset)) != kProfileFormatWord) {
    return ENGINE_ERROR;
  }
  SeparationModel& model = state.model;
  readSeparationModel(profile + kModelOffset, model);
  // The stored pointer and capacity mean nothing in memory. Clearing them stops
  // releaseSeparationModel from freeing anything until an array is attached.
  model.pTemplates = nullptr;
  model.iTemplateCapacity = 0;
  const int32_t count = model.iTemplateCount;
  if (count < 0) return ENGINE_ERROR;

  if (shared != nullptr) {
    // The global copy must hold every template this profile counts; a profile without templates
    // needs none of it.
    if (count > 0) {
      // A profile counting 50 templates fails against a shared copy holding 40, because its
      // indices up to 49 would run past the shared array.
      if (count > shared->model.iTemplateCount || shared->model.pTemplates == nullptr) {
        return ENGINE_ERROR;
      }
      model.pTemplates = shared->model.pTemplates;
    }
  } else if (count > 0) {
    // If the model check below fails after this allocation, the array stays attached with its
    // capacity set, so releaseSeparationModel can still free it.
    CycleTemplate* records = new (std::nothrow) CycleTemplate[static_cast<uint32_t>(count)];
    if (records == nullptr) return ENGINE_ERROR;
    // The templates lie after the histogram and schema lists, so state.histograms.iCount and
    // state.schemas.iCount must already hold this profile's counts.
    const uint8_t* at = profile + templateArrayOffset(state.histograms.iCount, state.schemas.iCount);
    for (int32_t i = 0; i < count; ++i, at += kCycleTemplateBytes) readCycleTemplate(at, records[i]);
    model.pTemplates = records;
  }
  // A nonzero capacity marks that templates are attached, whether borrowed or owned; bShared tells
  // releaseSeparationModel which of the two it is.
  if (count > 0) model.iTemplateCapacity = count;
  // The model comes from disk: nothing it indexes may lie outside its arrays.
  if (separationModelRefused(model, model.pTemplates, count)) return ENGINE_ERROR;
  return ENGINE_OK;
}

void storeSeparationModel(uint8_t* profile, const SpeakerProfileState& state) {
  const SeparationModel& model = state.model;
  // Without an array there is nothing to write, so the stored count drops to zero even when
  // iTemplateCount is positive. The buffer must be sized by speakerProfileBytes for the state's
  // list counts and this count.
  const int32_t count = model.pTemplates != nullptr && model.iTemplateCount > 0 ? model.iTemplateCount : 0;
  writeSeparationModel(profile + kModelOffset, model, count);
  uint8_t* at = profile + templateArrayOffset(state.histograms.iCount, state.schemas.iCount);
  for (int32_t i = 0; i < count; ++i, at += kCycleTemplateBytes) {
    writeCycleTemplate(at, model.pTemplates[i]);
  }
}

void releaseSeparationModel(SpeakerProfileState& state) {
  SeparationModel& model = state.model;
  // Capacity is nonzero only after a load attached templates. A borrowed array (bShared set) is
  // detached but not deleted, and bReady is cleared in every case.
  if (model.iTemplateCapacity > 0) {
    if (!state.bShared) delete[] model.pTemplates;
    model.pTemplates = nullptr;
    model.iTemplateCapacity = 0;
    model.iTemplateCount = 0;
  }
  model.bReady = 0;
}
