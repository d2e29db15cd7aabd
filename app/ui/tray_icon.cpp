#include "app/ui/tray_icon.h"

#include <cstdio>

#include "app/audio/wave_lib.h"
#include "app/common/guard.h"
#include "app/controller/gui_interface.h"
#include "app/texts/my_strings.h"
#include "app/ui/main_window.h"
#include "app/ui/resource_ids.h"
#include "app/ui/ui_text.h"
#include "engine/core/glob.h"

NOTIFYICONDATAA trayIconData = {};
HICON trayIcons[9] = {};
uint8_t trayAnimationRunning = 0;
int32_t trayAnimationFrame = 0;
UINT_PTR trayAnimationTimer = 0;
HMENU miniMenu = nullptr;

namespace {

constexpr UINT kTrayIconId = 1;
constexpr int kNotifyCalls = 12;  // a failed modify or delete is repeated up to 11 times
constexpr DWORD kNotifyRetryMs = 10;
constexpr int kTrayTipText = 22;
constexpr int kAnimationFrames = 7;
constexpr UINT kAnimationPeriodMs = 100;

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

void showIcon(int resource) {
  trayIconData.hIcon = iconFor(resource);
  notifyWithRetry(NIM_MODIFY);
}

void stopAnimationTimer() {
  if (trayAnimationTimer == 0) return;
  KillTimer(mainWindow, trayAnimationTimerId);
  trayAnimationTimer = 0;
}

void reportTimerFailure() {
  waveLib.printSysError();
  logLine(LogLevel::Error, "changeIconToHighConfidenceData", "error creating time");
}

bool onWindowThread() {
  return mainWindow != nullptr &&
         GetWindowThreadProcessId(mainWindow, nullptr) == GetCurrentThreadId();
}

// A window's timers can be started and killed only on the window's own thread. The state
// changes run on the audio threads, so they ask the main window to bring its timer in line with
// the animation state; on the window's thread that is done at once. trayMutex is held.
void requestAnimationTimer() {
  if (onWindowThread()) {
    applyTrayAnimationTimer();
  } else if (!PostMessageA(mainWindow, kTrayAnimationMessage, 0, 0) && trayAnimationRunning) {
    reportTimerFailure();
  }
}

// Idle and speech stop the animation, then show their icon.
void showSteadyIcon(int resource, bool resetTip) {
  WaitForSingleObject(trayMutex, INFINITE);
  trayAnimationRunning = 0;
  // A start still on its way finds the animation stopped and starts nothing.
  if (trayAnimationTimer != 0) requestAnimationTimer();
  if (resetTip) setTip();
  showIcon(resource);
  ReleaseMutex(trayMutex);
}

void fatal() { handleFatalError(1); }

// One item of the pop-up menu; greyed items are disabled.
void appendItem(UINT command, const char* text, bool greyed) {
  AppendMenuA(miniMenu, MF_STRING | (greyed ? MF_GRAYED : MF_ENABLED), command, text);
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

void changeIconToIdle() { showSteadyIcon(IDI_TRAY_IDLE, true); }
void changeIconToActive() { showSteadyIcon(IDI_TRAY_SPEECH, false); }

// A repeated call starts the animation again at its first frame; the timer is started afresh on
// the window's thread.
void changeIconToHighConfidenceData() {
  WaitForSingleObject(trayMutex, INFINITE);
  showIcon(IDI_TRAY_FIRST_FRAME);
  trayAnimationFrame = 1;
  trayAnimationRunning = 1;
  requestAnimationTimer();
  ReleaseMutex(trayMutex);
}

void applyTrayAnimationTimer() {
  WaitForSingleObject(trayMutex, INFINITE);
  stopAnimationTimer();
  if (trayAnimationRunning) {
    trayAnimationTimer = SetTimer(mainWindow, trayAnimationTimerId, kAnimationPeriodMs,
                                  changeIconToHighConfidenceDataTimer);
    if (trayAnimationTimer == 0) reportTimerFailure();
  }
  ReleaseMutex(trayMutex);
}

void CALLBACK changeIconToHighConfidenceDataTimer(HWND, UINT, UINT_PTR, DWORD) {
  WaitForSingleObject(trayMutex, INFINITE);
  // A tick queued before the animation stopped changes nothing.
  if (trayAnimationRunning) {
    showIcon(IDI_TRAY_FIRST_FRAME + trayAnimationFrame);
    trayAnimationFrame = (trayAnimationFrame + 1) % kAnimationFrames;
  }
  ReleaseMutex(trayMutex);
}

void onTrayNotify(WPARAM iconId, LPARAM mouseMessage) {
  runGuarded("onTrayNotify", fatal, [&] {
    if (iconId != kTrayIconId) return;
    if (mouseMessage == WM_LBUTTONDBLCLK) {
      ShowWindow(mainWindow, SW_RESTORE);
      SetForegroundWindow(mainWindow);
    } else if (mouseMessage == WM_RBUTTONDOWN) {
      buildAndDisplayMiniMenu();
    }
  });
}

// The controller's fields are read without the interface lock: the menu shows them as they are.
void buildAndDisplayMiniMenu() {
  runGuarded("buildAndDisplayMiniMenu", fatal, [] {
    if (miniMenu != nullptr && !DestroyMenu(miniMenu)) return;
    miniMenu = nullptr;
    POINT cursor = {};
    if (!GetCursorPos(&cursor)) return;
    miniMenu = CreatePopupMenu();
    if (miniMenu == nullptr) {
      logLine(LogLevel::Error, "buildAndDisplayMiniMenu", "Unable to create mini menu");
      return;
    }
    const GuiInterface& gui = guiInterface;
    for (int32_t i = 0; i < gui.configuration.speakerCount; ++i) {
      const UINT checked = i == gui.currentSpeaker ? MF_CHECKED : MF_UNCHECKED;
      AppendMenuA(miniMenu, MF_STRING | checked, kSelectSpeakerCommand + i,
                  gui.configuration.speakerNames[i]);
    }
    const bool registering = gui.registrationInProgress != 0;
    AppendMenuA(miniMenu, MF_SEPARATOR, 0, nullptr);
    appendItem(kTrayFilteringOnCommand, text(18), gui.filteringEnabled || registering);
    appendItem(kTrayFilteringOffCommand, text(19), !gui.filteringEnabled || registering);
    AppendMenuA(miniMenu, MF_SEPARATOR, 0, nullptr);
    appendItem(kTrayRecordingOnCommand, text(16), gui.recordingEnabled || registering);
    appendItem(kTrayRecordingOffCommand, text(17), !gui.recordingEnabled || registering);
    AppendMenuA(miniMenu, MF_SEPARATOR, 0, nullptr);
    appendItem(kShowCommand, text(20), false);
    appendItem(kExitCommand, text(21), false);

    // The menu closes properly only when the owner is in the foreground; the empty message
    // afterwards lets the system finish the menu's mode.
    SetForegroundWindow(mainWindow);
    TrackPopupMenu(miniMenu, TPM_RIGHTALIGN | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, cursor.x,
                   cursor.y, 0, mainWindow, nullptr);
    PostMessageA(mainWindow, WM_NULL, 0, 0);
  });
}

void deleteTrayIcon() { notifyWithRetry(NIM_DELETE); }

void GuiInterface::showIdleTrayIcon() { changeIconToIdle(); }
void GuiInterface::showActiveTrayIcon() { changeIconToActive(); }
void GuiInterface::showHighConfidenceTrayIcon() { changeIconToHighConfidenceData(); }
