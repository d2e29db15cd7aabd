// The checks between the agreement and the installation: the Windows version, the driver
// installer variant, and the choice between a fresh installation, an upgrade, a request to end
// the running tray program and a refusal.
#include "setup/installer/installation_checks.h"

#include <windows.h>

#include <cstdio>

#include "app/controller/configuration_file.h"
#include "setup/common/bounded_text.h"
#include "setup/common/driver_variants.h"
#include "setup/common/lock_file.h"
#include "setup/common/setup_resource_ids.h"
#include "setup/common/setup_state.h"
#include "setup/common/shell_files.h"
#include "setup/common/system_folders.h"
#include "setup/installer/held_tree.h"
#include "setup/installer/installer_state.h"
#include "setup/installer/installer_steps.h"
#include "setup/installer/payload_folder.h"

namespace {

const char kNotInstallable[] = "Error: Talvenor can not be installed on this operating system";

// An empty file under the tray program's name is the placeholder a stopped upgrade left: no
// tray program.
bool trayProgramInstalled(const SharedFolder& bin) {
  HANDLE file = bin.openFile(kTrayProgram, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size = {};
  const bool installed = GetFileSizeEx(file, &size) && size.QuadPart != 0;
  CloseHandle(file);
  return installed;
}

// One configuration file of the held bin folder read by the tray program's rules; false when it
// cannot be opened. Read with an administrator's rights, so only a plain file with one name.
bool readConfigurationFile(const char* fileName) {
  const SharedFolder* bin = heldFolder(kBinFolder);
  std::FILE* file = bin == nullptr ? nullptr : bin->openPlainRead(fileName, "rb");
  if (file == nullptr) return false;
  const bool valid = readConfHelper(file, installerState.installedConfiguration, ConfigurationLogging::Silent);
  std::fclose(file);
  return valid;
}

// The backup that was read becomes the main file again, written and rotated in the held bin
// folder as the tray program writes its configuration. The read stands whatever this gives.
void restoreConfiguration() {
  const SharedFolder* bin = heldFolder(kBinFolder);
  std::FILE* file = bin == nullptr ? nullptr : bin->createFreshStream(kNewConfigurationFileName, "wb");
  if (file == nullptr) return;
  ConfigurationImage stored = installerState.installedConfiguration;
  terminateConfigurationTexts(stored);
  const bool written = std::fwrite(imageBytes(stored), 1, sizeof stored, file) == sizeof stored;
  if (std::fclose(file) != 0 || !written) return;
  bin = heldFolder(kBinFolder);
  if (bin == nullptr) return;
  bin->rename(kConfigurationFileName, kOldConfigurationFileName, true);
  bin->rename(kNewConfigurationFileName, kConfigurationFileName, true);
}

void showMessage() {
  showInstallerDialog(IDD_MESSAGE);
}

// The installed road: TALVENOR_BIN names an installation. Shows its dialog.
void checkInstalledRoad(const char* binVariable) {
  if (!programFilesFromBinVariable(binVariable, setupState.programFilesFolder) ||
      !joinText(setupState.installFolder, setupState.programFilesFolder, kInstallFolderName) ||
      !copyText(setupState.binFolder, binVariable)) {
    setMessage("Error: The environment variable TALVENOR_BIN is not valid\n");
    showInstallerDialog(IDD_MESSAGE);
    return;
  }
  if (!readCommonProgramsDir()) {
    setMessage("Error: Could not find the Commmon Programs location");
    showInstallerDialog(IDD_MESSAGE);
    return;
  }
  // Every step below works in the held folders of the tree.
  if (!holdTree()) return showMessage();
  const SharedFolder* bin = heldFolder(kBinFolder);
  if (treeLinkFound()) return showMessage();
  if (bin == nullptr || !trayProgramInstalled(*bin)) {
    // Nothing to upgrade: a fresh installation into the folder the variable names.
    showInstallerDialog(IDD_INSTALL_FOLDER);
    return;
  }
  bin = heldFolder(kBinFolder);
  if (bin == nullptr) return showMessage();
  if (!createLockFile(*bin)) {
    showInstallerDialog(IDD_EXIT_TRAY_PROGRAM);
    return;
  }
  if (!readConfWithUpgrade()) {
    if (!treeLinkFound()) setMessage("Error: Current installation is corrupted - please uninstall it first");
    showInstallerDialog(IDD_MESSAGE);
    return;
  }
  installerState.installedVersion = versionNumber(installerState.installedConfiguration.programVersion);
  if (installerState.installedVersion >= kInstallerVersion) {
    setMessage("The installer does not contain a newer version of Talvenor Oru");
    showInstallerDialog(IDD_MESSAGE);
    return;
  }
  showInstallerDialog(IDD_UPGRADE_OFFER);  // the lock file stays held for the upgrade
}

void checkFreshRoad() {
  if (!readProgramFilesDir()) {
    setMessage("Error: Could not find the ProgramFiles location");
    showInstallerDialog(IDD_MESSAGE);
    return;
  }
  if (!joinText(setupState.installFolder, setupState.programFilesFolder, kInstallFolderName) ||
      !joinText(setupState.binFolder, setupState.installFolder, "\\bin")) {
    setMessage("Error: Could not find the ProgramFiles location");
    showInstallerDialog(IDD_MESSAGE);
    return;
  }
  if (!readCommonProgramsDir()) {
    setMessage("Error: Could not find the Commmon Programs location");
    showInstallerDialog(IDD_MESSAGE);
    return;
  }
  showInstallerDialog(IDD_INSTALL_FOLDER);
}

}  // namespace

bool detectOperatingSystem() {
  char version[256];
  if (!readMachineText("SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION", "CurrentVersion", version,
                       sizeof version)) {
    return false;
  }
  readProgramFilesDir();  // its failure only leaves the 32-bit code
  const int code = osCodeFor(version, setupState.programFilesFolder);
  if (code == kRefusedSystem) return false;
  installerState.osCode = code;
  return true;
}

bool copyDriverInstallerForOs() {
  const char* variant = driverVariantFor(installerState.osCode);
  PayloadPath source;
  PayloadPath target;
  if (variant == nullptr || !payloadFile(source, variant) || !payloadFile(target, kDriverInstaller)) return false;
  // The target is the installer's own working copy, made again by every run of the checks:
  // replacing it needs no confirmation.
  return shellCopy(source, target, false);
}

bool readConfWithUpgrade() {
  const char* const files[] = {kConfigurationFileName, kNewConfigurationFileName, kOldConfigurationFileName};
  for (const char* fileName : files) {
    if (!readConfigurationFile(fileName)) continue;
    if (fileName != kConfigurationFileName) restoreConfiguration();
    return true;
  }
  return false;
}

DWORD WINAPI checkInstallationThread(LPVOID) {
  if (!detectOperatingSystem()) {
    setMessage(kNotInstallable);
    showInstallerDialog(IDD_MESSAGE);
    return 0;
  }
  if (!copyDriverInstallerForOs()) {
    setMessage("Error: Unable to copy the driver install for this OS (%d)", installerState.osCode);
    showInstallerDialog(IDD_MESSAGE);
    return 0;
  }
  char binVariable[kBinVariableBytes];
  if (!readBinVariable(binVariable)) {
    checkFreshRoad();
  } else {
    checkInstalledRoad(binVariable);
  }
  return 0;
}
