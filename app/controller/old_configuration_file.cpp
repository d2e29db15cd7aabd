/*
 * Fills a current record from a whole old-format file by copying byte ranges at fixed old offsets
 * to the record's field offsets, then resets the speaker list to the built-in entry alone.
 */
#include "app/controller/old_configuration_file.h"

#include <cstddef>
#include <cstring>

namespace {

// One raw copy from the old file into the record at a field's offset.
void take(ConfigurationImage& image, size_t recordOffset, const unsigned char* old, size_t oldOffset,
          size_t size) {
  // No byte-order or layout conversion: the old bytes land as stored, and size bytes are written
  // from recordOffset, so a size larger than the field would run into the fields after it.
  std::memcpy(imageBytes(image) + recordOffset, old + oldOffset, size);
}

}  // namespace

void convertOldConfiguration(const unsigned char* old, ConfigurationImage& image) {
  // Both versions and the first magic number: seven little-endian integers, as stored.
  take(image, offsetof(ConfigurationImage, formatVersion), old, 0, 28);
  take(image, offsetof(ConfigurationImage, legacyFlag), old, 28, 1);
  // Only the first speaker entry of the old file's list at offset 32 is kept.
  take(image, offsetof(ConfigurationImage, speakerNames), old, 32, kTextBytes);
  take(image, offsetof(ConfigurationImage, startWithWindows), old, 57860, 1);
  take(image, offsetof(ConfigurationImage, audioInDevice), old, 57868, kTextBytes);
  take(image, offsetof(ConfigurationImage, audioOutDevice), old, 58123, kTextBytes);
  take(image, offsetof(ConfigurationImage, recordingsFolder), old, 58378, kTextBytes);
  // integrationDialogAtStart to wavMono.
  take(image, offsetof(ConfigurationImage, integrationDialogAtStart), old, 58633, 9);
  take(image, offsetof(ConfigurationImage, mp3EncoderAvailable), old, 3118684, 1);
  take(image, offsetof(ConfigurationImage, mp3EncoderPath), old, 3118685, kTextBytes);
  take(image, offsetof(ConfigurationImage, mp3StereoArguments), old, 3118940, kTextBytes);
  take(image, offsetof(ConfigurationImage, mp3MonoArguments), old, 3119195, kTextBytes);
  // The language index is copied raw, so a value outside the language list is not caught here.
  take(image, offsetof(ConfigurationImage, currentLanguage), old, 3119452, 4);
  take(image, offsetof(ConfigurationImage, reserved), old, 3119456, sizeof image.reserved);
  take(image, offsetof(ConfigurationImage, secondMagicNumber), old, 3122456, 4);
  // echoCancellation to legacyAggressiveEchoCancellation.
  take(image, offsetof(ConfigurationImage, echoCancellation), old, 3122460, 6);

  // Whatever the old file held, the list now has one entry, no start-up speaker (-1) and entry 0
  // as the last one used.
  image.speakerCount = 1;
  image.startupSpeaker = -1;
  image.lastSpeaker = 0;
}
