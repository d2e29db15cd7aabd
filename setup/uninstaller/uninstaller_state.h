// The uninstaller's own state beside the shared one.
#pragma once

#include <cstddef>

inline constexpr size_t kCommandLineBytes = 256;
inline constexpr size_t kFolderWordBytes = 255;

struct UninstallerState {
  char commandLine[kCommandLineBytes] = "";
  // The first word of the command line: the second pass's folder. Its driver installer runs only
  // when that is the folder the program runs from and users cannot write to it.
  char driverInstallerFolder[kFolderWordBytes] = "";
  bool firstPass = true;
  bool rebootNeeded = false;  // the driver removal asked for a reboot
};

extern UninstallerState uninstallerState;
