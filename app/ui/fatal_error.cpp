// The fatal-error path: the program cannot go on. It stops every further controller call, removes
// the tray icon, gives up the lock file and asks the user in the emergency dialog whether to send
// the end of the error log and restart; either answer ends the process.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "app/controller/gui_interface.h"
#include "app/controller/start_options.h"
#include "app/ui/main_window.h"
#include "app/ui/resource_ids.h"
#include "app/ui/tray_icon.h"
#include "engine/core/glob.h"

namespace {

constexpr DWORD kInterfaceLockWaitMs = 100;

// The restarted instance finds its bin folder in the environment it inherits; one that had it
// from its command line only passes it on there.
std::string restartParameters() {
  std::string parameters = "emergency hidden";
  if (std::getenv(kBinFolderVariable) == nullptr) {
    parameters += std::string(" ") + kBinFolderArgument + homeDirectory;
  }
  return parameters;
}

INT_PTR CALLBACK EmergencyDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    // Without an owner the dialog must not hide behind other windows.
    if (GetWindow(dialog, GW_OWNER) == nullptr) {
      SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
    case IDC_EMERGENCY_CANCEL:
      EndDialog(dialog, IDC_EMERGENCY_CANCEL);
      std::exit(0);
    case IDC_EMERGENCY_OK: {
      EndDialog(dialog, IDC_EMERGENCY_OK);
      guiInterface.sendEmergencyReport();
      const std::string program = std::string(homeDirectory) + "Talvenor_Oru.exe";
      ShellExecuteA(nullptr, "open", program.c_str(), restartParameters().c_str(), homeDirectory,
                    SW_SHOW);
      std::exit(0);
    }
    default:
      return FALSE;
  }
}

// Owned by the main window only on its own thread: another thread's dialog owned by it would
// hang when the window's thread is blocked waiting for the failing one.
void showEmergencyDialog() {
  HWND owner = nullptr;
  if (mainWindow != nullptr && GetWindowThreadProcessId(mainWindow, nullptr) == GetCurrentThreadId()) {
    owner = mainWindow;
  }
  DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_EMERGENCY), owner, EmergencyDialogProc, 0);
}

}  // namespace

void handleFatalError(int32_t) {
  isExiting = 1;
  // The first thread here keeps the mutex for good: a second one waits until the process ends.
  if (fatalErrorMutex != nullptr) WaitForSingleObject(fatalErrorMutex, INFINITE);
  // Held off controller work; the lock is never given back.
  if (guiMutex != nullptr) WaitForSingleObject(guiMutex, kInterfaceLockWaitMs);
  deleteTrayIcon();
  guiInterface.removeLockFile();
  showEmergencyDialog();
}
