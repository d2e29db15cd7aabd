// The tray program's persistent configuration: one fixed 5,884-byte record, stored byte for byte
// in "talvenor-oru.conf" in the bin folder. The struct is the byte image itself: every field sits
// at its file offset, padding is explicit, and all integers are little-endian, so the 32-bit and
// the 64-bit builds read and write the same bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

// A version a.b.c as stored: three signed 32-bit parts.
struct VersionParts {
  int32_t a;
  int32_t b;
  int32_t c;
};

inline constexpr VersionParts kLayoutVersion{1, 3, 34};
inline constexpr VersionParts kProgramVersion{1, 7, 47};
inline constexpr int32_t kConfigurationMagic = 12345;

// a * 1,000,000 + b * 1,000 + c as a signed 32-bit number. Computed in 64 bits and wrapped, so
// parts out of range compare as the stored program always compared them, without overflow.
constexpr int32_t versionNumber(const VersionParts& version) {
  const int64_t wide = int64_t{version.a} * 1000000 + int64_t{version.b} * 1000 + version.c;
  return static_cast<int32_t>(static_cast<uint32_t>(wide));
}

inline constexpr int32_t kTextBytes = 255;      // a text field: NUL-terminated, ANSI code page
inline constexpr int32_t kTextMaxLength = 254;  // characters that fit before the terminator
inline constexpr int32_t kSpeakerSlots = 5;     // entry 0 is the built-in "any speaker" entry

// Flags are one byte: 0 off, anything else on; written as 0 or 1.
struct ConfigurationImage {
  VersionParts formatVersion;   // layout of the record
  VersionParts programVersion;  // program that last wrote it
  int32_t magicNumber;          // always 12345
  uint8_t legacyFlag;           // carried along, never interpreted
  char speakerNames[kSpeakerSlots][kTextBytes];
  int32_t startupSpeaker;  // -1 selects lastSpeaker at start-up
  int32_t lastSpeaker;
  uint8_t startWithWindows;
  uint8_t paddingAfterStartWithWindows[3];
  int32_t speakerCount;  // used entries of speakerNames, 1 to 5
  char audioInDevice[kTextBytes];
  char audioOutDevice[kTextBytes];
  char recordingsFolder[kTextBytes];  // without a trailing separator
  uint8_t integrationDialogAtStart;
  uint8_t checkForNewVersion;
  uint8_t filteringAtStart;
  uint8_t recordingAtStart;
  uint8_t recordingQuality;  // 1 Standard (8,000 Hz), 0 High (16,000 Hz)
  uint8_t wavStereo;
  uint8_t mp3Stereo;
  uint8_t mp3Mono;
  uint8_t wavMono;
  uint8_t mp3EncoderAvailable;
  char mp3EncoderPath[kTextBytes];
  char mp3StereoArguments[kTextBytes];
  char mp3MonoArguments[kTextBytes];
  int32_t currentLanguage;  // row of the text table, 0 to 4
  uint8_t reserved[3000];   // written back exactly as read
  int32_t secondMagicNumber;  // always 12345
  uint8_t echoCancellation;
  uint8_t incomingEchoCancellation;
  uint8_t noiseReduction;
  uint8_t incomingNoiseReduction;
  uint8_t legacyAggressiveNoiseReduction;    // read only by the upgrade from layout 1.3.11
  uint8_t legacyAggressiveEchoCancellation;  // read only by the upgrade from layout 1.3.11
  uint8_t paddingAfterLegacyFlags[2];
  int32_t noiseReductionAggressiveness;    // 0, 1 or 2 (2 the most aggressive)
  int32_t echoCancellationAggressiveness;  // 0, 1 or 2
};

inline constexpr int32_t kConfigurationImageBytes = 5884;

