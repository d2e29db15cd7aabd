// The installer's skeleton: start-up, the dialog procedure with its button table, and the
// welcome and agreement steps.
#include <windows.h>

#include "app/common/system_library.h"
#include "setup/common/bounded_text.h"
#include "setup/common/setup_resource_ids.h"
#include "setup/common/setup_state.h"
#include "setup/common/setup_window.h"
#include "setup/installer/installer_state.h"
#include "setup/installer/installer_steps.h"
#include "setup/installer/license_agreement.h"
#include "setup/installer/tray_start.h"

// The one definition of the state declared in installer_state.h, shared by every step thread and
// by the dialog procedure.
InstallerState installerState;

namespace {

// Scroll width of the agreement list in average characters: with an average width of 7 pixels the
// list scrolls across 400 × 7 = 2800 pixels.
constexpr int kAgreementExtentCharacters = 400;

// Runs on every dialog's WM_INITDIALOG, so dialogs without the agreement list return at once.
void fillAgreementList(HWND dialog) {
  HWND list = GetDlgItem(dialog, IDC_AGREEMENT_LIST);
  if (list == nullptr) return;
  for (const char* row : kLicenseRows) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row));
  HDC context = GetDC(dialog);
  TEXTMETRICA metrics = {};
  GetTextMetricsA(context, &metrics);
  ReleaseDC(dialog, context);
  SendMessageA(list, LB_SETHORIZONTALEXTENT, kAgreementExtentCharacters * metrics.tmAveCharWidth, 0);
}

// Flips the stored flag on each click rather than reading the box, so Next is enabled and becomes
// the default only while accepted; until then Enter means Cancel.
void toggleAgreement(HWND dialog) {
  installerState.agreementAccepted = !installerState.agreementAccepted;
  const bool accepted = installerState.agreementAccepted;
  EnableWindow(GetDlgItem(dialog, IDC_AGREEMENT_NEXT), accepted);
  SendMessageA(dialog, DM_SETDEFID, accepted ? IDC_AGREEMENT_NEXT : IDC_AGREEMENT_CANCEL, 0);
}

bool desktopIconTicked(HWND dialog) {
  return IsDlgButtonChecked(dialog, IDC_DESKTOP_ICON) == BST_CHECKED;
}

// A button that leads on: the next step starts first, then this dialog ends.
INT_PTR handOver(HWND dialog, StepThread next) {
  startStep(next);
  EndDialog(dialog, 0);
  return TRUE;
}

// Maps each button to the step it starts; Continue after the exit-tray dialog runs the checks
// again, retrying the lock file. Unknown ids return FALSE for default handling.
INT_PTR onButton(HWND dialog, int id) {
  switch (id) {
    case IDC_WELCOME_NEXT:
      return handOver(dialog, showAgreementDialogThread);
    case IDC_AGREEMENT_NEXT:
    case IDC_EXIT_TRAY_CONTINUE:
      return handOver(dialog, checkInstallationThread);
    case IDC_FOLDER_NEXT:
      return handOver(dialog, installThread);
    case IDC_UPGRADE_NEXT:
      return handOver(dialog, upgradeThread);
    case IDC_INSTALLED_OK: {
      // The desktop-icon box is read before the dialog that holds it is ended.
      const bool icon = desktopIconTicked(dialog);
      EndDialog(dialog, 0);
      startTrayProgram();
      if (icon) createDesktopIcon();
      endProgram();
    }
    case IDC_INSTALLED_REBOOT_OK: {
      const bool icon = desktopIconTicked(dialog);
      EndDialog(dialog, 0);
      // Unlike the plain installed path, the reboot path calls rewriteStartUpValue instead of
      // starting the tray program now.
      rewriteStartUpValue();
      if (icon) createDesktopIcon();
      endProgram();
    }
    case IDC_UPGRADE_BACKGROUND_OK:
      EndDialog(dialog, 0);
      startTrayProgram();
      endProgram();
    case IDC_WELCOME_CANCEL:
    case IDC_AGREEMENT_CANCEL:
    case IDC_FOLDER_CANCEL:
    case IDC_UPGRADE_CANCEL:
    case IDC_EXIT_TRAY_ABORT:
    case IDC_MESSAGE_OK:
    case IDC_UPGRADED_REBOOT_OK:
    case IDC_REBOOT_TO_UPGRADE_OK:
      endProgram();
    default:
      return FALSE;
  }
}

}  // namespace

// The one procedure behind every installer dialog; setting texts on controls a dialog lacks simply
// fails, so each dialog shows only what it has.
INT_PTR CALLBACK setupDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      raiseDialog(dialog);
      SetDlgItemTextA(dialog, IDC_MESSAGE_TEXT, setupState.messageText);
      SetDlgItemTextA(dialog, IDC_FOLDER_TEXT, setupState.installFolder);
      fillAgreementList(dialog);
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == IDC_AGREE) {
        // Only BN_CLICKED toggles; other notifications from the box are consumed so the flag
        // changes once per click.
        if (HIWORD(wParam) == BN_CLICKED) toggleAgreement(dialog);
        return TRUE;
      }
      return onButton(dialog, id);
    }
    default:
      return FALSE;
  }
}

void showInstallerDialog(int dialogId) {
  showStepDialog(dialogId, setupDlgProc);
}

DWORD WINAPI showWelcomeDialogThread(LPVOID) {
  showInstallerDialog(IDD_WELCOME);
  return 0;
}

DWORD WINAPI showAgreementDialogThread(LPVOID) {
  showInstallerDialog(IDD_AGREEMENT);
  return 0;
}

void startTrayProgram() {
  // The tray program takes its bin folder with the trailing backslash.
  char binFolder[kBinPathBytes];
  // The parameter buffer leaves 32 bytes beyond the path for the 20-character prefix and its
  // terminator; any failed copy returns without starting anything.
  char program[kBinPathBytes + sizeof kTrayProgram];
  char parameters[kBinPathBytes + 32];
  if (!copyText(binFolder, setupState.binFolder) || !appendSeparator(binFolder) ||
      !joinText(program, binFolder, kTrayProgram) || !joinText(parameters, "hidden TALVENOR_BIN=", binFolder)) {
    return;
  }
  startAsInteractiveUser(program, parameters, binFolder, SW_SHOWMINIMIZED);
}

int setupWinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  // DLL search is restricted first, before any dialog or step thread starts; the welcome step is
  // the first thread.
  restrictDllSearch();
  return runSetupSkeleton(instance, showCommand, showWelcomeDialogThread);
}
