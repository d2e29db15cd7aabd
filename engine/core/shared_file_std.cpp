#include "shared_file.h"

// The native build serves the portable tests only; it keeps the C library's plain opens.
std::FILE* createFreshFile(const char* path, const char* mode) {
  std::remove(path);
  return std::fopen(path, mode);
}

std::FILE* openFileForAppend(const char* path, const char* mode) { return std::fopen(path, mode); }
