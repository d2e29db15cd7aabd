/*
 * Reads one configuration file into the record. It measures the file, picks the current or the old
 * format by length, and reads the bytes from the start. Then it checks both magic numbers and
 * brings the valid record into range.
 */
#include <cstdlib>

#include "app/controller/configuration_clamp.h"
#include "app/controller/configuration_file.h"
#include "app/controller/old_configuration_file.h"

namespace {

const char kLogName[] = "GuiInterface::readConfHelper";
constexpr int64_t kShortestFile = 27;

// The length of the file, counted a byte at a time from where it stands.
int64_t measureLength(std::FILE* file) {
  // Reading to the end leaves the file at EOF. That is why readBlock seeks back to the start
  // before reading.
  int64_t length = 0;
  while (std::fgetc(file) != EOF) ++length;
  return length;
}

bool readBlock(std::FILE* file, void* target, int64_t length) {
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  const size_t size = static_cast<size_t>(length);
  // A short read counts as a failure, so a file that shrank after being measured is refused.
  return std::fread(target, 1, size, file) == size;
}

bool readOldFormat(std::FILE* file, ConfigurationImage& image, ConfigurationLogging logging) {
  // The old format's full length is held on the heap and freed on both paths below.
  auto* old = static_cast<unsigned char*>(std::malloc(kOldConfigurationFileBytes));
  if (old == nullptr) {
    configurationLog(logging, LogLevel::Warning, kLogName, "Unable to allocate for old configuration\n");
    return false;
  }
  const bool read = readBlock(file, old, kOldConfigurationFileBytes);
  if (read) {
    convertOldConfiguration(old, image);
  } else {
    configurationLog(logging, LogLevel::Warning, kLogName, "Unable to read configuration - 3\n");
  }
  std::free(old);
  return read;
}

}  // namespace

bool readConfHelper(std::FILE* file, ConfigurationImage& image, ConfigurationLogging logging) {
  const int64_t length = measureLength(file);
  if (length < kShortestFile) {
    configurationLog(logging, LogLevel::Warning, kLogName, "Unable to read configuration - 0\n");
    return false;
  }
  // A file of 27 to 5,884 bytes only covers the record's first bytes. A file shorter than 5,868
  // bytes does not reach secondMagicNumber, so that check sees the value the record already held.
  if (length <= kConfigurationImageBytes) {
    if (!readBlock(file, imageBytes(image), length)) {
      configurationLog(logging, LogLevel::Warning, kLogName, "Unable to read configuration - 2\n");
      return false;
    }
  } else if (length == kOldConfigurationFileBytes) {
    if (!readOldFormat(file, image, logging)) return false;
  } else {
    configurationLog(logging, LogLevel::Warning, kLogName, "Unable to read configuration - 1 %lld > %d\n",
                     static_cast<long long>(length), kConfigurationImageBytes);
    return false;
  }

  if (image.magicNumber != kConfigurationMagic) {
    configurationLog(logging, LogLevel::Warning, kLogName, "invalid magic number\n");
    return false;
  }
  if (image.secondMagicNumber != kConfigurationMagic) {
    configurationLog(logging, LogLevel::Warning, kLogName, "invalid magic number - 1\n");
    return false;
  }
  // Only a record that passed both checks is clamped. Refused records are returned as read.
  clampConfiguration(image, logging);
  return true;
}
