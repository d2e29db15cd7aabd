// The tray program's controller as the other subsystems see it: the one GuiInterface object with
// the configuration record and the runtime fields they read directly, the callbacks they make on
// their own threads, the interface lock and the fatal-error path.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "app/controller/configuration_image.h"

// Static storage zeroes every field before start-up; the controller has no constructor of its
// own, so a registration is not in progress and no thread or profile is held at first.
class GuiInterface {
 public:
  // Start-up and shut-down, on the user-interface thread with the interface lock held.
  void init();
  void exit();

  // The single-instance lock file "talvenor-oru-lock" in the bin folder: the open handle is the
  // lock. True when this process now holds it.
  bool createLockFile();
  // Closes the held handle, if any, and deletes the file.
  void removeLockFile();
  // Moves errLog, shortLog and longLog of "..\\log\\" to their ".old" names.
  void rotateLogs();

  // The configuration files (see configuration_file.h), on the configuration field.
  bool writeConf();
  bool readConfHelper(std::FILE* file);
  // The defaults of a first start, with the start-up entry added.
  void initConfiguration();
  // Reads the first usable configuration file, upgrading an older layout; ends the process when
  // the record was written by a newer program. False when no file gave a record.
  bool readConfWithUpgrade();
  void upgradeConfiguration();
  // Runs the profile builder over each registered speaker's recording.
  void upgradeRegistrationFiles();
  // The upgrade steps from the older layouts that do more than ask for the profiles again.
  void upgradeConfigurationFrom_1_3_5();
  void upgradeConfigurationFrom_1_3_6();
  void upgradeConfigurationFrom_1_3_8();
  void upgradeConfigurationFrom_1_3_9();
  void upgradeConfigurationFrom_1_3_11();

  // The audio side: restarted as a whole; refused switches log a WARNING and change nothing.
  void talvenorOn();
  void startAudioFiltering();
  void stopAudioFiltering();
  void startRecord();
  void stopRecord();

  // Sends the end of the error log to the web server in numbered chunks; reports nothing.
  void sendEmergencyReport();
  // Starts the update check's thread (connectToServerThread); exit stops and joins it.
  void connectToServer();

  // Speakers and the start-up value.
  void selectSpeaker(int32_t index);
  // Removes an entry other than 0; refused during a registration.
  void deleteSpeaker(int32_t index);
  void insertIntoStartUpRegistry();
  void deleteFromStartUpRegistry();
  // Creates path with its missing parent folders; false when a creation fails.
  bool myCreateDirectory(const char* path);

  // Speaker registration, on the user-interface thread with the interface lock held: registration
  // mode (the driver loop stopped, recording off, filtering on) from startRegistration to
  // completeRegistration or abortRegistration; each opening of the wizard's recording page starts
  // a run (getFirstQuestion), abortQuestions stops it.
  void startRegistration();
  void getFirstQuestion(const char* name, const char** firstPrompt);
  void completeRegistration();
  void abortQuestions();
  void abortRegistration();
  // On the registration thread after the third part: joins the parts into the speaker's WAV file
  // and builds the profile. True when both succeeded.
  bool processRegistrationFiles();
  // The 44-byte header of a mono 16-bit PCM WAV file with dataBytes of samples.
  static void writeWaveHeader(std::FILE* out, int32_t dataBytes, int32_t sampleRate);
  // Copies dataBytes / 2 samples; a sample that cannot be read is written as 0.
  static void copyWaveSamples(std::FILE* in, std::FILE* out, int32_t dataBytes);
  // Writes the held profile as the speaker's profile file: its 32-bit size, then its bytes.
  bool writeSpeaker(const char* name);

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

  char registrationPrompts[3][255];     // texts 99 to 101: the wizard's recording prompts
  uint8_t registrationInProgress;       // a speaker registration is under way
  char mtrxValue[52];                   // opaque installation value; empty when not set
  uint8_t audioOn;                      // the audio side has been switched on
  std::atomic<uint8_t> stopUpdateCheck;  // stop request to the update-check thread
  HANDLE updateCheckThread;             // null when the update check was not started
  DWORD updateCheckThreadId;
  uint32_t serialValue;                 // opaque installation values; 0 when not set
  uint32_t ecnValue;
  uint8_t filteringEnabled;             // audio filtering is switched on
  uint8_t recordingBeforeRegistration;  // the two switches as a registration found them
  uint8_t filteringBeforeRegistration;
  uint8_t profileRebuildNeeded;         // an upgrade step asks for the profiles again
};

extern GuiInterface guiInterface;

// The interface lock: waits in steps of 100 ms; false once the program is exiting.
bool lockGui();
void unlockGui();
// The interface lock for the registration thread: also gives up once stop is set, so that a
// user-interface thread that holds the lock while it waits for that thread is not waited for.
bool lockGuiUnlessStopped(const std::atomic<uint8_t>& stop);

// Set once the program is ending; lockGui refuses from then on.
extern volatile uint8_t isExiting;
extern HANDLE guiMutex;
// Lets one thread through the fatal-error path.
extern HANDLE fatalErrorMutex;
// Held while the tray icon changes.
extern HANDLE trayMutex;
// The status window, alive for the program's life.
extern HWND mainWindow;
// The text the bin folder was taken from (environment or command line).
extern char* homeDirectorySource;

// The fatal-error path, taken on the thread that met the failure. The argument is not used;
// callers pass 1. It returns only when its dialog cannot be shown (the window code's part).
void handleFatalError(int32_t unused);

// The update check's thread; its parameter is the GuiInterface object. Returns 0.
DWORD WINAPI connectToServerThread(void* parameter);

// Threads that each show one message dialog modally, owned by the main window, and return 1 when
// it ends (the window code's part). Nobody waits for them; their parameter is not used.
DWORD WINAPI newVersionDialogThread(void* unused);
DWORD WINAPI integrationDialogThread(void* unused);
DWORD WINAPI libraryPathErrorThread(void* unused);
