// The tray icon in the notification area and its pop-up menu. Changes of the icon and of the
// animation are made with trayMutex held.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdint>

extern NOTIFYICONDATAA trayIconData;
// Icons 139, 140 and 141 to 147, loaded once at start-up.
extern HICON trayIcons[9];

// The high-confidence animation: frames 0 to 6 (icons 141 to 147), one every 100 ms while it
// runs, on timer 2 of the main window.
extern uint8_t trayAnimationRunning;
extern int32_t trayAnimationFrame;  // the frame the next tick shows
extern UINT_PTR trayAnimationTimer;  // 0 while no timer runs
inline constexpr UINT_PTR trayAnimationTimerId = 2;
// Posted to the main window by a state change on another thread: bring the timer in line.
inline constexpr UINT kTrayAnimationMessage = WM_APP + 2;
// The last tray pop-up menu, replaced at each right-button press.
extern HMENU miniMenu;

// Adds the icon (or modifies it when adding fails); true when it is in the notification area.
bool createTrayIcon();
void changeIconToIdle();
void changeIconToActive();
void changeIconToHighConfidenceData();
// Starts or kills the animation's timer as the animation state asks; on the main window's thread,
// which handles kTrayAnimationMessage with it.
void applyTrayAnimationTimer();
void CALLBACK changeIconToHighConfidenceDataTimer(HWND window, UINT message, UINT_PTR timer,
                                                  DWORD time);
// The tray callback: a double-click opens the main window, the right button the pop-up menu.
void onTrayNotify(WPARAM iconId, LPARAM mouseMessage);
void buildAndDisplayMiniMenu();
// Deletes the icon, retrying a failed request.
void deleteTrayIcon();
