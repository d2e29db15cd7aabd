// The main window: its class, its creation with the menus, and its procedure.
#pragma once

#include <windows.h>

inline constexpr char kMainWindowClass[] = "TALVENORMAIN";
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;

// The command ids shared by the main menus, the tray menu and the accelerator table.
inline constexpr UINT kHideCommand = 108;
inline constexpr UINT kTrayFilteringOnCommand = 302;
inline constexpr UINT kTrayFilteringOffCommand = 303;
inline constexpr UINT kTrayRecordingOnCommand = 304;
inline constexpr UINT kTrayRecordingOffCommand = 305;
inline constexpr UINT kShowCommand = 306;
inline constexpr UINT kExitCommand = 307;
inline constexpr UINT kSelectSpeakerCommand = 308;  // + speaker index, 308 to 312
inline constexpr UINT kDeleteSpeakerCommand = 313;  // + speaker index, 314 to 317 offered
inline constexpr UINT kAddSpeakerCommand = 32781;
inline constexpr UINT kOptionsCommand = 32783;
inline constexpr UINT kRecordingOnCommand = 32785;
inline constexpr UINT kRecordingOffCommand = 32786;
inline constexpr UINT kHelpPageCommand = 32787;
inline constexpr UINT kIntegrationPageCommand = 32788;
inline constexpr UINT kOpenRecordingsCommand = 32789;
inline constexpr UINT kFilteringOnCommand = 32790;
inline constexpr UINT kFilteringOffCommand = 32791;

// Menu texts are copied through a buffer of this size, so at most 254 characters show.
inline constexpr int kMenuTextBytes = 255;

extern HINSTANCE appInstance;

ATOM registerMainWindowClass(HINSTANCE instance);
// Creates the main window (hidden) and its menus; false after logging the failure.
bool InitInstance(HINSTANCE instance, int showCommand);
// Fills the menu bar in the configured language; false after logging the failure.
bool buildMainMenu();
// Refills the speaker submenus and sets the Action items' enabled states.
void updateActionMenu();
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The commands both the main menus and the tray menu send: 0 when executed.
LRESULT handleMiniMenuCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Opens a page at the root of the maker's web server in the browser, owned by the main window;
// a missing browser is not reported.
void openWebPage(const char* page);

// The status window's units, set when the window is created: the default font's average
// character width and its line height (height + external leading).
extern int charWidth;
extern int lineHeight;
