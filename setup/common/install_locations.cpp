/*
 * Strips the exact ending from TALVENOR_BIN to get the Program Files folder.
 */
#include "setup/common/install_locations.h"

#include <cstring>

bool programFilesFromBinVariable(const char* value, char (&programFiles)[kPathBytes]) {
  const size_t length = std::strlen(value);
  const size_t endingLength = sizeof kBinVariableEnding - 1;
  if (length >= kPathBytes || length < endingLength) return false;
  const size_t cut = length - endingLength;
  if (std::strcmp(value + cut, kBinVariableEnding) != 0) return false;
  std::memcpy(programFiles, value, cut);
  programFiles[cut] = '\0';
  return true;
}
