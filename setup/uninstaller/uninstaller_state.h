// The uninstaller's own state beside the shared one.
#pragma once

#include <cstddef>

inline constexpr size_t kCommandLineBytes = 256;
inline constexpr size_t kFolderWordBytes = 255;

struct UninstallerState {
  char commandLine[kCommandLineBytes] = "";
  // The first word of the command line: the folder of the second pass's driver installer.
  char driverInstallerFolder[kFolderWordBytes] = "";
  bool firstPass = true;
  bool rebootNeeded = false;  // the driver removal asked for a reboot
};

extern UninstallerState uninstallerState;
