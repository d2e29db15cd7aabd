#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>

#include "app/audio/wave_lib.h"
#include "app/common/detached_thread.h"
#include "app/common/guard.h"
#include "app/controller/gui_interface.h"
#include "app/controller/speaker_file_name.h"
#include "app/texts/my_strings.h"
#include "app/ui/main_window.h"
#include "app/ui/speaker_dialog_ids.h"
#include "app/ui/speaker_dialogs.h"
#include "app/ui/ui_text.h"
#include "engine/core/glob.h"

char newSpeakerName[256] = {};
char wizardQuestionText[256] = {};
char wizardNoteText[255] = {};
char wizardStatusText[256] = {};
HWND wizardPage = nullptr;
HWND registrationProgressBar = nullptr;

namespace {

constexpr int kWizardTitleText = 89;
constexpr int kProcessingText = 102;
constexpr int kSuccessText = 103;
constexpr int kSuccessNoteText = 104;
constexpr int kFailureText = 105;
constexpr int kFailureNoteText = 106;
constexpr int kRecordingNoteText = 107;
constexpr int kRecordingNowText = 108;
constexpr int kPartSeconds = 60;

// Control id and text id of every text the wizard's dialogs take from the table.
struct ControlText {
  int control;
  int text;
};
constexpr ControlText kControlTexts[] = {
    {IDC_NAME_LABEL, 90},        {IDC_NAME_NEXT, 91},         {IDC_NAME_CANCEL, 92},
    {IDC_INSTRUCTIONS_1, 93},    {IDC_INSTRUCTIONS_2, 94},    {IDC_INSTRUCTIONS_3, 95},
    {IDC_INSTRUCTIONS_4, 96},    {IDC_INSTRUCTIONS_NEXT, 97}, {IDC_INSTRUCTIONS_PREV, 98},
    {IDC_RECORDING_NEXT, 109},   {IDC_RECORDING_PREV, 110},   {IDC_DURING_CALL_TEXT, 111},
    {IDC_DURING_CALL_OK, 112},   {IDC_EMPTY_NAME_TEXT, 113},  {IDC_EMPTY_NAME_OK, 114},
    {IDC_NAME_EXISTS_TEXT, 115}, {IDC_NAME_EXISTS_OK, 116},   {IDC_LIST_FULL_TEXT, 117},
    {IDC_LIST_FULL_OK, 118}};

void fatal() { handleFatalError(1); }

INT_PTR showMessage(int dialog, HWND owner) {
  return DialogBoxParamA(appInstance, MAKEINTRESOURCEA(dialog), owner, AddSpeakerDialogProc, 0);
}

// The page a page's button leads to; 0 ends the wizard.
int nextPage(INT_PTR button) {
  switch (button) {
    case IDC_NAME_NEXT:
    case IDC_RECORDING_PREV:
      return IDD_SPEAKER_INSTRUCTIONS_PAGE;
    case IDC_INSTRUCTIONS_NEXT:
      return IDD_SPEAKER_RECORDING_PAGE;
    case IDC_INSTRUCTIONS_PREV:
      return IDD_SPEAKER_NAME_PAGE;
    default:
      return 0;
  }
}

bool nameInList(const char* name) {
  const ConfigurationImage& configuration = guiInterface.configuration;
  for (int32_t i = 0; i < configuration.speakerCount && i < kSpeakerSlots; ++i) {
    if (configurationText(configuration.speakerNames[i]) == name) return true;
  }
  return false;
}

// Next on the name page: the page ends only with a name that is new and fit for file names.
void onNameNext(HWND page) {
  GetDlgItemTextA(page, IDC_SPEAKER_NAME, newSpeakerName, kTextBytes);
  if (newSpeakerName[0] == '\0') {
    showMessage(IDD_SPEAKER_EMPTY_NAME, page);
  } else if (nameInList(newSpeakerName)) {
    showMessage(IDD_SPEAKER_NAME_EXISTS, page);
  } else if (!isSafeSpeakerFileName(newSpeakerName, std::strlen(homeDirectory))) {
    showMessage(IDD_SPEAKER_UNFIT_NAME, page);
  } else {
    EndDialog(page, IDC_NAME_NEXT);
  }
}

void initDialog(HWND dialog) {
  SetWindowTextA(dialog, text(kWizardTitleText));
  for (const ControlText& entry : kControlTexts) {
    if (GetDlgItem(dialog, entry.control) != nullptr) {
      SetDlgItemTextA(dialog, entry.control, text(entry.text));
    }
  }
  SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetDlgItemTextA(dialog, IDC_SPEAKER_NAME, newSpeakerName);
  presentNextQuestion(dialog, true, nullptr, -1);
}

// The page's text buffers, shown by the page when it handles the refresh request; the caller
// never waits for it.
void refreshPage(const char* question, const char* note, const char* status) {
  std::snprintf(wizardQuestionText, sizeof wizardQuestionText, "%s", question);
  std::snprintf(wizardNoteText, sizeof wizardNoteText, "%s", note);
  std::snprintf(wizardStatusText, sizeof wizardStatusText, "%s", status);
  SendNotifyMessageA(wizardPage, wizardRefreshMessage, 0, 0);
}

// On the registration thread after the third part. The lock wait gives up when the user leaves
// the page meanwhile: the thread that left it holds the lock and waits for this one to end.
void processRecording() {
  refreshPage(text(kProcessingText), "", "");
  bool built = false;
  if (lockGuiUnlessStopped(waveLib.stopRegistration)) {
    built = guiInterface.processRegistrationFiles();
    unlockGui();
  }
  if (!built) {
    refreshPage(text(kFailureText), text(kFailureNoteText), "");
    return;
  }
  refreshPage(text(kSuccessText), text(kSuccessNoteText), "");
  startDetachedThread(enableRegistrationNextThread, &wizardPage);
}

// A recording page opens: the first prompt is shown and the registration thread started.
void openRecordingPage(HWND page) {
  if (!SetDlgItemTextA(page, IDC_RECORDING_PROMPT, "")) return;  // not the recording page
  wizardPage = page;
  // The bar is ready before the registration thread can report its first second.
  registrationProgressBar = GetDlgItem(page, IDC_RECORDING_PROGRESS);
  SendMessageA(registrationProgressBar, PBM_SETRANGE, 0, MAKELPARAM(0, kPartSeconds));
  PostMessageA(registrationProgressBar, PBM_SETSTEP, 1, 0);
  PostMessageA(registrationProgressBar, PBM_SETPOS, 0, 0);
  const char* prompt = "";
  if (lockGui()) {
    guiInterface.getFirstQuestion(newSpeakerName, &prompt);
    unlockGui();
  }
  SetDlgItemTextA(page, IDC_RECORDING_PROMPT, prompt);
  std::snprintf(wizardNoteText, sizeof wizardNoteText, "%s", text(kRecordingNoteText));
  std::snprintf(wizardStatusText, sizeof wizardStatusText, "%s", text(kRecordingNowText));
  SetDlgItemTextA(page, IDC_RECORDING_NOTE, wizardNoteText);
  SetDlgItemTextA(page, IDC_RECORDING_STATUS, wizardStatusText);
}

template <typename Action>
void underLock(Action action) {
  if (!lockGui()) return;
  action();
  unlockGui();
}

BOOL onCommand(HWND dialog, int id) {
  switch (id) {
    case IDC_NAME_CANCEL:
      EndDialog(dialog, id);
      underLock([] { guiInterface.abortRegistration(); });
      return TRUE;
    case IDC_NAME_NEXT:
      onNameNext(dialog);
      return TRUE;
    case IDC_INSTRUCTIONS_NEXT:
    case IDC_INSTRUCTIONS_PREV:
      EndDialog(dialog, id);
      return TRUE;
    case IDC_RECORDING_PREV:
      underLock([] { guiInterface.abortQuestions(); });
      EndDialog(dialog, id);
      return TRUE;
    case IDC_RECORDING_NEXT:
      EndDialog(dialog, id);
      underLock([] { guiInterface.completeRegistration(); });
      InvalidateRect(mainWindow, nullptr, TRUE);
      UpdateWindow(mainWindow);
      return TRUE;
    case IDC_DURING_CALL_OK:
    case IDC_EMPTY_NAME_OK:
    case IDC_NAME_EXISTS_OK:
    case IDC_LIST_FULL_OK:
    case IDC_UNFIT_NAME_OK:
      EndDialog(dialog, id);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void addSpeaker() {
  runGuarded("addSpeaker", fatal, [] {
    newSpeakerName[0] = '\0';
    if (guiInterface.configuration.speakerCount >= kSpeakerSlots) {
      showMessage(IDD_SPEAKER_LIST_FULL, mainWindow);
      return;
    }
    if (waveLib.captureActive) {
      showMessage(IDD_SPEAKER_DURING_CALL, mainWindow);
      return;
    }
    underLock([] { guiInterface.startRegistration(); });
    // Each page's button ends it; the next page opens as a new modal dialog.
    for (int page = IDD_SPEAKER_NAME_PAGE; page != 0;) {
      const INT_PTR button = showMessage(page, mainWindow);
      if (button == -1) {
        // A page that cannot open must not leave the audio side stopped.
        underLock([] {
          guiInterface.abortQuestions();
          guiInterface.abortRegistration();
        });
      }
      page = nextPage(button);
    }
  });
}

INT_PTR CALLBACK AddSpeakerDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  INT_PTR result = FALSE;
  runGuarded("AddSpeakerDialogProc", fatal, [&] {
    switch (message) {
      case WM_INITDIALOG:
        initDialog(dialog);
        result = TRUE;
        break;
      case WM_COMMAND:
        result = onCommand(dialog, LOWORD(wParam));
        break;
      case wizardRefreshMessage:
        SetDlgItemTextA(dialog, IDC_RECORDING_PROMPT, wizardQuestionText);
        SetDlgItemTextA(dialog, IDC_RECORDING_NOTE, wizardNoteText);
        SetDlgItemTextA(dialog, IDC_RECORDING_STATUS, wizardStatusText);
        result = TRUE;
        break;
      default:
        break;
    }
  });
  return result;
}

void presentNextQuestion(HWND page, bool first, const char* prompt, int32_t position) {
  runGuarded("presentNextQuestion", fatal, [&] {
    if (position >= 0) {
      PostMessageA(registrationProgressBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    } else if (first) {
      openRecordingPage(page);
    } else if (prompt == nullptr) {
      processRecording();
    } else {
      std::snprintf(wizardQuestionText, sizeof wizardQuestionText, "%s", prompt);
      PostMessageA(registrationProgressBar, PBM_SETPOS, 0, 0);
      SendNotifyMessageA(wizardPage, wizardRefreshMessage, 0, 0);
    }
  });
}

// Next becomes enabled and the default button; on a thread of its own, since the registration
// thread must never wait for the user-interface thread.
DWORD WINAPI enableRegistrationNextThread(LPVOID pageAddress) {
  HWND page = *static_cast<HWND*>(pageAddress);
  EnableWindow(GetDlgItem(page, IDC_RECORDING_NEXT), TRUE);
  SendMessageA(page, DM_SETDEFID, IDC_RECORDING_NEXT, 0);
  return 1;
}
