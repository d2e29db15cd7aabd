// The uninstaller's steps, each a thread procedure showing one dialog.
#pragma once

#include <windows.h>

#include <string>

DWORD WINAPI showUninstallConfirmThread(LPVOID);
DWORD WINAPI showReasonQuestionThread(LPVOID);
DWORD WINAPI showReasonDialogThread(LPVOID);
DWORD WINAPI uninstallThread(LPVOID);
DWORD WINAPI showMessageThread(LPVOID);

INT_PTR CALLBACK uninstallDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void showUninstallerDialog(int dialogId);

// Sends the reason for uninstalling to the maker's web server; silent about every failure.
void sendUninstallReason(const std::string& reason, const std::string& email);

int uninstallWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);
