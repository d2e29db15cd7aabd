// Both passes of the uninstaller. The first copies the bin folder's uninstaller and driver
// installer into a private folder and starts that copy; the second, running from there, removes
// the system.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "setup/common/bounded_text.h"
#include "setup/common/driver_installer.h"
#include "setup/common/held_program.h"
#include "setup/common/installation_removal.h"
#include "setup/common/lock_file.h"
#include "setup/common/private_folder.h"
#include "setup/common/setup_resource_ids.h"
#include "setup/common/setup_state.h"
#include "setup/common/setup_window.h"
#include "setup/common/system_folders.h"
#include "setup/common/trusted_folder.h"
#include "setup/common/win32_tree_file_system.h"
#include "setup/uninstaller/second_pass_folder.h"
#include "setup/uninstaller/uninstaller_state.h"
#include "setup/uninstaller/uninstaller_steps.h"

namespace {

constexpr DWORD kFirstPassEndMs = 2000;
constexpr size_t kCopyPathBytes = 2 * kPathBytes;
const char kMusicEncoder[] = "lame.exe";

void stopWith(const char* message) {
  setMessage("%s", message);
  showUninstallerDialog(IDD_MESSAGE);
}

// Copies one program of bin into the private folder under its name, and only a program that
// users could not have put in place: opened by its name in the checked bin folder (which users
// could turn into a link), checked and read through one handle, so that what is copied is what
// passed. An empty source (a path that did not fit), a bin folder that is not a real folder or no
// security for the copy fails like a failed copy.
bool copyOut(const SharedFolder& bin, const char* source, const char* folder, const char* name,
             SECURITY_ATTRIBUTES* security) {
  char target[kCopyPathBytes];
  const bool named = source[0] != '\0' && joinText(target, folder, "\\") && appendText(target, name);
  if (named && security != nullptr) {
    const HeldProgram program(bin, name);
    if (program.isTrusted() && program.copyTo(target, security)) return true;
  }
  setMessage("Error: Could not copy %s to %s", named ? source : name, named ? target : folder);
  showUninstallerDialog(IDD_MESSAGE);
  return false;
}

void firstPass(const char* binVariable) {
  char temp[kTempBytes];
  if (const char* message = readMachineTempFolder(temp)) {
    stopWith(message);
    return;
  }
  // The second pass runs elevated from what is copied here: a folder of its own that users
  // cannot write to, not TEMP itself.
  char folder[kFolderWordBytes];
  if (!createAdministratorsOnlyFolder(temp, "TalvenorOruUninstall-", folder, sizeof folder)) {
    setMessage("Error: Could not create a folder in %s", temp);
    showUninstallerDialog(IDD_MESSAGE);
    return;
  }
  // Both come from the bin folder that the machine's TALVENOR_BIN names: not from the file this
  // program was started from, which a user who started a copy of it may have put another program
  // in place of meanwhile. Users may create files in bin, so each copy is taken only from a file
  // that they could not have made or changed. The copies are the administrators' as the folder is.
  AdministratorsOnlySecurity security;
  char uninstaller[kCopyPathBytes] = "";
  joinText(uninstaller, binVariable, kUninstaller);
  char driverInstaller[kCopyPathBytes] = "";
  joinText(driverInstaller, binVariable, kDriverInstaller);
  SECURITY_ATTRIBUTES* copySecurity = security.build() ? &security.attributes : nullptr;
  const SharedFolder bin = SharedFolder::open(binVariable);
  if (!copyOut(bin, uninstaller, folder, kUninstaller, copySecurity) ||
      !copyOut(bin, driverInstaller, folder, kDriverInstaller, copySecurity)) {
    return;
  }
  char program[kCopyPathBytes];
  if (joinText(program, folder, "\\") && appendText(program, kUninstaller)) {
    ShellExecuteA(nullptr, "open", program, folder, folder, SW_SHOWNORMAL);
  }
  endProgram();
}

bool isProgramName(const std::string& name) {
  return name.size() >= 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0;
}

// Only programs named exactly "lame.exe" (an encoder the user put there), or none at all; a bin
// folder that is not a real folder holds none of them.
bool binHoldsOnlyTheEncoder() {
  const SharedFolder bin = openInstalledFolder("bin");
  if (!bin.isOpen()) return true;
  for (const SharedFolder::Entry& entry : bin.list()) {
    if (isProgramName(entry.name) && entry.name != kMusicEncoder) return false;
  }
  return true;
}

// A running recording converter holds its file: its removal is refused.
bool converterIsBusy() {
  const SharedFolder bin = openInstalledFolder("bin");
  if (!bin.isOpen() || bin.remove(kRecordingConverter)) return false;
  const DWORD reason = GetLastError();
  return reason == ERROR_SHARING_VIOLATION || reason == ERROR_ACCESS_DENIED;
}

void deleteDesktopIcon() {
  char shortcut[kCopyPathBytes];
  if (readCommonDesktopDir() && joinText(shortcut, setupState.commonDesktopFolder, "\\") &&
      appendText(shortcut, kShortcutName)) {
    DeleteFileA(shortcut);
  }
}

void removeInstallFolder() {
  Win32TreeFileSystem fileSystem;
  removeTree(fileSystem, setupState.installFolder);
}

void secondPass(const char* binVariable) {
  Sleep(kFirstPassEndMs);
  // The driver installer runs elevated, so only from the folder the first pass made and this
  // program runs from, and only a file that users could not have made or changed. Both stay held
  // until it has ended, so neither can be renamed or replaced after the check.
  const HeldFolder driverFolder(uninstallerState.driverInstallerFolder);
  char driverFolderPath[kPathBytes];
  char driverPath[kCopyPathBytes];
  const bool inSecondPassFolder = isSecondPassFolder(driverFolder, driverFolderPath) &&
                                  joinText(driverPath, driverFolderPath, "\\") &&
                                  appendText(driverPath, kDriverInstaller);
  const HeldProgram driverInstaller(inSecondPassFolder ? driverPath : "");
  if (!inSecondPassFolder || !driverInstaller.isTrusted()) {
    stopWith("Error: The driver installer folder is not valid");
    return;
  }
  if (!programFilesFromBinVariable(binVariable, setupState.programFilesFolder) ||
      !joinText(setupState.installFolder, setupState.programFilesFolder, kInstallFolderName) ||
      !copyText(setupState.binFolder, binVariable)) {
    stopWith("Error: The environment variable is not valid");
    return;
  }
  if (!readCommonProgramsDir()) {
    stopWith("Error: Could not find the CommmonPrograms location");
    return;
  }
  if (!createLockFile()) {
    showUninstallerDialog(IDD_EXIT_TRAY_PROGRAM);
    return;
  }
  removeLockFile();  // only a probe

  if (converterIsBusy()) {
    stopWith("Error: Recorded file is still being processed. Please run the uninstall again in a couple of minutes");
    return;
  }
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
  uninstallerState.rebootNeeded = uninstallDriver(driverFolderPath, driverFolderPath) == kDriverDoneRebootNeeded;
  deleteProgramGroup();
  deleteStartUpValue();
  deleteDesktopIcon();
  removeInstalledFiles();
  if (binHoldsOnlyTheEncoder()) {
    removeInstallFolder();
    deleteBinEnvironmentVariable();
  }
  showUninstallerDialog(uninstallerState.rebootNeeded ? IDD_UNINSTALLED_REBOOT : IDD_UNINSTALLED);
}

}  // namespace

DWORD WINAPI uninstallThread(LPVOID) {
  char binVariable[kBinVariableBytes];
  if (!readBinVariable(binVariable)) {
    stopWith("Error: Could not find previos installation");
    return 0;
  }
  if (uninstallerState.firstPass) {
    firstPass(binVariable);
  } else {
    secondPass(binVariable);
  }
  return 0;
}
