#include "app/ui/main_window.h"

#include "app/common/guard.h"
#include "app/controller/gui_interface.h"
#include "app/ui/resource_ids.h"
#include "app/ui/tray_icon.h"
#include "engine/core/glob.h"

HINSTANCE appInstance = nullptr;

namespace {

const char kInitInstance[] = "InitInstance";
constexpr COLORREF kBackground = RGB(245, 245, 245);

HMENU menuBar = nullptr;
HMENU actionMenu = nullptr;
HMENU fileMenu = nullptr;
HMENU helpMenu = nullptr;
HMENU toolsMenu = nullptr;
HMENU selectSpeakerMenu = nullptr;
HMENU deleteSpeakerMenu = nullptr;

void fatal() { handleFatalError(1); }

// Exit: the controller shuts down under the interface lock, then the icon and the window go.
void exitProgram(HWND window) {
  if (!lockGui()) return;
  isExiting = 1;
  guiInterface.exit();
  deleteTrayIcon();
  DestroyWindow(window);
  unlockGui();
}

}  // namespace

ATOM registerMainWindowClass(HINSTANCE instance) {
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = WndProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_PROGRAM_ICON));
  windowClass.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(IDI_SMALL_ICON));
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = CreateSolidBrush(kBackground);
  windowClass.lpszClassName = kMainWindowClass;
  return RegisterClassExA(&windowClass);
}

bool InitInstance(HINSTANCE instance, int) {
  appInstance = instance;
  mainWindow = CreateWindowExA(0, kMainWindowClass, "Talvenor Oru",
                               WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                               CW_USEDEFAULT, 0, 1, 1, nullptr, nullptr, instance, nullptr);
  if (mainWindow == nullptr) {
    logLine(LogLevel::Error, kInitInstance, "Unable to create Main Window\n");
    return false;
  }
  menuBar = CreateMenu();
  if (menuBar == nullptr) {
    logLine(LogLevel::Error, kInitInstance, "Unable to create menu\n");
    return false;
  }
  actionMenu = CreatePopupMenu();
  fileMenu = CreatePopupMenu();
  helpMenu = CreatePopupMenu();
  toolsMenu = CreatePopupMenu();
  if (actionMenu == nullptr || fileMenu == nullptr || helpMenu == nullptr || toolsMenu == nullptr) {
    logLine(LogLevel::Error, kInitInstance, "Unable to create action menu\n");
    return false;
  }
  selectSpeakerMenu = CreatePopupMenu();
  deleteSpeakerMenu = CreatePopupMenu();
  if (selectSpeakerMenu == nullptr || deleteSpeakerMenu == nullptr) {
    logLine(LogLevel::Error, kInitInstance, "Unable to create select/delete menu\n");
    return false;
  }
  if (!SetMenu(mainWindow, menuBar)) {
    logLine(LogLevel::Error, kInitInstance, "Unable to set menu\n");
    return false;
  }
  return true;
}

bool buildMainMenu() { return true; }

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  runGuarded("WndProc", fatal, [&] {
    switch (message) {
      case WM_COMMAND:
        if (LOWORD(wParam) == kExitCommand) exitProgram(window);
        break;
      case WM_CLOSE:
        ShowWindow(window, SW_HIDE);
        break;
      case WM_ENDSESSION:
        // The session's end stops the controller; nothing is destroyed.
        if (lockGui()) {
          isExiting = 1;
          guiInterface.exit();
          unlockGui();
        }
        break;
      case WM_DESTROY:
        PostQuitMessage(0);
        break;
      default:
        result = DefWindowProcA(window, message, wParam, lParam);
        break;
    }
  });
  return result;
}
