// The tray icon in the notification area. Changes are made with trayMutex held.
#pragma once

#include <windows.h>
#include <shellapi.h>

extern NOTIFYICONDATAA trayIconData;
// Icons 139, 140 and 141 to 147, loaded once at start-up.
extern HICON trayIcons[9];

// Adds the icon (or modifies it when adding fails); true when it is in the notification area.
bool createTrayIcon();
void changeIconToIdle();
void changeIconToActive();
// Deletes the icon, retrying a failed request.
void deleteTrayIcon();
