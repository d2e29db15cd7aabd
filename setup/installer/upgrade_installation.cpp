// The upgrade step: the driver reinstalled for installations below 1.7.1, then the programs of
// the bin folder replaced one by one, each by a rename over the installed file. The tray
// program's name is first taken over by an empty placeholder, which it holds until the new tray
// program replaces it last: the name never stands free for a user's file, and an upgrade that
// stops leaves no tray program, so the next run installs afresh. An upgrade has no undo.
#include <windows.h>

#include "setup/common/bounded_text.h"
#include "setup/common/driver_installer.h"
#include "setup/common/lock_file.h"
#include "setup/common/setup_resource_ids.h"
#include "setup/common/setup_state.h"
#include "setup/installer/held_tree.h"
#include "setup/installer/installer_state.h"
#include "setup/installer/installer_steps.h"
#include "setup/installer/payload_folder.h"
#include "setup/installer/program_placement.h"

namespace {

constexpr int32_t kLastVersionWithOldDriver = 1007000;  // 1.7.0

struct ReplacedProgram {
  const char* name;
  const char* failure;
};

// In their order; the tray program, held by the placeholder meanwhile, comes last.
const ReplacedProgram kPrograms[] = {
    {kUninstaller, "Error: Unable to replace uninstall file"},
    {kRecordingConverter, "Error: Unable to replace bwave file"},
    {kDriverInstaller, "Error: Unable to replace instdrv file"},
    {kStartupEntryProgram, "Error: Unable to replace ChangeSURegistry file"},
    {kProfileBuilder, "Error: Unable to replace RegisterFromWAV file"},
};
const ReplacedProgram kTray = {kTrayProgram, "Error: Unable to replace EXE file"};

// Stops with the message; a step that met a link in place of its folder has set its own.
void stopWith(const char* message) {
  if (!treeLinkFound()) setMessage("%s", message);
  showInstallerDialog(IDD_MESSAGE);
}

// Places the new file from the payload folder onto the installed one in the held bin folder in
// a single rename, so that the name never stands free for a user's file.
Placement replaceProgram(const ReplacedProgram& program) {
  PayloadPath source;
  const SharedFolder* bin = heldFolder(kBinFolder);
  if (bin == nullptr || !payloadFile(source, program.name)) return Placement::Failed;
  return placeProgram(source, *bin, program.name);
}

// Reinstalls the driver; false when the upgrade stopped (its dialog then shown).
bool reinstallDriver() {
  if (uninstallPayloadDriver() == kDriverDoneRebootNeeded) {
    showInstallerDialog(IDD_REBOOT_TO_UPGRADE);
    return false;
  }
  installerState.driverExitCode = installPayloadDriver();
  if (installerState.driverExitCode == kDriverFailed) {
    uninstallPayloadDriver();
    stopWith("Error: unable to install driver");
    return false;
  }
  return true;
}

}  // namespace

DWORD WINAPI upgradeThread(LPVOID) {
  // Should the takeover fail, the old tray program stays and its replacement at the end decides.
  if (const SharedFolder* bin = heldFolder(kBinFolder)) placePlaceholder(*bin, kTrayProgram);

  installerState.driverExitCode = kDriverDone;
  if (installerState.installedVersion <= kLastVersionWithOldDriver && !reinstallDriver()) return 0;

  for (const ReplacedProgram& program : kPrograms) {
    const Placement placement = replaceProgram(program);
    // A running recording converter holds its file, which then cannot be replaced.
    if (placement == Placement::TargetInUse && program.name == kRecordingConverter) {
      stopWith("Error: Recorded file is still being processed. Please run the upgrade again in a couple of minutes");
      return 0;
    }
    if (placement != Placement::Placed) {
      stopWith(program.failure);
      return 0;
    }
  }
  if (replaceProgram(kTray) != Placement::Placed) {
    stopWith(kTray.failure);
    return 0;
  }
  if (const SharedFolder* bin = heldFolder(kBinFolder)) removeLockFile(*bin);
  showInstallerDialog(installerState.driverExitCode == kDriverDone ? IDD_UPGRADE_BACKGROUND : IDD_UPGRADED_REBOOT);
  return 0;
}
