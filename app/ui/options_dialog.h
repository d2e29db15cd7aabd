// The Options dialog: the user's settings of the configuration record, stored by Save, which
// writes the configuration file and restarts the audio side.
#pragma once

#include <windows.h>

// Shows the dialog modally, owned by mainWindow; returns when it ends.
void showOptionsDialog();
INT_PTR CALLBACK OptionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
