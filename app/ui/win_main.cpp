// The tray program's entry point: start-up in a fixed order, then the message loop of the
// user-interface thread until the main window is destroyed.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/audio/wave_lib.h"
#include "app/common/detached_thread.h"
#include "app/common/guard.h"
#include "app/common/system_library.h"
#include "app/controller/audio_side.h"
#include "app/controller/gui_interface.h"
#include "app/controller/start_options.h"
#include "app/texts/my_strings.h"
#include "app/ui/main_window.h"
#include "app/ui/resource_ids.h"
#include "app/ui/system_libraries.h"
#include "app/ui/tray_icon.h"
#include "engine/core/glob.h"

// Set from the word "hidden" on the command line; when nonzero the main window is hidden at
// start-up instead of shown with showCommand, and it can be brought back from the tray icon.
uint8_t startHidden = 0;

namespace {

const char kLogName[] = "WinMain";
// The pause taken when the command line holds "emergency", before the lock file is tried.
constexpr DWORD kEmergencyPauseMs = 1000;
// 90 attempts 2000 ms apart give up to 89 pauses, about 178 seconds, before start-up is given up.
constexpr int kTrayAttempts = 90;
constexpr DWORD kTrayRetryMs = 2000;

void fatal() { handleFatalError(1); }

// The nine icons are the consecutive resources IDI_TRAY_IDLE to IDI_TRAY_IDLE + 8, so trayIcons[i]
// holds resource IDI_TRAY_IDLE + i, the offset iconFor subtracts back. Only a failure of the first
// one is logged.
void loadIcons(HINSTANCE instance) {
  trayIcons[0] = LoadIconA(instance, MAKEINTRESOURCEA(IDI_TRAY_IDLE));
  if (trayIcons[0] == nullptr) {
    waveLib.printSysError();
    logLine(LogLevel::Error, kLogName, "unable to load icon\n");
  }
  for (int i = 1; i < 9; ++i) {
    trayIcons[i] = LoadIconA(instance, MAKEINTRESOURCEA(IDI_TRAY_IDLE + i));
  }
}

// Each attempt holds trayMutex because createTrayIcon writes trayIconData, which the icon changes
// from other threads also use. No pause follows the last failed attempt.
void createTrayIconWithRetries() {
  for (int attempt = 1; attempt <= kTrayAttempts; ++attempt) {
    WaitForSingleObject(trayMutex, INFINITE);
    const bool created = createTrayIcon();
    ReleaseMutex(trayMutex);
    if (created) return;
    if (attempt < kTrayAttempts) Sleep(kTrayRetryMs);
  }
  logLine(LogLevel::Error, kLogName, "Unable to create a tray icon\n");
  handleFatalError(1);
}

// GetMessageA gives 0 for WM_QUIT and -1 on error, and both end the loop. A message taken as an
// accelerator is not translated or dispatched again.
int runMessageLoop(HINSTANCE instance) {
  HACCEL accelerators = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDC_ACCELERATORS));
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (!TranslateAcceleratorA(message.hwnd, accelerators, &message)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  return static_cast<int>(message.wParam);
}

// The order matters. The home directory comes before anything is logged, and the lock file before
// the logs are rotated, so a second instance leaves without touching them. The mutexes come before
// anything takes them, and the window before the tray icon that is owned by mainWindow. Each early
// failure returns 0.
int startAndRun(HINSTANCE instance, char* commandLine, int showCommand) {
  homeDirectorySource = binFolderSource(std::getenv(kBinFolderVariable), commandLine);
  // Without a usable bin folder nothing can be found or logged.
  if (!binFolderUsable(homeDirectorySource)) return 0;
  std::strcpy(homeDirectory, homeDirectorySource);

  if (commandLineHas(commandLine, "emergency")) Sleep(kEmergencyPauseMs);

  // A lock file that cannot be created means another instance is running: show a notice and end.
  if (!guiInterface.createLockFile()) {
    MessageBoxA(nullptr,
                "Another instance of Talvenor Oru is already running.\n\n"
                "To open it double click on its icon in the task bar.",
                "Talvenor Oru", MB_OK);
    return 0;
  }
  guiInterface.rotateLogs();

  // All three mutexes are unnamed, so they serve only this process.
  trayMutex = CreateMutexA(nullptr, FALSE, nullptr);
  guiMutex = CreateMutexA(nullptr, FALSE, nullptr);
  fatalErrorMutex = CreateMutexA(nullptr, FALSE, nullptr);
  if (trayMutex == nullptr || guiMutex == nullptr || fatalErrorMutex == nullptr) {
    logLine(LogLevel::Error, kLogName, "Unable to create Mutex\n");
    return 0;
  }
  // An empty string means every system library was bound; otherwise its text is logged and
  // start-up ends.
  const std::string unbound = bindSystemLibraries();
  if (!unbound.empty()) {
    logLine(LogLevel::Error, kLogName, "%s\n", unbound.c_str());
    return 0;
  }
  loadIcons(instance);
  startHidden = commandLineHas(commandLine, "hidden");
  initCommonControls();
  registerMainWindowClass(instance);
  myStrings.init();
  if (!InitInstance(instance, showCommand)) return 0;
  initCallRecording();
  // If the lock cannot be taken, this step is skipped and start-up goes on.
  if (lockGui()) {
    guiInterface.init();
    unlockGui();
  }
  if (!buildMainMenu()) return 0;
  createTrayIconWithRetries();
  // This runs right after creation, so the tip is set and any animation is stopped.
  changeIconToIdle();
  if (lockGui()) {
    guiInterface.talvenorOn();
    if (guiInterface.configuration.filteringAtStart) guiInterface.startAudioFiltering();
    if (guiInterface.configuration.recordingAtStart) guiInterface.startRecord();
    unlockGui();
  }
  // This is called without the gui lock.
  guiInterface.connectToServer();
  if (startHidden) {
    ShowWindow(mainWindow, SW_HIDE);
  } else {
    ShowWindow(mainWindow, showCommand);
    UpdateWindow(mainWindow);
  }
  // The dialog runs on its own thread, so the message loop starts without waiting for it.
  if (guiInterface.configuration.integrationDialogAtStart) {
    startDetachedThread(integrationDialogThread, nullptr);
  }
  return runMessageLoop(instance);
}

}  // namespace

// The DLL search is restricted before anything else runs. status stays 0 unless startAndRun
// returns a value.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand) {
  restrictDllSearch();
  int status = 0;
  runGuarded(kLogName, fatal, [&] { status = startAndRun(instance, commandLine, showCommand); });
  return status;
}
