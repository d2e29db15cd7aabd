// The Add Speaker wizard (a name page, an instructions page and a recording page, each a modal
// dialog, with their message dialogs) and the confirmation of a speaker's deletion.
#pragma once

#include <windows.h>

#include <cstdint>

// The recording page's refresh request: it shows the three text buffers below.
inline constexpr UINT wizardRefreshMessage = WM_APP;

extern char newSpeakerName[256];
extern char wizardQuestionText[256];
extern char wizardNoteText[255];
extern char wizardStatusText[256];
extern HWND wizardPage;               // the recording page now open
extern HWND registrationProgressBar;  // its progress bar
extern int32_t pendingDeleteSpeaker;  // -1 while no deletion dialog is open

// Runs the wizard from the Add Speaker command, on the user-interface thread without the lock.
void addSpeaker();
INT_PTR CALLBACK AddSpeakerDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Drives the recording page: once on the user-interface thread when a page opens (page, first),
// then on the registration thread with the seconds recorded (position 0 or more), the next
// prompt, or no text once the third part is recorded (the processing runs then).
void presentNextQuestion(HWND page, bool first, const char* text, int32_t position);
DWORD WINAPI enableRegistrationNextThread(LPVOID pageAddress);

// From the Delete Speaker commands, with the interface lock held.
void confirmDeleteSpeaker(int32_t index);
INT_PTR CALLBACK DeleteSpeakerDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
