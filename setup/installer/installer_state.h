// The installer's own state beside the shared one: written by one step, read by later steps.
#pragma once

#include <windows.h>

#include <cstdint>

#include "app/controller/configuration_image.h"

inline constexpr int32_t kInstallerVersion = versionNumber(kProgramVersion);

struct InstallerState {
  int osCode = 0;  // chooses the driver installer variant
  int32_t installedVersion = 0;
  ConfigurationImage installedConfiguration{};
  bool agreementAccepted = false;
  DWORD driverExitCode = 0;  // of the installation's (or upgrade's) driver installer run
};

extern InstallerState installerState;
