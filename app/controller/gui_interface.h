// The tray program's controller as the other subsystems see it: the one GuiInterface object with
// the configuration record and the runtime fields they read directly, the callbacks they make on
// their own threads, the interface lock and the fatal-error path.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "app/controller/configuration_image.h"

class GuiInterface {
 public:
  // Callbacks of the audio side; each may be called from any thread and never fails.
  void showIdleTrayIcon();            // tray state 1
  void showActiveTrayIcon();          // tray state 2: speech
  void showHighConfidenceTrayIcon();  // tray state 3: the registered speaker, or a tone
  void displayAECWarning();           // "AEC is temporarily disabled!" on the status window
  void stopDisplayAECWarning();
  // After each recorded registration part: true while another part is to be recorded.
  bool registrationTimeout();
  // Seconds recorded of the current registration part, 1 to 60.
  void increaseRegisgrationProgressBar(int32_t position);

  ConfigurationImage configuration;  // the persistent configuration, read in place
  int32_t registrationStep;          // registration part being recorded, 0 to 2
  std::atomic<uint8_t> driverLoopEnded;  // set by the driver loop when it ends on its quit flag
  int32_t currentSpeaker;            // selected entry of speakerNames; 0 is any speaker
  char registrationName[255];        // name of the speaker being registered
  uint8_t recordingEnabled;          // calls are to be recorded
  uint8_t* speakerProfileData;       // a new speaker's profile, C-allocated, owned here
  uint32_t speakerProfileSize;
};

extern GuiInterface guiInterface;

// The interface lock: waits in steps of 100 ms; false once the program is exiting.
bool lockGui();
void unlockGui();

// Held while the tray icon changes.
extern HANDLE trayMutex;
// The status window, alive for the program's life.
extern HWND mainWindow;
// The text the bin folder was taken from (environment or command line).
extern char* homeDirectorySource;

// The fatal-error path, taken on the thread that met the failure. The argument is not used;
// callers pass 1. It does not return to its caller.
void handleFatalError(int32_t unused);
