// The About dialog, shown by the main window's About command, and the three one-question
// dialogs (new version, VoIP-program help, library-path error), each shown modally on a thread of
// its own by the thread procedures declared in gui_interface.h.
#pragma once

#include <windows.h>

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK TrivialDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Each shows its dialog from appInstance, owned by the main window, and returns when it ends.
void showNewVersionDialog();
void showIntegrationDialog();
void showLibraryPathErrorDialog();
