#include <fcntl.h>

#include <cstring>

#include "app/controller/configuration_file.h"

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace {

const char kLogName[] = "GuiInterface::writeConf";

bool fileExists(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Opens a file that this call creates. Whatever stands under the name is removed first, and the
// creation fails rather than open an existing file: a link planted there (a hard link or a
// symbolic link to another file) is never written through.
std::FILE* createNewFile(const char* path) {
  std::remove(path);
#ifdef _WIN32
  const int descriptor = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  std::FILE* file = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
  if (descriptor >= 0 && file == nullptr) _close(descriptor);
#else
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  std::FILE* file = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
  if (descriptor >= 0 && file == nullptr) close(descriptor);
#endif
  return file;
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
  std::FILE* file = createNewFile(newPath);
  if (file == nullptr) return false;
  if (!writeRecord(file, image)) {
    configurationLog(logging, LogLevel::Warning, kLogName, "Unable to write configuration\n");
    return false;
  }

  std::remove(oldPath);
  if (std::rename(mainPath, oldPath) != 0 && fileExists(mainPath)) {
    // The old file could not be cleared out of the way: the previous record is not kept, but the
    // new one must still become the main file, which the next start reads first.
    configurationLog(logging, LogLevel::Warning, kLogName,
                     "Unable to keep the previous configuration - replacing it\n");
    std::remove(mainPath);
  }
  if (std::rename(newPath, mainPath) != 0) {
    configurationLog(logging, LogLevel::Warning, kLogName, "Unable to rename the new configuration\n");
    return false;
  }
  return true;
}
