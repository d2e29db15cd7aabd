#include "app/ui/tray_icon.h"

#include <cstdio>

#include "app/controller/gui_interface.h"
#include "app/texts/my_strings.h"
#include "app/ui/main_window.h"
#include "app/ui/resource_ids.h"

NOTIFYICONDATAA trayIconData = {};
HICON trayIcons[9] = {};

namespace {

constexpr UINT kTrayIconId = 1;
constexpr int kNotifyCalls = 12;  // a failed modify or delete is repeated up to 11 times
constexpr DWORD kNotifyRetryMs = 10;
constexpr int kTrayTipText = 22;

HICON iconFor(int resource) { return trayIcons[resource - IDI_TRAY_IDLE]; }

void setTip() {
  std::snprintf(trayIconData.szTip, sizeof trayIconData.szTip, "%s",
                myStrings.strings[guiInterface.configuration.currentLanguage][kTrayTipText]);
}

void notifyWithRetry(DWORD request) {
  for (int call = 0; call < kNotifyCalls; ++call) {
    if (call > 0) Sleep(kNotifyRetryMs);
    if (Shell_NotifyIconA(request, &trayIconData)) return;
  }
}

// Shows one icon with trayMutex held.
void showIcon(int resource, bool resetTip) {
  WaitForSingleObject(trayMutex, INFINITE);
  trayIconData.hIcon = iconFor(resource);
  if (resetTip) setTip();
  notifyWithRetry(NIM_MODIFY);
  ReleaseMutex(trayMutex);
}

}  // namespace

bool createTrayIcon() {
  trayIconData.cbSize = sizeof trayIconData;
  trayIconData.hWnd = mainWindow;
  trayIconData.uID = kTrayIconId;
  trayIconData.uCallbackMessage = kTrayCallbackMessage;
  trayIconData.hIcon = iconFor(IDI_TRAY_IDLE);
  setTip();
  trayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  return Shell_NotifyIconA(NIM_ADD, &trayIconData) || Shell_NotifyIconA(NIM_MODIFY, &trayIconData);
}

void changeIconToIdle() { showIcon(IDI_TRAY_IDLE, true); }
void changeIconToActive() { showIcon(IDI_TRAY_SPEECH, false); }
void deleteTrayIcon() { notifyWithRetry(NIM_DELETE); }

void GuiInterface::showIdleTrayIcon() { changeIconToIdle(); }
void GuiInterface::showActiveTrayIcon() { changeIconToActive(); }
void GuiInterface::showHighConfidenceTrayIcon() { changeIconToActive(); }
