// The installation step: a fixed sequence of steps; when one fails, the steps done before it
// are undone in reverse order and the step's message is shown.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "setup/common/bounded_text.h"
#include "setup/common/driver_installer.h"
#include "setup/common/installation_removal.h"
#include "setup/common/setup_resource_ids.h"
#include "setup/common/setup_state.h"
#include "setup/common/shell_files.h"
#include "setup/common/system_folders.h"
#include "setup/installer/directory_tree.h"
#include "setup/installer/installer_state.h"
#include "setup/installer/installer_steps.h"
#include "setup/installer/payload_folder.h"

namespace {

// Room for a path below the bin folder plus the quotes and the " hidden" argument.
constexpr size_t kValueBytes = kBinPathBytes + 64;

// Steps in their order; a failed step undoes every step before it.
enum InstallStep {
  // Values start at 1, and the enumerators stand in the order installThread runs the steps.
  kSetBinVariable = 1,
  kBuildTree,
  kInsertStartUpValue,
  kCreateProgramGroup,
  kInstallDriver,
  kAddUninstallInformation,
};

// Opens an existing key only, so a missing key fails the write. The size counts the terminating
// null: "abc" is written as 4 bytes.
bool setMachineText(const char* keyName, const char* valueName, const char* text) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  const LONG set = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                  static_cast<DWORD>(std::strlen(text) + 1));
  RegCloseKey(key);
  return set == ERROR_SUCCESS;
}

// Uses the caller's open key and leaves it open.
bool setText(HKEY key, const char* valueName, const char* text) {
  return RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS;
}

// Program Files folder + "\Talvenor\bin\" + name.
bool installedProgram(char (&path)[kValueBytes], const char* name) {
  return joinText(path, setupState.programFilesFolder, "\\Talvenor\\bin\\") && appendText(path, name);
}

void deleteUninstallKey() {
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
}

// The undo list of a failed step: the steps before it, the latest first. This run never made
// the configuration files, so they stay.
void undoBefore(InstallStep failed) {
  // Each case falls through to those below it, so the later the failure, the more undo calls run,
  // always ending at deleteBinEnvironmentVariable; a failure of the first step undoes nothing.
  switch (failed) {
    case kAddUninstallInformation:
      deleteUninstallKey();
      [[fallthrough]];
    case kInstallDriver:
      uninstallPayloadDriver();
      [[fallthrough]];
    case kCreateProgramGroup:
      deleteProgramGroup();
      [[fallthrough]];
    case kInsertStartUpValue:
      deleteStartUpValue();
      removeDirectoryTree();
      [[fallthrough]];
    case kBuildTree:
      deleteBinEnvironmentVariable();
      break;
    case kSetBinVariable:
      break;
  }
}

// The message the caller set is shown in IDD_MESSAGE once the undo has run.
void failStep(InstallStep failed) {
  undoBefore(failed);
  showInstallerDialog(IDD_MESSAGE);
}

}  // namespace

bool setBinEnvironmentVariable() {
  char value[kValueBytes];
  // Fails without writing anything when the joined path does not fit.
  if (!joinText(value, setupState.programFilesFolder, "\\Talvenor\\bin\\")) return false;
  if (!setMachineText(kEnvironmentKey, kBinVariable, value)) return false;
  broadcastEnvironmentChange();
  // The tray program started at the end inherits it.
  SetEnvironmentVariableA(kBinVariable, value);
  return true;
}

bool insertStartUpValue() {
  char value[kValueBytes];
  char program[kValueBytes];
  // The quotes keep a path with spaces one argument: the value reads as the quoted Program Files
  // path ending in bin and the tray program, then " hidden".
  if (!installedProgram(program, kTrayProgram) || !joinText(value, "\"", program) ||
      !appendText(value, "\" hidden")) {
    return false;
  }
  return setMachineText(kRunKey, kStartUpValue, value);
}

