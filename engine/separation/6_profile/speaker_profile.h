// The stored speaker profile: its byte layout, little-endian field codecs for its records, the
// size formula and the check of a profile read from disk.
//
// Layout: version (i16) at 0, reserved 2..3, pitch centre and spread (i32) at 4 and 8, the
// histogram list header at 12, the schema list header at 28, the 650,180-byte separation model at
// 44, then the histograms (28 bytes each), the schemas (204 each) and the templates (868 each).
// A list header is ready (u8), three padding bytes, count, capacity (stored equal to the count)
// and an array reference that is written as zero and ignored on reading.
#pragma once

#include <cstdint>

struct Schema;
struct CycleTemplate;
struct SeparationModel;
struct SpeakerProfileState;

constexpr uint32_t kProfileFixedBytes = 650224;
constexpr uint32_t kHistogramListOffset = 12;
constexpr uint32_t kSchemaListOffset = 28;
constexpr uint32_t kModelOffset = 44;
constexpr uint32_t kModelBytes = 650180;
constexpr uint32_t kStoredHistogramBytes = 28;
constexpr uint32_t kSchemaBytes = 204;
constexpr uint32_t kProfileFormatWord = 1383451;

// The most entries a registration stores.
constexpr int32_t kMaxProfileHistograms = 300;
constexpr int32_t kMaxProfileSchemas = 3000;
constexpr int32_t kMaxProfileTemplates = 200000;
// The pitch a registration stores: the centre is a mean of cycle lengths counted within 12..100
// ticks, the spread their deviation held to 5..7.
constexpr int32_t kMinProfilePitchCentre = 12;
constexpr int32_t kMaxProfilePitchCentre = 100;
constexpr int32_t kMinProfilePitchSpread = 5;
constexpr int32_t kMaxProfilePitchSpread = 7;

inline int16_t readLe16(const uint8_t* at) {
  return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
}

inline int32_t readLe32(const uint8_t* at) {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                              (static_cast<uint32_t>(at[2]) << 16) |
                              (static_cast<uint32_t>(at[3]) << 24));
}

inline void writeLe16(uint8_t* at, int16_t value) {
  const uint16_t v = static_cast<uint16_t>(value);
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

inline void writeLe32(uint8_t* at, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int32_t i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The entry counts a stored profile declares.
struct ProfileCounts {
  int32_t histograms = 0;
  int32_t schemas = 0;
  int32_t templates = 0;
};

ProfileCounts readProfileCounts(const uint8_t* profile);
// 650,224 + 28·nH + 204·nS + 868·nT, in 64 bits so that no count can wrap it.
int64_t speakerProfileBytes(int64_t histograms, int64_t schemas, int64_t templates);
// The counts are not negative and the profile they describe has a 32-bit size.
bool countsUsable(const ProfileCounts& counts);
// Whole check of a profile of byteCount bytes; true when it must not be used.
bool profileRefused(const uint8_t* profile, uint64_t byteCount);

uint32_t schemaArrayOffset(int32_t histograms);
uint32_t templateArrayOffset(int32_t histograms, int32_t schemas);

// A list header: ready, zero padding, count, capacity := count, zero reference.
void writeListHeader(uint8_t* at, uint8_t ready, int32_t count);

void readSchema(const uint8_t* at, Schema& schema);
void writeSchema(uint8_t* at, const Schema& schema);
void readCycleTemplate(const uint8_t* at, CycleTemplate& record);
void writeCycleTemplate(uint8_t* at, const CycleTemplate& record);
// The model without its array reference; writing stores templateCount as the capacity too and
// zero into every reserved byte.
void readSeparationModel(const uint8_t* at, SeparationModel& model);
void writeSeparationModel(uint8_t* at, const SeparationModel& model, int32_t templateCount);

// The model's part of a profile. Loading checks the format word, copies the model and gives it
// its templates (shared's array when given, which must hold them all); 0, or 2 on failure.
void clearSeparationModel(SeparationModel& model);
int32_t loadSeparationModel(const uint8_t* profile, SpeakerProfileState& state,
                            const SpeakerProfileState* shared);
void storeSeparationModel(uint8_t* profile, const SpeakerProfileState& state);
void releaseSeparationModel(SpeakerProfileState& state);
