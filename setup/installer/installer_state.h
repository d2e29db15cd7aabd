// The installer's own state beside the shared one: written by one step, read by later steps.
#pragma once

#include <windows.h>

#include <cstdint>

#include "app/controller/configuration_image.h"

inline constexpr int32_t kInstallerVersion = versionNumber(kProgramVersion);
inline constexpr int kTreePayloadFiles = 7;  // the programs and the ding

struct InstallerState {
  int osCode = 0;  // chooses the driver installer variant
  int32_t installedVersion = 0;
  ConfigurationImage installedConfiguration{};
  bool agreementAccepted = false;
  DWORD driverExitCode = 0;  // of the installation's (or upgrade's) driver installer run
  // The directory tree's payload files this run placed, in the tree's order: an undo removes
  // these only, never a ding the administrator chose to keep.
  bool payloadPlaced[kTreePayloadFiles] = {};
};

extern InstallerState installerState;
