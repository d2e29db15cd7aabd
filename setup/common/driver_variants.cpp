/*
 * Maps the CurrentVersion text to a base code, adds one on a 64-bit system for the codes that have
 * a 64-bit form, and picks the installer payload by that code.
 */
#include "setup/common/driver_variants.h"

#include <cstring>

namespace {

int baseCode(const char* version) {
  if (std::strcmp(version, "6.2") == 0 || std::strcmp(version, "6.3") == 0) return 4;
  if (std::strcmp(version, "6.1") == 0) return 2;
  if (std::strcmp(version, "6.0") == 0) return 6;
  if (std::strcmp(version, "5.1") == 0) return 1;
  if (std::strcmp(version, "5.0") == 0) return 0;
  return kRefusedSystem;
}

}  // namespace

int osCodeFor(const char* currentVersion, const char* programFilesFolder) {
  const int code = baseCode(currentVersion);
  const bool hasSixtyFourBitForm = code == 2 || code == 4 || code == 6;
  // For example 6.1 with a Program Files path containing (x86) gives 2 + 1 = 3, the Win7 64-bit
  // payload; 5.1 stays 1.
  if (hasSixtyFourBitForm && std::strstr(programFilesFolder, "(x86)") != nullptr) return code + 1;
  return code;
}

const char* driverVariantFor(int osCode) {
  static const char* const kVariants[] = {
      "Talvenor_Oru_XP_Instdrv.exe",        "Talvenor_Oru_XP_Instdrv.exe",
      "Talvenor_Oru_Win7_32_Instdrv.exe",   "Talvenor_Oru_Win7_64_Instdrv.exe",
      "Talvenor_Oru_Win7_32_Instdrv.exe",   "Talvenor_Oru_Win7_64_Instdrv.exe",
      "Talvenor_Oru_Vista_32_Instdrv.exe",  "Talvenor_Oru_Vista_64_Instdrv.exe",
  };
  if (osCode < 0 || osCode > 7) return nullptr;
  return kVariants[osCode];
}
