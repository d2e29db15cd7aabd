/*
 * Reads and writes the fixed 255-byte text fields so that no read ever runs past a field. This
 * holds even when a file left a field without a terminator.
 */
#include "app/controller/configuration_image.h"

#include <cstring>

std::string_view configurationText(const char (&field)[kTextBytes]) {
  // The search covers only 254 bytes, so a field with no NUL among them reads as exactly 254
  // characters.
  const void* end = std::memchr(field, '\0', kTextMaxLength);
  const size_t length = end != nullptr ? static_cast<const char*>(end) - field : kTextMaxLength;
  return std::string_view(field, length);
}

void setConfigurationText(char (&field)[kTextBytes], std::string_view value) {
  const size_t length = value.size() < kTextMaxLength ? value.size() : kTextMaxLength;
  std::memmove(field, value.data(), length);
  field[length] = '\0';
}

int terminateConfigurationTexts(ConfigurationImage& image) {
  char* const fields[] = {
      image.speakerNames[0], image.speakerNames[1], image.speakerNames[2],
      image.speakerNames[3], image.speakerNames[4], image.audioInDevice,
      image.audioOutDevice,  image.recordingsFolder, image.mp3EncoderPath,
      image.mp3StereoArguments, image.mp3MonoArguments,
  };
  int cut = 0;
  for (char* field : fields) {
    // The whole 255 bytes are searched. Only a field with no NUL anywhere gets one at byte 254.
    if (std::memchr(field, '\0', kTextBytes) == nullptr) {
      field[kTextMaxLength] = '\0';
      ++cut;
    }
  }
  return cut;
}
