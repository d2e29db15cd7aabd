// The main window: its class, its creation with the menus, and its procedure.
#pragma once

#include <windows.h>

inline constexpr char kMainWindowClass[] = "TALVENORMAIN";
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
inline constexpr UINT kExitCommand = 307;

extern HINSTANCE appInstance;

ATOM registerMainWindowClass(HINSTANCE instance);
// Creates the main window (hidden) and its menus; false after logging the failure.
bool InitInstance(HINSTANCE instance, int showCommand);
// Fills the menu bar; false after logging the failure.
bool buildMainMenu();
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
