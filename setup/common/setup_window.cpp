/*
 * Runs the hidden-window skeleton. The window procedure turns close and destroy into a quit
 * message. runSetupSkeleton creates the hidden owner window, starts the first step on its own
 * thread and pumps messages until that quit arrives. Steps show modal dialogs owned by that window
 * through showStepDialog, and any step can end the whole process through endProgram.
 */
#include "setup/common/setup_window.h"

#include <cstdlib>

#include "setup/common/setup_state.h"

namespace {

const char kWindowClass[] = "TALVENORSETUPMAIN";
const char kWindowTitle[] = "Setup Talvenor";

}  // namespace

void registerSetupWindowClass(HINSTANCE instance) {
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = setupWndProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = CreateSolidBrush(RGB(245, 245, 245));
  windowClass.lpszClassName = kWindowClass;
  RegisterClassExA(&windowClass);
}

LRESULT CALLBACK setupWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
    case WM_PAINT:
      return 0;
    case WM_CLOSE:
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    // Returning TRUE lets a log-off or shutdown go ahead.
    case WM_QUERYENDSESSION:
      return TRUE;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

int runSetupSkeleton(HINSTANCE instance, int showCommand, StepThread firstStep) {
  registerSetupWindowClass(instance);
  setupState.instance = instance;
  setupState.mainWindow =
      CreateWindowA(kWindowClass, kWindowTitle, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT,
                    CW_USEDEFAULT, 1, 1, nullptr, nullptr, instance, nullptr);
  if (setupState.mainWindow == nullptr) return 0;
  ShowWindow(setupState.mainWindow, showCommand);
  UpdateWindow(setupState.mainWindow);
  // The window is shown with the caller's command and hidden again at once, so it stays out of
  // sight before it is made the foreground window.
  ShowWindow(setupState.mainWindow, SW_HIDE);
  SetForegroundWindow(setupState.mainWindow);

  startStep(firstStep);

  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}

void startStep(StepThread step) {
  // The thread gets the address of mainWindow in the shared state. A failed start is silent, and
  // closing the handle leaves the thread running.
  HANDLE thread = CreateThread(nullptr, 0, step, &setupState.mainWindow, 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
}

void showStepDialog(int dialogId, DLGPROC procedure) {
  const INT_PTR result =
      DialogBoxParamA(setupState.instance, MAKEINTRESOURCEA(dialogId), setupState.mainWindow, procedure, 0);
  // -1 is the only failure result; any value the dialog ends with is ignored.
  if (result == -1) {
    MessageBoxA(setupState.mainWindow, "Error: Unable to show the next step", "Talvenor Oru Installer",
                MB_OK | MB_ICONERROR | MB_TOPMOST);
    endProgram();
  }
}

void raiseDialog(HWND dialog) {
  SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  bringDialogToFront();
}

void bringDialogToFront() {
  const DWORD ownThread = GetCurrentThreadId();
  const DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  // Input is joined to the foreground thread only when another thread owns it, because
  // SetForegroundWindow may be refused to a background thread. The join is undone afterwards.
  const bool attached = foregroundThread != 0 && foregroundThread != ownThread &&
                        AttachThreadInput(ownThread, foregroundThread, TRUE);
  SetForegroundWindow(setupState.mainWindow);
  SetFocus(setupState.mainWindow);
  if (attached) AttachThreadInput(ownThread, foregroundThread, FALSE);
}

void endProgram() {
  std::exit(0);
}
