/*
 * Fills and runs the About dialog and the three one-question dialogs that share TrivialDialogProc.
 * The one-question dialogs take their texts from a single table keyed by control id, so each
 * dialog picks up only the entries whose controls it has. Each is shown modally, owned by
 * mainWindow, and the thread procedures let a caller show one on a thread of its own. A button
 * ends its dialog, opening a web page first for either Yes, and the integration buttons also store
 * the "do not show again" choice.
 */
#include "app/ui/message_dialogs.h"

#include <cstdio>

#include "app/common/guard.h"
#include "app/controller/configuration_image.h"
#include "app/controller/gui_interface.h"
#include "app/texts/my_strings.h"
#include "app/ui/main_window.h"
#include "app/ui/message_dialog_ids.h"
#include "app/ui/ui_text.h"

namespace {

// The failure handler handed to runGuarded, passing 1 to handleFatalError.
void fatal() { handleFatalError(1); }

// Texts 30 to 39 and the controls they go to; each dialog has only some of these controls.
struct ControlText {
  int control;
  int textId;
};
constexpr ControlText kTrivialTexts[] = {
    {IDC_NEW_VERSION_TEXT, 30},      {IDC_NEW_VERSION_QUESTION, 31}, {IDC_NEW_VERSION_NO, 32},
    {IDC_NEW_VERSION_YES, 33},       {IDC_INTEGRATION_QUESTION, 34}, {IDC_INTEGRATION_NOT_AGAIN, 35},
    {IDC_INTEGRATION_NO, 36},        {IDC_INTEGRATION_YES, 37},      {IDC_LIBRARY_PATH_TEXT, 38},
    {IDC_LIBRARY_PATH_OK, 39},
};

// No (or Yes, after its page) of the VoIP-program help: with "do not show again" checked, the
// flag is cleared and, unless the program is exiting, the configuration written.
void endIntegrationDialog(HWND dialog, int command) {
  if (IsDlgButtonChecked(dialog, IDC_INTEGRATION_NOT_AGAIN) == BST_CHECKED) {
    guiInterface.configuration.integrationDialogAtStart = 0;
    // If the lock cannot be taken, the flag is still cleared in memory but the file is not
    // written.
    if (lockGui()) {
      guiInterface.writeConf();
      unlockGui();
    }
  }
  // The button id becomes the dialog's result, which DialogBoxParamA returns to
  // showOwnedByMainWindow, where it is ignored.
  EndDialog(dialog, command);
}

void showOwnedByMainWindow(int dialogId) {
  // Blocks until EndDialog; the init parameter is 0 because TrivialDialogProc reads none.
  DialogBoxParamA(appInstance, MAKEINTRESOURCEA(dialogId), mainWindow, TrivialDialogProc, 0);
}

}  // namespace

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowTextA(dialog, text(23));
      SetDlgItemTextA(dialog, IDC_ABOUT_OK, text(25));
      // Forty bytes hold three ints and two dots, and snprintf truncates rather than overflows.
      char version[40];
      std::snprintf(version, sizeof version, "%d.%d.%d", static_cast<int>(kProgramVersion.a),
                    static_cast<int>(kProgramVersion.b), static_cast<int>(kProgramVersion.c));
      SetDlgItemTextA(dialog, IDC_ABOUT_VERSION, version);
      return TRUE;
    }
    case WM_COMMAND:
      // IDCANCEL also arrives from Escape and the close box, so About can be dismissed without its
      // button.
      if (LOWORD(wParam) == IDC_ABOUT_OK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK TrivialDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  INT_PTR handled = FALSE;
  // Any failure in the body goes to fatal; handled stays FALSE unless set, leaving the message to
  // default processing.
  runGuarded("TrivialDialogProc", fatal, [&] {
    if (message == WM_INITDIALOG) {
      for (const ControlText& entry : kTrivialTexts) {
        SetDlgItemTextA(dialog, entry.control, text(entry.textId));  // missing controls: no effect
      }
      // Topmost, so the question stays above other programs' windows.
      SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      handled = TRUE;
      return;
    }
    if (message != WM_COMMAND) return;
    // The Escape key (IDCANCEL) is not among these: the dialogs end only through their buttons.
    const int command = LOWORD(wParam);
    switch (command) {
      case IDC_NEW_VERSION_YES:
        // The page opens before the dialog ends, and the browser is owned by the main window.
        openWebPage("vellumix-mydownload.html");
        EndDialog(dialog, command);
        break;
      case IDC_NEW_VERSION_NO:
      case IDC_LIBRARY_PATH_OK:
        EndDialog(dialog, command);
        break;
      case IDC_INTEGRATION_YES:
        openWebPage("vellumix-integration.html");
        endIntegrationDialog(dialog, command);
        break;
      case IDC_INTEGRATION_NO:
        endIntegrationDialog(dialog, command);
        break;
      default:
        // Other commands leave handled FALSE.
        return;
    }
    handled = TRUE;
  });
  return handled;
}

void showNewVersionDialog() { showOwnedByMainWindow(IDD_NEW_VERSION); }
void showIntegrationDialog() { showOwnedByMainWindow(IDD_INTEGRATION); }
void showLibraryPathErrorDialog() { showOwnedByMainWindow(IDD_LIBRARY_PATH_ERROR); }

// Thread procedure: the thread lasts exactly as long as the dialog stays open.
DWORD WINAPI newVersionDialogThread(void*) {
  showNewVersionDialog();
  return 1;
}

DWORD WINAPI integrationDialogThread(void*) {
  showIntegrationDialog();
  return 1;
}

DWORD WINAPI libraryPathErrorThread(void*) {
  showLibraryPathErrorDialog();
  return 1;
}
