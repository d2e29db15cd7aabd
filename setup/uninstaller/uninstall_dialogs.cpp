// The uninstaller's skeleton: start-up with the choice of the pass, and the dialog procedure
// with its button table.
#include <windows.h>

#include <cstring>

#include "app/common/system_library.h"
#include "setup/common/bounded_text.h"
#include "setup/common/setup_resource_ids.h"
#include "setup/common/setup_state.h"
#include "setup/common/setup_window.h"
#include "setup/uninstaller/uninstaller_state.h"
#include "setup/uninstaller/uninstaller_steps.h"

// The one instance readCommandLine fills at start-up; its firstPass decides which step runs first,
// and the steps read it later.
UninstallerState uninstallerState;

namespace {

constexpr int kTypedTextBytes = 255;  // at most 254 characters

// Sent as the reason, with an empty address, whenever the user declines or cancels the reason
// dialog.
const char kNoReason[] = "NRG";

std::string typedText(HWND dialog, int controlId) {
  char text[kTypedTextBytes] = "";
  // Text longer than the buffer is cut off, so the result never exceeds what the buffer holds.
  GetDlgItemTextA(dialog, controlId, text, sizeof text);
  return text;
}

// The next step starts before this dialog ends; returning TRUE marks the button message as
// handled.
INT_PTR handOver(HWND dialog, StepThread next) {
  startStep(next);
  EndDialog(dialog, 0);
  return TRUE;
}

// The buttons lead from confirm to the reason question, then to the reason dialog or straight to
// removal; ids not listed return FALSE for the dialog manager.
INT_PTR onButton(HWND dialog, int id) {
  switch (id) {
    case IDC_CONFIRM_CONTINUE:
      return handOver(dialog, showReasonQuestionThread);
    case IDC_QUESTION_YES:
      return handOver(dialog, showReasonDialogThread);
    case IDC_QUESTION_NO:
    case IDC_REASON_CANCEL:
      sendUninstallReason(kNoReason, "");
      return handOver(dialog, uninstallThread);
    case IDC_REASON_NEXT:
      // Both fields are read while this dialog is still open, before handOver ends it.
      sendUninstallReason(typedText(dialog, IDC_FOLDER_TEXT), typedText(dialog, IDC_REASON_EMAIL));
      return handOver(dialog, uninstallThread);
    case IDC_EXIT_TRAY_CONTINUE:
      return handOver(dialog, uninstallThread);
    case IDC_CONFIRM_CANCEL:
    case IDC_EXIT_TRAY_ABORT:
    case IDC_MESSAGE_OK:
    case IDC_UNINSTALLED_OK:
    case IDC_UNINSTALLED_REBOOT_OK:
      endProgram();
    default:
      return FALSE;
  }
}

// The first blank-delimited word of the command line into the driver installer folder; false
// when the command line or the word does not fit its buffer.
bool readCommandLine(const char* commandLine) {
  // Example: "  C:\dir next" yields "C:\dir" with firstPass false, while "" or only blanks gives
  // an empty word and firstPass true.
  if (!copyText(uninstallerState.commandLine, commandLine)) return false;
  const char* word = uninstallerState.commandLine;
  while (*word == ' ' || *word == '\t') ++word;
  const size_t length = std::strcspn(word, " \t");
  // A word needing the whole buffer or more fails, leaving room for the terminator written below.
  if (length >= sizeof uninstallerState.driverInstallerFolder) return false;
  std::memcpy(uninstallerState.driverInstallerFolder, word, length);
  uninstallerState.driverInstallerFolder[length] = '\0';
  uninstallerState.firstPass = length == 0;
  return true;
}

}  // namespace

INT_PTR CALLBACK uninstallDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      raiseDialog(dialog);
      // The shared message text is written into every dialog, but it only shows in one that has
      // IDC_MESSAGE_TEXT.
      SetDlgItemTextA(dialog, IDC_MESSAGE_TEXT, setupState.messageText);
      return TRUE;
    case WM_COMMAND:
      return onButton(dialog, LOWORD(wParam));
    default:
      return FALSE;
  }
}

void showUninstallerDialog(int dialogId) {
  showStepDialog(dialogId, uninstallDlgProc);
}

DWORD WINAPI showUninstallConfirmThread(LPVOID) {
  showUninstallerDialog(IDD_UNINSTALL_CONFIRM);
  return 0;
}

DWORD WINAPI showReasonQuestionThread(LPVOID) {
  showUninstallerDialog(IDD_REASON_QUESTION);
  return 0;
}

DWORD WINAPI showReasonDialogThread(LPVOID) {
  showUninstallerDialog(IDD_REASON);
  return 0;
}

DWORD WINAPI showMessageThread(LPVOID) {
  showUninstallerDialog(IDD_MESSAGE);
  return 0;
}

int uninstallWinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand) {
  restrictDllSearch();
  // A null command line counts as empty, which starts the first pass.
  if (!readCommandLine(commandLine != nullptr ? commandLine : "")) {
    setMessage("Error: The command line is too long");
    // On failure only the message dialog is shown.
    return runSetupSkeleton(instance, showCommand, showMessageThread);
  }
  return runSetupSkeleton(instance, showCommand,
                          uninstallerState.firstPass ? showUninstallConfirmThread : uninstallThread);
}