static_assert(std::endian::native == std::endian::little, "the record is stored little-endian");
static_assert(std::is_standard_layout_v<ConfigurationImage>);
static_assert(std::is_trivially_copyable_v<ConfigurationImage>);
static_assert(sizeof(ConfigurationImage) == kConfigurationImageBytes);
static_assert(offsetof(ConfigurationImage, formatVersion) == 0);
static_assert(offsetof(ConfigurationImage, programVersion) == 12);
static_assert(offsetof(ConfigurationImage, magicNumber) == 24);
static_assert(offsetof(ConfigurationImage, legacyFlag) == 28);
static_assert(offsetof(ConfigurationImage, speakerNames) == 29);
static_assert(offsetof(ConfigurationImage, startupSpeaker) == 1304);
static_assert(offsetof(ConfigurationImage, lastSpeaker) == 1308);
static_assert(offsetof(ConfigurationImage, startWithWindows) == 1312);
static_assert(offsetof(ConfigurationImage, paddingAfterStartWithWindows) == 1313);
static_assert(offsetof(ConfigurationImage, speakerCount) == 1316);
static_assert(offsetof(ConfigurationImage, audioInDevice) == 1320);
static_assert(offsetof(ConfigurationImage, audioOutDevice) == 1575);
static_assert(offsetof(ConfigurationImage, recordingsFolder) == 1830);
static_assert(offsetof(ConfigurationImage, integrationDialogAtStart) == 2085);
static_assert(offsetof(ConfigurationImage, checkForNewVersion) == 2086);
static_assert(offsetof(ConfigurationImage, filteringAtStart) == 2087);
static_assert(offsetof(ConfigurationImage, recordingAtStart) == 2088);
static_assert(offsetof(ConfigurationImage, recordingQuality) == 2089);
static_assert(offsetof(ConfigurationImage, wavStereo) == 2090);
static_assert(offsetof(ConfigurationImage, mp3Stereo) == 2091);
static_assert(offsetof(ConfigurationImage, mp3Mono) == 2092);
static_assert(offsetof(ConfigurationImage, wavMono) == 2093);
static_assert(offsetof(ConfigurationImage, mp3EncoderAvailable) == 2094);
static_assert(offsetof(ConfigurationImage, mp3EncoderPath) == 2095);
static_assert(offsetof(ConfigurationImage, mp3StereoArguments) == 2350);
static_assert(offsetof(ConfigurationImage, mp3MonoArguments) == 2605);
static_assert(offsetof(ConfigurationImage, currentLanguage) == 2860);
static_assert(offsetof(ConfigurationImage, reserved) == 2864);
static_assert(offsetof(ConfigurationImage, secondMagicNumber) == 5864);
static_assert(offsetof(ConfigurationImage, echoCancellation) == 5868);
static_assert(offsetof(ConfigurationImage, incomingEchoCancellation) == 5869);
static_assert(offsetof(ConfigurationImage, noiseReduction) == 5870);
static_assert(offsetof(ConfigurationImage, incomingNoiseReduction) == 5871);
static_assert(offsetof(ConfigurationImage, legacyAggressiveNoiseReduction) == 5872);
static_assert(offsetof(ConfigurationImage, legacyAggressiveEchoCancellation) == 5873);
static_assert(offsetof(ConfigurationImage, paddingAfterLegacyFlags) == 5874);
static_assert(offsetof(ConfigurationImage, noiseReductionAggressiveness) == 5876);
static_assert(offsetof(ConfigurationImage, echoCancellationAggressiveness) == 5880);

// The record's bytes, as they are stored.
inline unsigned char* imageBytes(ConfigurationImage& image) {
  return reinterpret_cast<unsigned char*>(&image);
}
inline const unsigned char* imageBytes(const ConfigurationImage& image) {
  return reinterpret_cast<const unsigned char*>(&image);
}

// Read every text field through this: up to its terminator and never more than 254 characters,
// even when a file left the field without one.
std::string_view configurationText(const char (&field)[kTextBytes]);

// Copies at most 254 characters of value and terminates them; the bytes after the terminator keep
// their content, as they would after a C string copy.
void setConfigurationText(char (&field)[kTextBytes], std::string_view value);

// Gives every text field a terminator: a field without one in its 255 bytes is cut to 254
// characters. Returns the number of fields cut; terminated fields are not touched.
int terminateConfigurationTexts(ConfigurationImage& image);
