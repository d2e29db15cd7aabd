/*
 * Native versions of the shared-file calls map straight onto the C library's fopen, remove and
 * rename, without the folder or link checks of the Windows build.
 */
#include "shared_file.h"

// The native build serves the portable tests only; it keeps the C library's plain calls.
std::FILE* createFreshFile(const char* path, const char* mode) {
  // The result of remove is ignored, since a missing file is the usual case; if the name still
  // cannot be used, fopen returns null.
  std::remove(path);
  return std::fopen(path, mode);
}

std::FILE* openFileForAppend(const char* path, const char* mode) { return std::fopen(path, mode); }

std::FILE* openFileForReading(const char* path, const char* mode) { return std::fopen(path, mode); }

std::FILE* openPlainFileForReading(const char* path, const char* mode) { return std::fopen(path, mode); }

bool removeSharedFile(const char* path) { return std::remove(path) == 0; }

bool renameSharedFile(const char* from, const char* to, bool replace) {
  // Without replace, a target that opens for reading refuses the rename, because the C standard
  // leaves std::rename's handling of an existing target to the implementation.
  if (!replace) {
    if (std::FILE* existing = std::fopen(to, "rb")) {
      std::fclose(existing);
      return false;
    }
  }
  return std::rename(from, to) == 0;
}
