// The confirmation of a speaker's deletion. It runs while the Delete Speaker command holds the
// interface lock, which is re-entrant, so OK's own lock is granted at once.
#include <windows.h>

#include <string>

#include "app/controller/gui_interface.h"
#include "app/texts/my_strings.h"
#include "app/ui/main_window.h"
#include "app/ui/speaker_dialog_ids.h"
#include "app/ui/speaker_dialogs.h"
#include "app/ui/ui_text.h"

// The speaker index the open confirmation is for: set before the dialog opens, and reset to -1
// when either button closes it.
int32_t pendingDeleteSpeaker = -1;

namespace {

void fillDialog(HWND dialog) {
  SetWindowTextA(dialog, text(26));
  SetDlgItemTextA(dialog, IDC_DELETE_LABEL, text(27));
  SetDlgItemTextA(dialog, IDC_DELETE_CANCEL, text(28));
  SetDlgItemTextA(dialog, IDC_DELETE_OK, text(29));
  // An index outside 0 to kSpeakerSlots - 1 leaves the name field as the dialog resource has it.
  if (pendingDeleteSpeaker >= 0 && pendingDeleteSpeaker < kSpeakerSlots) {
    const std::string_view name =
        configurationText(guiInterface.configuration.speakerNames[pendingDeleteSpeaker]);
    SetDlgItemTextA(dialog, IDC_DELETE_NAME, std::string(name).c_str());
  }
}

}  // namespace

void confirmDeleteSpeaker(int32_t index) {
  pendingDeleteSpeaker = index;
  // DialogBoxParamA is modal and returns only after EndDialog, so the index stays set for the
  // whole dialog.
  DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_DELETE_SPEAKER), mainWindow,
                  DeleteSpeakerDialogProc, 0);
}

INT_PTR CALLBACK DeleteSpeakerDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    fillDialog(dialog);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
    case IDC_DELETE_CANCEL:
      EndDialog(dialog, IDC_DELETE_CANCEL);
      pendingDeleteSpeaker = -1;
      return TRUE;
    case IDC_DELETE_OK:
      // The deletion reads pendingDeleteSpeaker before it is cleared; if the interface lock is
      // refused, nothing is deleted and the index is still reset.
      EndDialog(dialog, IDC_DELETE_OK);
      if (lockGui()) {
        guiInterface.deleteSpeaker(pendingDeleteSpeaker);
        unlockGui();
      }
      pendingDeleteSpeaker = -1;
      return TRUE;
    default:
      return FALSE;
  }
}