bool createProgramGroup() {
  char folder[kValueBytes];
  char shortcut[kValueBytes];
  char target[kValueBytes];
  if (!joinText(folder, setupState.commonProgramsFolder, "\\Talvenor") || !joinText(shortcut, folder, "\\") ||
      !appendText(shortcut, kShortcutName) || !installedProgram(target, kTrayProgram)) {
    return false;
  }
  // An existing folder is reused; it is removed again only when the shortcut cannot be made, and
  // RemoveDirectoryA leaves it in place when it is not empty.
  if (!CreateDirectoryA(folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  if (createShortcut(shortcut, target)) return true;
  RemoveDirectoryA(folder);
  return false;
}

bool addUninstallInformation() {
  char uninstaller[kValueBytes];
  char command[kValueBytes];
  if (!installedProgram(uninstaller, kUninstaller) || !joinText(command, "\"", uninstaller) ||
      !appendText(command, "\"")) {
    return false;
  }
  HKEY key;
  // RegCreateKeyExA also opens the key when it exists already, so a rerun overwrites its values.
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // Only the UninstallString write decides the result; the two display values are written without
  // checking.
  const bool written = setText(key, "UninstallString", command);
  setText(key, "DisplayName", "Talvenor Oru");
  setText(key, "Publisher", "Talvenor");
  RegCloseKey(key);
  return written;
}

// The thread always exits with 0; its outcome reaches the user only through the dialog each path
// shows.
DWORD WINAPI installThread(LPVOID) {
  if (!setBinEnvironmentVariable()) {
    setMessage("Error: Unable to set talvenor bin");
    failStep(kSetBinVariable);
    return 0;
  }
  if (!buildDirectoryTree()) {
    setMessage("Error: Unable to build your directory tree");
    failStep(kBuildTree);
    return 0;
  }
  if (!insertStartUpValue()) {
    setMessage("Error: Unable to insert into start-up registry");
    failStep(kInsertStartUpValue);
    return 0;
  }
  if (!createProgramGroup()) {
    setMessage("Error: Unable to create program group");
    failStep(kCreateProgramGroup);
    return 0;
  }
  // Only kDriverFailed stops the installation; any other code is kept in installerState for the
  // final dialog.
  installerState.driverExitCode = installPayloadDriver();
  if (installerState.driverExitCode == kDriverFailed) {
    setMessage("Error: installing driver return code is %d", static_cast<int>(installerState.driverExitCode));
    failStep(kInstallDriver);
    return 0;
  }
  if (!addUninstallInformation()) {
    setMessage("Error: Unable to add uninstall information");
    failStep(kAddUninstallInformation);
    return 0;
  }
  // Any code but 0 (1, or a run that did not start) means a reboot comes first.
  showInstallerDialog(installerState.driverExitCode == kDriverDone ? IDD_INSTALLED : IDD_INSTALLED_REBOOT);
  return 0;
}

void createDesktopIcon() {
  // Each failure here ends quietly, with no message and nothing undone.
  if (!readCommonDesktopDir()) return;
  char shortcut[kValueBytes];
  char target[kValueBytes];
  if (joinText(shortcut, setupState.commonDesktopFolder, "\\") && appendText(shortcut, kShortcutName) &&
      installedProgram(target, kTrayProgram)) {
    createShortcut(shortcut, target);
  }
}

void rewriteStartUpValue() {
  char program[kValueBytes];
  char value[kValueBytes];
  // Built from setupState.binFolder and a separator, not from the Program Files path that
  // installedProgram uses.
  if (!copyText(program, setupState.binFolder) || !appendSeparator(program) || !appendText(program, kTrayProgram) ||
      !joinText(value, "\"", program) || !appendText(value, "\" hidden")) {
    return;
  }
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  // The old value is deleted before the new one is written, so when the write fails no start-up
  // value remains.
  RegDeleteValueA(key, kStartUpValue);
  setText(key, kStartUpValue, value);
  RegCloseKey(key);
}
