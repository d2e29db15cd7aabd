#include <cstring>

#include "app/controller/configuration_file.h"
#include "engine/core/shared_file.h"

namespace {

const char kLogName[] = "GuiInterface::writeConf";

// The bin folder is open to every user: each step below is made inside the checked folder
// (shared_file.h), never through a link under a file's name or in place of the folder.
bool fileExists(const char* path) {
  std::FILE* file = openFileForReading(path, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Writes the whole record in one block and closes the file; false when the record did not reach
// the file completely.
bool writeRecord(std::FILE* file, const ConfigurationImage& image) {
  ConfigurationImage stored = image;
  terminateConfigurationTexts(stored);
  const bool written = std::fwrite(imageBytes(stored), 1, sizeof stored, file) == sizeof stored;
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

}  // namespace

bool configurationFilePath(char (&path)[kConfigurationPathBytes], const char* binFolder,
                           const char* fileName) {
  const size_t folderLength = std::strlen(binFolder);
  const size_t nameLength = std::strlen(fileName);
  if (folderLength + nameLength >= sizeof path) return false;
  std::memcpy(path, binFolder, folderLength);
  std::memcpy(path + folderLength, fileName, nameLength + 1);
  return true;
}

bool writeConf(const ConfigurationImage& image, const char* binFolder, ConfigurationLogging logging) {
  char mainPath[kConfigurationPathBytes];
  char newPath[kConfigurationPathBytes];
  char oldPath[kConfigurationPathBytes];
  if (!configurationFilePath(mainPath, binFolder, kConfigurationFileName) ||
      !configurationFilePath(newPath, binFolder, kNewConfigurationFileName) ||
      !configurationFilePath(oldPath, binFolder, kOldConfigurationFileName)) {
    configurationLog(logging, LogLevel::Warning, kLogName,
                     "Bin folder too long for the configuration files\n");
    return false;
  }

  // A new file that cannot be created is not logged; the other files stay as they are.
  std::FILE* file = createFreshFile(newPath, "wb");
  if (file == nullptr) return false;
  if (!writeRecord(file, image)) {
    configurationLog(logging, LogLevel::Warning, kLogName, "Unable to write configuration\n");
    return false;
  }

  removeSharedFile(oldPath);
  if (!renameSharedFile(mainPath, oldPath, false) && fileExists(mainPath)) {
    // The old file could not be cleared out of the way: the previous record is not kept, but the
    // new one must still become the main file, which the next start reads first.
    configurationLog(logging, LogLevel::Warning, kLogName,
                     "Unable to keep the previous configuration - replacing it\n");
    removeSharedFile(mainPath);
  }
  if (!renameSharedFile(newPath, mainPath, false)) {
    configurationLog(logging, LogLevel::Warning, kLogName, "Unable to rename the new configuration\n");
    return false;
  }
  return true;
}
