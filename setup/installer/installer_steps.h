// The installer's steps: each a thread procedure that does its work, then shows its dialog and
// returns when that dialog ends.
#pragma once

#include <windows.h>

DWORD WINAPI showWelcomeDialogThread(LPVOID);
DWORD WINAPI showAgreementDialogThread(LPVOID);
DWORD WINAPI checkInstallationThread(LPVOID);
DWORD WINAPI installThread(LPVOID);
DWORD WINAPI upgradeThread(LPVOID);

// The one dialog procedure of every installer dialog.
INT_PTR CALLBACK setupDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Shows an installer dialog on the calling step's thread.
void showInstallerDialog(int dialogId);

// Starts the tray program from the bin folder, hidden, with its bin folder on the command line.
void startTrayProgram();

// The finishing actions of the installation's result dialogs.
void createDesktopIcon();
void rewriteStartUpValue();

int setupWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);
