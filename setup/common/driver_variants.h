// The machine's Windows version as the installer classifies it (the OS code), and the driver
// installer variant shipped for each code.
#pragma once

inline constexpr int kRefusedSystem = -1;

// The OS code for the registry's "CurrentVersion" text: 0 or 1 for 5.0 and 5.1; 6, 2 and 4 for
// 6.0, 6.1 and 6.2/6.3, plus 1 on a 64-bit system, whose Program Files folder as a 32-bit
// program sees it contains "(x86)". Every other version (5.2 included) is refused.
int osCodeFor(const char* currentVersion, const char* programFilesFolder);

// The payload name of the driver installer for an OS code, or null for a code above 7 or below 0.
const char* driverVariantFor(int osCode);
